// sync_merge_remote_days with a 400-day batch into a ten-year history (3,650 days, 30,000
// drinks) against a bare write + fsync + rename of the merged file's bytes, measured alternately
// in one run. The batch is the same in every round (the first merge adds its drinks, the later
// ones find them there and still rewrite the whole file). The ratio is the figure to watch
// (target: within 2x).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/localization.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_merge.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kDays = 3650;
constexpr int kEntries = 30000;
constexpr int kBatchDays = 400;

zavo::LocalDate local_date(const year_month_day& d) {
  return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
          static_cast<int>(static_cast<unsigned>(d.day()))};
}

std::string timestamp(const year_month_day& d, int i) {
  const auto date = local_date(d);
  return zavo::format_rfc3339(zavo::LocalDateTime{date.year, date.month, date.day, 8 + i % 14, (i * 7) % 60, 0, 0, 0, 3600});
}

zavo::Json day_record(const year_month_day& date, int entries, int salt) {
  zavo::Json list = zavo::Json::array();
  std::uint64_t total = 0;
  for (int i = 0; i < entries; ++i) {
    const std::uint64_t amount = 150 + 50 * static_cast<std::uint64_t>((i + salt) % 4);
    total += amount;
    list.push_back({{"amount", amount},
                    {"requestId", "manual:" + std::to_string(salt) + "-" + std::to_string(i)},
                    {"timestamp", timestamp(date, i)},
                    {"type", i % 5 == 4 ? "tea" : "water"}});
  }
  return {{"schemaVersion", 1}, {"total", total}, {"goal", 1500}, {"entries", std::move(list)}};
}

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

double g_merge_ms = 0;
double g_cold_ms = 0;
double g_bare_ms = 0;
double g_ratio = 0;
std::size_t g_bytes = 0;

void BM_SyncMergeVsBareWrite(benchmark::State& state) {
  zavo::CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(zavo::Language::EnUs));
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
    if (!zavo::init_drink_history_store(registry)) throw std::runtime_error("open failed");
    auto store = zavo::open_drink_history(registry).value();
    const sys_days first = sys_days{year{2016} / 1 / 1};
    for (int d = 0; d < kDays; ++d) {
      const int entries = kEntries / kDays + (d < kEntries % kDays ? 1 : 0);
      if (!store->set(zavo::day_key(local_date(year_month_day{first + days{d}})),
                      day_record(year_month_day{first + days{d}}, entries, d))) {
        throw std::runtime_error("set failed");
      }
    }
    if (!store->save()) throw std::runtime_error("save failed");

    const fs::path bare_target = root / "bare" / "drink_history_store.json";
    fs::create_directories(bare_target.parent_path());
    double merge_total = 0;
    double bare_total = 0;
    const int round = 1;
    // The last 400 days, each with two drinks of the other device and one of its undos. The
    // device sends the same days again and again (as sync does until they change), so the
    // history keeps its size from one round to the next.
    auto make_batch = [&] {
      std::vector<zavo::SyncDay> batch;
      for (int d = kDays - kBatchDays; d < kDays; ++d) {
        const year_month_day date{first + days{d}};
        zavo::SyncDay day{zavo::day_key(local_date(date)), {}, {}, 0, 0};
        for (int i = 0; i < 2; ++i) {
          day.entries.push_back({250, timestamp(date, i), "remote:" + std::to_string(round) + "-" + std::to_string(d) +
                                                              "-" + std::to_string(i),
                                 "water", 60});
        }
        day.revoked_request_ids.push_back("remote:gone-" + std::to_string(round) + "-" + std::to_string(d));
        batch.push_back(std::move(day));
      }
      return batch;
    };
    // The first merge after the store saved the file itself reads and compares the whole file.
    {
      auto batch = make_batch();
      const auto c0 = steady_clock::now();
      if (!zavo::sync_merge_remote_days(registry, nullptr, batch)) throw std::runtime_error("merge failed");
      g_cold_ms = duration<double, std::milli>(steady_clock::now() - c0).count();
    }
    for (auto _ : state) {
      state.PauseTiming();
      auto batch = make_batch();
      state.ResumeTiming();

      const auto t0 = steady_clock::now();
      auto merged = zavo::sync_merge_remote_days(registry, nullptr, batch);
      const auto t1 = steady_clock::now();
      if (!merged) {
        state.SkipWithError(merged.error().c_str());
        break;
      }
      state.PauseTiming();
      std::ifstream in(store->path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      g_bytes = bytes.size();
      state.ResumeTiming();
      const auto t2 = steady_clock::now();
      bare_write(bare_target, bytes);
      const auto t3 = steady_clock::now();
      merge_total += duration<double, std::milli>(t1 - t0).count();
      bare_total += duration<double, std::milli>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    g_merge_ms = merge_total / n;
    g_bare_ms = bare_total / n;
    g_ratio = g_merge_ms / g_bare_ms;
    state.counters["merge_ms"] = g_merge_ms;
    state.counters["bare_ms"] = g_bare_ms;
    state.counters["ratio"] = g_ratio;
    state.counters["first_merge_ms"] = g_cold_ms;
    state.counters["MiB"] = static_cast<double>(g_bytes) / (1024.0 * 1024.0);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_SyncMergeVsBareWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nsync merge of %d days into %d days / %d drinks (%.1f MiB) vs bare write+fsync+rename: %.2f ms vs %.2f ms\n",
              kBatchDays, kDays, kEntries, static_cast<double>(g_bytes) / (1024.0 * 1024.0), g_merge_ms, g_bare_ms);
  std::printf("ratio: %.2fx (target: within 2x) -> %s\n", g_ratio, g_ratio <= 2.0 ? "met" : "NOT met");
  std::printf("first merge after the store's own save (reads and compares the whole file): %.2f ms, %.2fx\n",
              g_cold_ms, g_cold_ms / g_bare_ms);
  return 0;
}
