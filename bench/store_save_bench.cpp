// Store::save of a ten-year drink history against a bare write + fsync + rename of the same
// bytes, measured alternately in one run. The ratio is the figure to watch (target: <= 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/base/random.hpp"
#include "core/base/time.hpp"
#include "core/store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kDays = 3650;
constexpr int kEntries = 30000;

zavo::Json day_record(const year_month_day& date, int entries, int salt) {
  zavo::Json list = zavo::Json::array();
  int total = 0;
  for (int i = 0; i < entries; ++i) {
    const int amount = 150 + 50 * ((i + salt) % 4);
    total += amount;
    zavo::LocalDateTime at;
    at.year = static_cast<int>(date.year());
    at.month = static_cast<int>(static_cast<unsigned>(date.month()));
    at.day = static_cast<int>(static_cast<unsigned>(date.day()));
    at.hour = 8 + i * 75 / 60;
    at.minute = (i * 75 + salt) % 60;
    at.second = (i * 7 + salt) % 60;
    at.utc_offset_seconds = 3600;
    list.push_back({{"id", "manual:" + zavo::uuid_v4()},
                    {"amount", amount},
                    {"drinkType", i % 5 == 4 ? "tea" : "water"},
                    {"timestamp", zavo::format_rfc3339(at)}});
  }
  return {{"total", total}, {"goal", 1500}, {"entries", std::move(list)}};
}

std::string day_key(const year_month_day& date) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return key;
}

// The bare baseline: the same steps a careful program takes at the least.
void bare_write(const fs::path& target, const std::string& bytes) {
  const fs::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("fsync failed");
  if (::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error("rename failed");
}

double g_ratio = 0;
double g_save_ms = 0;
double g_bare_ms = 0;
std::size_t g_bytes = 0;

void BM_StoreSaveVsBareWrite(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "zavo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path root = pattern;
  {
    zavo::SystemClock clock;
    zavo::ThreadPoolExecutor executor(1);
    zavo::StoreRegistry registry(root / "store", executor, clock);
    auto store = registry.open("drink_history_store.json", zavo::StoreOptions::manual()).value();

    const sys_days first = sys_days{year{2017} / 1 / 1};
    int placed = 0;
    for (int d = 0; d < kDays; ++d) {
      const int entries = kEntries / kDays + (d < kEntries % kDays ? 1 : 0);
      placed += entries;
      const year_month_day date{first + days{d}};
      if (!store->set(day_key(date), day_record(date, entries, d))) throw std::runtime_error("set failed");
    }
    if (placed != kEntries) throw std::runtime_error("wrong entry count");
    const year_month_day today{first + days{kDays - 1}};

    const fs::path bare_target = root / "bare" / "drink_history_store.json";
    fs::create_directories(bare_target.parent_path());
    // The first save after opening formats every day; later ones only the days that changed.
    const auto cold0 = steady_clock::now();
    if (!store->save()) throw std::runtime_error("first save failed");
    const double first_save_ms = duration<double, std::milli>(steady_clock::now() - cold0).count();

    double save_total = 0;
    double bare_total = 0;
    int salt = 0;
    for (auto _ : state) {
      // A drink is recorded, then saved: the store's real path.
      state.PauseTiming();
      (void)store->set(day_key(today), day_record(today, 9, ++salt));
      const std::string bytes = zavo::to_pretty_json(store->snapshot()) + "\n";
      g_bytes = bytes.size();
      state.ResumeTiming();

      const auto t0 = steady_clock::now();
      auto saved = store->save();
      const auto t1 = steady_clock::now();
      bare_write(bare_target, bytes);
      const auto t2 = steady_clock::now();
      if (!saved) {
        state.SkipWithError(saved.error().c_str());
        break;
      }
      save_total += duration<double, std::milli>(t1 - t0).count();
      bare_total += duration<double, std::milli>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    g_save_ms = save_total / n;
    g_bare_ms = bare_total / n;
    g_ratio = g_save_ms / g_bare_ms;
    state.counters["save_ms"] = g_save_ms;
    state.counters["bare_ms"] = g_bare_ms;
    state.counters["ratio"] = g_ratio;
    state.counters["first_save_ms"] = first_save_ms;
    state.counters["MiB"] = static_cast<double>(g_bytes) / (1024.0 * 1024.0);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_StoreSaveVsBareWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nStore::save vs bare write+fsync+rename (%d days, %d entries, %.1f MiB): %.2f ms vs %.2f ms\n",
              kDays, kEntries, static_cast<double>(g_bytes) / (1024.0 * 1024.0), g_save_ms, g_bare_ms);
  std::printf("ratio: %.2fx (target: within 1.5x) -> %s\n", g_ratio, g_ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
