// load_app_settings runs about once a second for the life of the process. Compared against
// parsing the same config file with nlohmann alone; the ratio is printed as a counter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app/config_store.hpp"
#include "core/app/settings.hpp"
#include "core/app/store_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavo;

// A config file and a one-day history in a private folder, with a registry opened over them. The
// clock is virtual and is not advanced here, so each call sees the same moment.
struct Fixture {
  // The process id keeps two runs at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("zavo-settings-bench-" + std::to_string(::getpid()));
  VirtualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{14}, 3600};
  VirtualExecutor executor{clock};
  std::unique_ptr<StoreRegistry> stores;
  std::string config_text;

  Fixture() {
    // A run that ended without its destructor can leave a folder behind, and process ids are
    // reused.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Json config = {{"alert", initial_alert(false)}, {"general", initial_general()}, {"language", "en-US"}};
    config["alert"]["quickAmounts"] = {50, 100, 200, 300};
    config_text = to_pretty_json(config);
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before the registry is made below.
    std::ofstream(dir / kConfigStoreFile) << config_text;
    Json history = Json::object();
    // The key is the virtual clock's own day, half way to its goal (750 of 1500).
    history["20261216"] = {{"total", 750}, {"goal", 1500}, {"entries", Json::array()}};
    std::ofstream(dir / kDrinkHistoryStoreFile) << to_pretty_json(history);
    stores = std::make_unique<StoreRegistry>(dir, executor, clock);
  }
  ~Fixture() {
    // The registry goes first, so no store is still open on the files when the folder is removed.
    stores.reset();
    fs::remove_all(dir);
  }
};

// Built on the first call and shared by the benchmarks. Each of them calls it before its loop, so
// the setup is not timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ParseConfigWithNlohmann(benchmark::State& state) {
  const std::string& text = fixture().config_text;
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  // Rate and invert together give time per iteration, held in seconds: 1,000,000 calls in 2 s make
  // 0.000002.
  state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LoadAppSettings(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto s = load_app_settings(*f.stores, f.clock);
    benchmark::DoNotOptimize(s);
  }
  state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times both in this run and reports load_app_settings / baseline (target: at most 2).
void BM_Ratio(benchmark::State& state) {
  Fixture& f = fixture();
  // Mean nanoseconds per call over a fixed batch: 40 ms for 20,000 calls gives 2,000 ns.
  auto time_of = [&](auto&& fn) {
    const int rounds = 20000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) fn();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / rounds;
  };
  double ratio = 0;
  for (auto _ : state) {
    const double base = time_of([&] {
      auto v = nlohmann::json::parse(f.config_text);
      benchmark::DoNotOptimize(v);
    });
    const double ours = time_of([&] {
      auto s = load_app_settings(*f.stores, f.clock);
      benchmark::DoNotOptimize(s);
    });
    // Both batches ran back to back in this iteration, so a busy machine weighs on both. The
    // counters keep the last iteration's figures, not a mean.
    ratio = ours / base;
    state.counters["baseline_ns"] = base;
    state.counters["load_app_settings_ns"] = ours;
  }
  state.counters["ratio"] = ratio;
}

BENCHMARK(BM_ParseConfigWithNlohmann);
BENCHMARK(BM_LoadAppSettings);
// One iteration already holds 20,000 calls of each kind, so the count is fixed at three rather
// than left to the library.
BENCHMARK(BM_Ratio)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
