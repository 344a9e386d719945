// The drink history's one event to the windows: raised by every writer of the history, a burst
// gathered into one event with each day's newest value, and the history's own store changes kept
// from the windows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/drinks/drink_history_signal.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/sync/sync_merge.hpp"
#include "tests/core/drink_test_support.hpp"
#include "tests/core/sync_test_support.hpp"

namespace zavo::testing_support {
namespace {

// Stands in for the windows and keeps broadcast events in order; the mutex lets events be added
// and read from different threads. Events aimed at one window are not kept and are reported as
// undelivered.
class KeptEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  bool emit_to(std::string_view, std::string_view, const Json&) override { return false; }
  // The payloads of `name`, in order.
  std::vector<Json> named(std::string_view name) const {
    // The payloads are copied out under the lock, so the caller can go through them while more
    // events arrive.
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class DrinkHistorySignalTest : public DrinkFixture {
 protected:
  void SetUp() override {
    DrinkFixture::SetUp();
    // Started before the test body writes anything, so its first write is already covered.
    start_drink_history_signal(*stores_, windows_, executor_);
  }
  // The "days" of each event handed on so far.
  std::vector<Json> signalled() {
    // Events are handed on by the executor, so pending work has to run before the list is read.
    // The list is never cleared: a second event makes the size 2, and the newest is the last
    // element.
    executor_.run_ready();
    std::vector<Json> days;
    for (const auto& payload : windows_.named(kDrinkHistoryChangedEvent)) days.push_back(payload.at("days"));
    return days;
  }
  KeptEvents windows_;
};

TEST_F(DrinkHistorySignalTest, EveryWriterRaisesItWithTheDaysItChanged) {
  const LocalDateTime at = clock_.local_now();
  ASSERT_TRUE(record_drink_entry(*stores_, 250, "manual:a", "water", at).has_value());
  auto after_drink = signalled();
  ASSERT_EQ(after_drink.size(), 1u);
  ASSERT_TRUE(after_drink[0].contains("20250315"));
  EXPECT_EQ(after_drink[0]["20250315"]["total"], 250);
  EXPECT_EQ(after_drink[0].size(), 1u) << after_drink[0].dump();

  ASSERT_TRUE(undo_drink_entry(*stores_, "20250315", "manual:a").has_value());
  auto after_undo = signalled();
  ASSERT_EQ(after_undo.size(), 2u);
  // Undoing the only drink leaves the day in place with total 0; it is not reported as null, which
  // stands for a removed day.
  EXPECT_EQ(after_undo[1]["20250315"]["total"], 0);

  // A merge from the paired device: one event naming both days it wrote.
  auto merged = sync_merge_remote_days(
      *stores_, last_storable_day_key(clock_.local_now()),
      {sync_day("20250314", {sync_entry(300, "r1")}), sync_day("20250315", {sync_entry(100, "r2")})});
  ASSERT_TRUE(merged.has_value()) << merged.error();
  auto after_merge = signalled();
  ASSERT_EQ(after_merge.size(), 3u);
  EXPECT_EQ(after_merge[2]["20250314"]["total"], 300);
  // The 250 undone earlier does not come back, so the merged day holds only the remote 100.
  EXPECT_EQ(after_merge[2]["20250315"]["total"], 100);

  // A removed day is named with null.
  ASSERT_TRUE(history()->remove("20250314"));
  auto after_remove = signalled();
  ASSERT_EQ(after_remove.size(), 4u);
  EXPECT_TRUE(after_remove[3].at("20250314").is_null());
}

TEST_F(DrinkHistorySignalTest, ABurstIsOneEventWithEachDaysNewestValue) {
  const LocalDateTime at = clock_.local_now();
  // The executor is not run between the writes. The day passes through 100 and 200 to 300, and
  // only 300 may appear in the event.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(record_drink_entry(*stores_, 100, "manual:" + std::to_string(i), "water", at).has_value());
  }
  // A write to another store within the same burst, to show that it adds no event of its own.
  ASSERT_TRUE(config()->set("alert", Json{{"gold", "2000"}}).has_value());
  auto days = signalled();
  ASSERT_EQ(days.size(), 1u) << "other store files raise nothing, and the burst is one event";
  EXPECT_EQ(days[0]["20250315"]["total"], 300);
  // This drains the executor once more; the count still includes the event seen above, so 1 means
  // that none was added.
  EXPECT_TRUE(signalled().size() == 1u) << "nothing more once handed on";
}

// A paired device's 60 full days (12,000 drinks) reach the windows in events of bounded size
// that together carry every day once with its merged value, not as one event of megabytes.
TEST_F(DrinkHistorySignalTest, AMergeOfManyFullDaysIsSplitIntoBoundedEvents) {
  std::vector<SyncDay> batch;
  for (int d = 1; d <= 60; ++d) {
    // Maps 1 to 60 onto months of 28 days, so every date exists in February too: 28 is 28 January,
    // 29 is 1 February, 57 is 1 March and 60 is 4 March.
    const std::string key = day_key(LocalDate{2025, 1 + (d - 1) / 28, 1 + (d - 1) % 28});
    std::vector<SyncEntry> entries;
    // The id joins day and entry number, so no two of the 12,000 entries share one.
    for (int i = 0; i < 200; ++i) entries.push_back(sync_entry(100, "r" + std::to_string(d) + "-" + std::to_string(i)));
    batch.push_back(sync_day(key, std::move(entries)));
  }
  auto merged = sync_merge_remote_days(*stores_, last_storable_day_key(clock_.local_now()), std::move(batch));
  ASSERT_TRUE(merged.has_value()) << merged.error();
  ASSERT_EQ((*merged)["changedDays"], 60);

  const auto events = signalled();
  // The fewest events that could carry 12,000 entries within the limit, give or take the rounding
  // down of the division. More are allowed, since the split need not fill each event.
  ASSERT_GE(events.size(), 60u * 200 / kDrinkHistoryEventEntries);
  std::map<std::string, std::uint64_t> totals;
  for (const auto& days : events) {
    std::size_t entries = 0;
    for (const auto& [key, day] : days.items()) {
      entries += day.at("entries").size();
      // emplace reports false when the key is already there, so a day sent in two events fails
      // here. The size check below catches a day that never came.
      EXPECT_TRUE(totals.emplace(key, day.at("total").get<std::uint64_t>()).second) << key << " came twice";
    }
    EXPECT_LE(entries, kDrinkHistoryEventEntries);
  }
  ASSERT_EQ(totals.size(), 60u);
  // 200 entries of 100 each make 20000.
  for (const auto& [key, total] : totals) EXPECT_EQ(total, 20000u) << key;
}

TEST(DrinkHistoryStore, WindowsHearTheHistoryOnlyThroughTheSignal) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto root = std::filesystem::temp_directory_path() / ("zavo-signal-" + std::to_string(::getpid()));
  VirtualClock clock{local_instant(2025, 3, 15), kOffset};
  VirtualExecutor executor{clock};
  KeptEvents windows;
  {
    // The registry gets the windows as its own sink, so ordinary store changes are broadcast to
    // them as well. The inner scope destroys it before its folder is deleted.
    StoreRegistry stores(root, executor, clock, &windows);
    ASSERT_TRUE(init_drink_history_store(stores).has_value());
    start_drink_history_signal(stores, windows, executor);
    ASSERT_TRUE(record_drink_entry(stores, 250, "manual:a", "water", clock.local_now()).has_value());
    ASSERT_TRUE((*stores.open(kConfigStoreFile))->set("alert", Json{{"gold", "2000"}}).has_value());
    executor.run_ready();
    std::vector<std::string> changed_files;
    for (const auto& change : windows.named(kStoreChangeEvent)) {
      changed_files.push_back(std::filesystem::path(change.at("path").get<std::string>()).filename().string());
    }
    // Both stores were written, yet only the config file is announced as a store change; the drink
    // shows up solely as the one history event.
    EXPECT_EQ(changed_files, std::vector<std::string>{std::string(kConfigStoreFile)});
    EXPECT_EQ(windows.named(kDrinkHistoryChangedEvent).size(), 1u);
  }
  std::error_code ec;
  // The overload with an error code does not throw on a failed removal, so cleanup cannot fail the
  // test.
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zavo::testing_support
