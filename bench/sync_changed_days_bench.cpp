// What the core does for the sync upload after one drink: sync_export_changed_days hands over the
// days changed since the page's last reading. Timed on histories of 1, 10 and 30 years (8 drinks
// a day) after a drink recorded on the last day, against the same work on the one-year history
// measured in the same run (target: at most 1.5x at 10 and 30 years). The whole-history export
// (sync_export_local_days), which the upload used before, is timed beside it for comparison. The
// three histories are kept side by side and each round times one drink on each in turn.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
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
constexpr int kRounds = 301;
constexpr int kFullRounds = 7;

// One history in its own store, kept for the whole run.
struct History {
  int years = 0;
  fs::path root;
  zavo::SystemClock clock;
  zavo::ThreadPoolExecutor executor{1};
  std::unique_ptr<zavo::StoreRegistry> registry;
  std::shared_ptr<zavo::Store> store;
  std::string cursor;
  std::vector<double> changed;
  std::vector<double> full;
  std::size_t changed_bytes = 0;
  std::size_t full_bytes = 0;

  explicit History(int y) : years(y), root(make_bench_folder()) {
    registry = std::make_unique<zavo::StoreRegistry>(root / "store", executor, clock);
    if (!zavo::init_drink_history_store(*registry)) throw std::runtime_error("open failed");
    store = zavo::open_drink_history(*registry).value();
    for (int d = 0; d < days(); ++d) {
      if (!store->set(history_day_key(d), history_day_record(history_day(d), kDrinksADay, d))) {
        throw std::runtime_error("set failed");
      }
    }
    auto first = zavo::sync_export_changed_days(*registry, std::nullopt);
    if (!first) throw std::runtime_error(first.error());
    cursor = (*first)["cursor"].get<std::string>();
  }
  ~History() {
    store.reset();
    registry.reset();
    fs::remove_all(root);
  }
  int days() const { return years * 365; }

  // A drink on the last day (one or two more than it held, in turn): the store sets that day, as
  // recording does; then the changed days are read and written as the answer's text.
  void one_drink(int round) {
    const int last = days() - 1;
    if (!store->set(history_day_key(last), history_day_record(history_day(last), kDrinksADay + 1 + round % 2, last))) {
      throw std::runtime_error("set failed");
    }
    const auto t0 = steady_clock::now();
    auto answer = zavo::sync_export_changed_days(*registry, cursor);
    const std::string text = answer ? zavo::to_compact_json(*answer) : std::string();
    const auto t1 = steady_clock::now();
    if (!answer || (*answer)["full"].get<bool>() || (*answer)["days"].size() != 1) {
      throw std::runtime_error("the changed days were not the one day");
    }
    cursor = (*answer)["cursor"].get<std::string>();
    changed.push_back(duration<double, std::milli>(t1 - t0).count());
    changed_bytes = text.size();
  }

  void whole_history() {
    const auto t0 = steady_clock::now();
    auto answer = zavo::sync_export_local_days(*registry);
    const std::string text = answer ? zavo::to_compact_json(*answer) : std::string();
    const auto t1 = steady_clock::now();
    if (!answer) throw std::runtime_error(answer.error());
    full.push_back(duration<double, std::milli>(t1 - t0).count());
    full_bytes = text.size();
  }
};

}  // namespace

int main() {
  zavo::CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(zavo::Language::EnUs));
  std::vector<std::unique_ptr<History>> histories;
  for (const int years : {1, 10, 30}) histories.push_back(std::make_unique<History>(years));
  // Round by round over the three, so a busy machine weighs on all of them alike.
  for (int round = 0; round < kRounds; ++round) {
    for (auto& h : histories) h->one_drink(round);
  }
  for (int round = 0; round < kFullRounds; ++round) {
    for (auto& h : histories) h->whole_history();
  }
  const double base = median(histories[0]->changed);
  std::printf("sync upload after one drink: the core's changed days (medians of %d rounds), %d drinks a day\n", kRounds,
              kDrinksADay);
  for (const auto& h : histories) {
    const double ms = median(h->changed);
    std::printf(
        "  %2d years: changed days %.3f ms (%zu bytes), ratio %.2fx vs 1 year; whole history %.1f ms (%zu bytes)\n",
        h->years, ms, h->changed_bytes, ms / base, median(h->full), h->full_bytes);
  }
  for (const auto& h : histories) {
    if (h->years == 1) continue;
    const double ratio = median(h->changed) / base;
    std::printf("%d years against 1 year: %.2fx (target: at most 1.5x) -> %s\n", h->years, ratio,
                ratio <= 1.5 ? "met" : "NOT met");
  }
  return 0;
}
