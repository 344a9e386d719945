// sync_merge_remote_days with a 400-day batch into a ten-year history (3,650 days, 30,000
// drinks) against a bare write + fsync + rename of the merged file's bytes, measured alternately
// in one run; medians of the rounds, and their ratio (target: within 2x).
//
// Three cases:
// - steady: the other device sends the same 400 days again (as sync does until they change):
//   each day is checked and counted, the whole file is rewritten, no day's value changes;
// - every day changed: each round brings one new drink on each of the 400 days;
// - first merge after the store saved: a drink is recorded and saved by the store first (pretty
//   text, a new change count), so the merge catches up what it keeps for that one day and checks
//   the file against the store's own save text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_history.hpp"
#include "core/app/localization.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_merge.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace zavo::bench;

constexpr int kBatchDays = 400;

enum class Case { Steady, Changed, AfterStoreSave };

struct Figures {
  double merge_ms = 0;
  double bare_ms = 0;
  double ratio = 0;  // median of the rounds' ratios
  double mib = 0;
  bool measured = false;  // every round of the case ran
};
Figures g_figures[3];

// The last 400 days, each with two drinks of the other device and one of its undos; with a
// round number, each day also brings a drink not seen before.
std::vector<zavo::SyncDay> make_batch(int fresh_round) {
  std::vector<zavo::SyncDay> batch;
  for (int d = kHistoryDays - kBatchDays; d < kHistoryDays; ++d) {
    const auto day = history_day(d);
    zavo::SyncDay sync_day{history_day_key(d), {}, {}, 0, 0};
    for (int i = 0; i < 2; ++i) {
      sync_day.entries.push_back(
          {250, drink_timestamp(day, i), "remote:" + std::to_string(d) + "-" + std::to_string(i), "water", 60});
    }
    if (fresh_round > 0) {
      sync_day.entries.push_back({200, drink_timestamp(day, 3),
                                  "remote:new-" + std::to_string(fresh_round) + "-" + std::to_string(d), "tea", 60});
    }
    sync_day.revoked_request_ids.push_back("remote:gone-" + std::to_string(d));
    batch.push_back(std::move(sync_day));
  }
  return batch;
}

void BM_SyncMerge(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  zavo::CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(zavo::Language::EnUs));
  const fs::path root = make_bench_folder();
  {
    zavo::SystemClock clock;
    zavo::ThreadPoolExecutor executor(1);
    zavo::StoreRegistry registry(root / "store", executor, clock);
    if (!zavo::init_drink_history_store(registry)) throw std::runtime_error("open failed");
    auto store = zavo::open_drink_history(registry).value();
    fill_history(*store);
    if (!store->save()) throw std::runtime_error("save failed");
    // The batch's drinks are in the history before the rounds start.
    if (!zavo::sync_merge_remote_days(registry, zavo::last_storable_day_key(clock.local_now()), make_batch(0)))
      throw std::runtime_error("merge failed");

    const fs::path bare_target = root / "bare" / "drink_history_store.json";
    fs::create_directories(bare_target.parent_path());
    std::vector<double> merges, bares, ratios;
    std::size_t bytes_size = 0;
    int round = 0;
    for (auto _ : state) {
      state.PauseTiming();
      ++round;
      auto batch = make_batch(which == Case::Changed ? round : 0);
      if (which == Case::AfterStoreSave) {
        // A drink recorded today: the store sets the day and saves the whole file itself.
        const int today = kHistoryDays - 1;
        (void)store->set(history_day_key(today), history_day_record(history_day(today), 8 + round % 3, round));
        if (!store->save()) throw std::runtime_error("save failed");
      }
      state.ResumeTiming();

      const auto t0 = steady_clock::now();
      auto merged =
          zavo::sync_merge_remote_days(registry, zavo::last_storable_day_key(clock.local_now()), std::move(batch));
      const auto t1 = steady_clock::now();
      if (!merged) {
        state.SkipWithError(merged.error().c_str());
        break;
      }
      state.PauseTiming();
      std::ifstream in(store->path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      bytes_size = bytes.size();
      state.ResumeTiming();
      const auto t2 = steady_clock::now();
      bare_write(bare_target, bytes);
      const auto t3 = steady_clock::now();
      merges.push_back(duration<double, std::milli>(t1 - t0).count());
      bares.push_back(duration<double, std::milli>(t3 - t2).count());
      ratios.push_back(merges.back() / bares.back());
    }
    Figures& out = g_figures[static_cast<int>(which)];
    out.measured = !merges.empty() && merges.size() == static_cast<std::size_t>(state.iterations());
    out.merge_ms = median(merges);
    out.bare_ms = median(bares);
    out.ratio = median(ratios);
    out.mib = static_cast<double>(bytes_size) / (1024.0 * 1024.0);
    state.counters["merge_ms"] = out.merge_ms;
    state.counters["bare_ms"] = out.bare_ms;
    state.counters["ratio"] = out.ratio;
    state.counters["MiB"] = out.mib;
  }
  fs::remove_all(root);
}
// The changed case grows the history by 400 drinks a round: fewer rounds keep it near its size.
BENCHMARK(BM_SyncMerge)
    ->ArgName("case")
    ->Arg(static_cast<int>(Case::Steady))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(31);
BENCHMARK(BM_SyncMerge)
    ->ArgName("case")
    ->Arg(static_cast<int>(Case::Changed))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(11);
BENCHMARK(BM_SyncMerge)
    ->ArgName("case")
    ->Arg(static_cast<int>(Case::AfterStoreSave))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

}  // namespace

int main(int argc, char** argv) {
  if (!zavo::bench::run_benchmarks(argc, argv)) return 1;
  const char* names[] = {"steady (the same 400 days again)", "every day changed (a new drink on each)",
                         "first merge after the store saved"};
  std::printf("\nsync merge of %d days into %d days / %d drinks vs bare write+fsync+rename (medians of the rounds):\n",
              kBatchDays, kHistoryDays, kHistoryEntries);
  for (int i = 0; i < 3; ++i) {
    const Figures& f = g_figures[i];
    if (!f.measured) {
      std::printf("  %-42s not run\n", names[i]);
      continue;
    }
    std::printf("  %-42s %.1f MiB: %.2f ms vs %.2f ms, ratio %.2fx\n", names[i], f.mib, f.merge_ms, f.bare_ms, f.ratio);
  }
  // A verdict only from figures measured in this run, for each case.
  for (int i = 0; i < 3; ++i) {
    const Figures& f = g_figures[i];
    if (!f.measured) {
      std::printf("%s: not measured -> no verdict\n", names[i]);
      continue;
    }
    std::printf("%s: %.2fx (target: within 2x) -> %s\n", names[i], f.ratio, f.ratio <= 2.0 ? "met" : "NOT met");
  }
  return 0;
}
