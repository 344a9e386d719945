// What the core does for the sync upload after one drink: sync_export_changed_days hands over the
// days changed since the page's last reading. Timed on histories of 1, 10 and 30 years (8 drinks
// a day) after a drink recorded on the last day, against the same work on the one-year history
// measured in the same run (target: at most 1.5x at 10 and 30 years). The whole-history export
// (sync_export_local_days), which the upload used before, is timed beside it for comparison.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_history.hpp"
#include "core/app/localization.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace zavo::bench;

constexpr int kDrinksADay = 8;
constexpr int kRounds = 101;
constexpr int kFullRounds = 7;

struct Figures {
  int years = 0;
  double changed_ms = 0;  // median of the rounds
  double full_ms = 0;
  std::size_t changed_bytes = 0;
  std::size_t full_bytes = 0;
};

Figures measure(int years) {
  Figures out;
  out.years = years;
  const int days = years * 365;
  const fs::path root = make_bench_folder();
  {
    zavo::SystemClock clock;
    zavo::ThreadPoolExecutor executor(1);
    zavo::StoreRegistry registry(root / "store", executor, clock);
    if (!zavo::init_drink_history_store(registry)) throw std::runtime_error("open failed");
    auto store = zavo::open_drink_history(registry).value();
    for (int d = 0; d < days; ++d) {
      if (!store->set(history_day_key(d), history_day_record(history_day(d), kDrinksADay, d))) {
        throw std::runtime_error("set failed");
      }
    }
    auto first = zavo::sync_export_changed_days(registry, std::nullopt);
    if (!first) throw std::runtime_error(first.error());
    std::string cursor = (*first)["cursor"].get<std::string>();

    std::vector<double> changed;
    for (int round = 1; round <= kRounds; ++round) {
      // A drink on the last day: the store sets that day, as recording does.
      const int last = days - 1;
      if (!store->set(history_day_key(last), history_day_record(history_day(last), kDrinksADay + round, last))) {
        throw std::runtime_error("set failed");
      }
      const auto t0 = steady_clock::now();
      auto answer = zavo::sync_export_changed_days(registry, cursor);
      const std::string text = answer ? zavo::to_compact_json(*answer) : std::string();
      const auto t1 = steady_clock::now();
      if (!answer || (*answer)["full"].get<bool>() || (*answer)["days"].size() != 1) {
        throw std::runtime_error("the changed days were not the one day");
      }
      cursor = (*answer)["cursor"].get<std::string>();
      changed.push_back(duration<double, std::milli>(t1 - t0).count());
      out.changed_bytes = text.size();
    }
    std::vector<double> full;
    for (int round = 0; round < kFullRounds; ++round) {
      const auto t0 = steady_clock::now();
      auto answer = zavo::sync_export_local_days(registry);
      const std::string text = answer ? zavo::to_compact_json(*answer) : std::string();
      const auto t1 = steady_clock::now();
      if (!answer) throw std::runtime_error(answer.error());
      full.push_back(duration<double, std::milli>(t1 - t0).count());
      out.full_bytes = text.size();
    }
    out.changed_ms = median(changed);
    out.full_ms = median(full);
  }
  fs::remove_all(root);
  return out;
}

}  // namespace

int main() {
  zavo::CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(zavo::Language::EnUs));
  std::vector<Figures> figures;
  for (const int years : {1, 10, 30}) figures.push_back(measure(years));
  // The one-year history again, last, so a machine that slowed down meanwhile shows in the ratio.
  const Figures again = measure(1);
  const double base = std::min(figures[0].changed_ms, again.changed_ms);
  std::printf("sync upload after one drink: the core's changed days (medians of %d rounds), %d drinks a day\n", kRounds,
              kDrinksADay);
  for (const auto& f : figures) {
    std::printf("  %2d years: changed days %.3f ms (%zu bytes), ratio %.2fx vs 1 year; whole history %.1f ms (%zu bytes)\n",
                f.years, f.changed_ms, f.changed_bytes, f.changed_ms / base, f.full_ms, f.full_bytes);
  }
  std::printf("  1 year again: changed days %.3f ms\n", again.changed_ms);
  for (const auto& f : figures) {
    if (f.years == 1) continue;
    const double ratio = f.changed_ms / base;
    std::printf("%d years against 1 year: %.2fx (target: at most 1.5x) -> %s\n", f.years, ratio, ratio <= 1.5 ? "met" : "NOT met");
  }
  return 0;
}
