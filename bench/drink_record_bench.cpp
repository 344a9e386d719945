// record_drink on a ten-year history (3,650 days, 30,000 entries) against the bare atomic save of
// the same store file, measured alternately in one run (target ratio: at most 1.3); and
// get_streak on the same history (absolute time per call). The history lives in the system's
// temporary folder, so the saves include a real fsync there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/app/store_files.hpp"
#include "core/base/random.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/drinks/drink_streak.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavo;
using std::chrono::days;

constexpr int kDays = 3650;
constexpr int kEntries = 30000;
constexpr std::int32_t kOffset = 8 * 3600;

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("zavo-drink-bench-" + std::to_string(::getpid()));
  // Today: the day after the last day of the history.
  VirtualClock clock{std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} + std::chrono::hours{2}, kOffset};
  VirtualExecutor executor{clock};
  std::unique_ptr<StoreRegistry> stores;
  std::shared_ptr<Store> history;
  int next_id = 0;

  Fixture() {
    fs::remove_all(dir);
    stores = std::make_unique<StoreRegistry>(dir, executor, clock);
    if (!init_drink_history_store(*stores)) std::abort();
    history = *stores->open(kDrinkHistoryStoreFile);
    (void)(*stores->open(kConfigStoreFile))->set("alert", Json{{"gold", "1500"}});

    const auto first = std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} - days{kDays};
    int made = 0;
    for (int d = 0; d < kDays; ++d) {
      const auto date = first + days{d};
      const int count = kEntries / kDays + (d < kEntries % kDays ? 1 : 0);
      LocalDateTime at = to_offset(date + std::chrono::hours{1}, kOffset);
      Json entries = Json::array();
      std::uint64_t total = 0;
      for (int i = 0; i < count; ++i, ++made) {
        at.hour = 8 + i;
        const std::uint64_t amount = 100 + 50 * (i % 5);
        total += amount;
        entries.push_back(Json{{"amount", amount},
                               {"requestId", "manual:" + uuid_v4()},
                               {"timestamp", format_rfc3339(at)},
                               {"type", i % 3 == 0 ? "tea" : "water"}});
      }
      (void)history->set(day_key(at),
                         Json{{"entries", std::move(entries)}, {"goal", 1500}, {"schemaVersion", 1}, {"total", total}});
    }
    if (made != kEntries || !history->save()) std::abort();
  }
  ~Fixture() {
    stores.reset();
    fs::remove_all(dir);
  }

  // One new drink on a new day, so the history grows by one entry per call.
  void record() {
    clock.advance(days{1});
    auto answer = record_drink(*stores, clock, 250, "bench-" + std::to_string(next_id++), std::nullopt);
    if (!answer || !(*answer)["added"].get<bool>()) std::abort();
  }
  void bare_save() {
    if (!history->save()) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BareStoreSave(benchmark::State& state) {
  for (auto _ : state) fixture().bare_save();
  state.SetLabel(std::to_string(fs::file_size(fixture().history->path())) + " bytes");
}

void BM_RecordDrink(benchmark::State& state) {
  for (auto _ : state) fixture().record();
}

// The first drink after another writer changed the history catches its repeat-id index up with
// the days that writer changed (after an import or a sync merge).
void BM_RecordDrinkAfterForeignChange(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    (void)f.history->set("other-writer", f.next_id);
    state.ResumeTiming();
    f.record();
  }
  f.history->remove("other-writer");
}

void BM_GetStreak(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto summary = get_streak(*f.stores, f.clock);
    benchmark::DoNotOptimize(summary);
  }
}

// Alternates the two in one loop and compares the medians.
void BM_RecordVsBareSaveRatio(benchmark::State& state) {
  Fixture& f = fixture();
  auto time_ms = [](auto&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (auto _ : state) {
    std::vector<double> saves;
    std::vector<double> records;
    for (int i = 0; i < 41; ++i) {
      saves.push_back(time_ms([&] { f.bare_save(); }));
      records.push_back(time_ms([&] { f.record(); }));
    }
    state.counters["bare_save_ms"] = median(saves);
    state.counters["record_drink_ms"] = median(records);
    state.counters["ratio"] = median(records) / median(saves);
  }
}

BENCHMARK(BM_BareStoreSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordDrinkAfterForeignChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetStreak)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordVsBareSaveRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fixture();  // the ten-year history is built before anything is timed
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
