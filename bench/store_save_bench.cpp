// Store::save of a ten-year drink history against a bare write + fsync + rename of the same
// bytes, measured alternately in one run. The ratio is the figure to watch (target: <= 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench_history.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace zavo::bench;

// These carry the figures out to main, which prints them after the library's own report. The
// library may call the benchmark several times while it looks for an iteration count; each
// completed call overwrites them.
double g_ratio = 0;
double g_save_ms = 0;
double g_bare_ms = 0;
std::size_t g_bytes = 0;

// Each call builds its own folder and full history, so nothing carries over from an earlier call.
void BM_StoreSaveVsBareWrite(benchmark::State& state) {
  const fs::path root = make_bench_folder();
  {
    // Destruction runs in reverse order: store, registry, executor, clock. The registry therefore
    // never outlives the executor and clock it was given.
    zavo::SystemClock clock;
    zavo::ThreadPoolExecutor executor(1);
    zavo::StoreRegistry registry(root / "store", executor, clock);
    auto store = registry.open("drink_history_store.json", zavo::StoreOptions::manual()).value();
    fill_history(*store);
    // Days count from 0, so the last one is 3649, which is 2025-12-28.
    const sys_days today = history_day(kHistoryDays - 1);
    const std::string today_key = history_day_key(kHistoryDays - 1);

    const fs::path bare_target = root / "bare" / "drink_history_store.json";
    // bare_write creates its temporary file beside the target but no folders.
    fs::create_directories(bare_target.parent_path());
    // The first save after opening formats every day; later ones only the days that changed.
    const auto cold0 = steady_clock::now();
    // Timed on its own before the loop, so this cost stays out of the averages.
    if (!store->save()) throw std::runtime_error("first save failed");
    const double first_save_ms = duration<double, std::milli>(steady_clock::now() - cold0).count();

    double save_total = 0;
    double bare_total = 0;
    // A new salt shifts the amounts, so the day differs at every save: salt 1 starts at 200 ml and
    // totals 2,000, salt 2 starts at 250 and totals 2,050.
    int salt = 0;
    for (auto _ : state) {
      // A drink is recorded, then saved: the store's real path.
      state.PauseTiming();
      (void)store->set(today_key, history_day_record(today, 9, ++salt));
      // Formatted while the timer is paused: the baseline pays only for writing finished bytes.
      const std::string bytes = zavo::to_pretty_json(store->snapshot()) + "\n";
      g_bytes = bytes.size();
      state.ResumeTiming();

      // The library's timer covers both writes together; these three readings split them, with t1
      // ending one and starting the other.
      const auto t0 = steady_clock::now();
      auto saved = store->save();
      const auto t1 = steady_clock::now();
      bare_write(bare_target, bytes);
      const auto t2 = steady_clock::now();
      // Looked at only after t2, so the check falls into neither span. SkipWithError does not
      // leave the loop by itself, hence the break.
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
  // The block has closed the store and registry by now, so the folder can go.
  fs::remove_all(root);
}
// At least three seconds of measuring, so that single slow fsyncs weigh less in the means.
BENCHMARK(BM_StoreSaveVsBareWrite)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (!zavo::bench::run_benchmarks(argc, argv)) return 1;
  std::printf("\nStore::save vs bare write+fsync+rename (%d days, %d entries, %.1f MiB): %.2f ms vs %.2f ms\n",
              kHistoryDays, kHistoryEntries, static_cast<double>(g_bytes) / (1024.0 * 1024.0), g_save_ms, g_bare_ms);
  // A missed target changes only this text; the exit code stays 0.
  std::printf("ratio: %.2fx (target: within 1.5x) -> %s\n", g_ratio, g_ratio <= 1.5 ? "met" : "NOT met");
  return 0;
}
