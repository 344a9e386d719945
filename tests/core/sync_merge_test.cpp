// The merge of another device's days: the batch's rules, the day merge (one rule set with the
// rest of the history, no lost legacy amount, remote undo as a local undo), and the command's
// rewrite of "drink_history_store.json", its cache update and refresh event.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/backup/backup_commands.hpp"
#include "core/drinks/drink_history_signal.hpp"
#include "core/backup/backup_document.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/sync/sync_merge.hpp"
#include "sync_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// The latest day key a batch may carry in these tests: tomorrow of the fixture clock's day.
constexpr std::string_view kLastKey = "20250316";

// The first integer past the range in which a double can tell each integer from its neighbours.
// The limit cases below sit on it: a goal of k2p53 - 1 is still accepted and a goal of k2p53 is
// refused.
constexpr std::uint64_t k2p53 = std::uint64_t{1} << 53;

// The expected text is looked up by its key in the language set at that moment, so the tests hold
// the code to a message key and not to a copy of the wording.
std::string err(std::string_view key) { return std::string(tr(key)); }

// Text that does not parse turns into a null Json here instead of failing on the spot, so a typing
// error in a test's literal only shows in whatever is done with the value.
Json parsed(std::string_view text) { return parse_json(text).value_or(Json()); }

// The key of the n-th day after 1 January 2020.
std::string nth_day_key(int n) {
  // The day count carries over months and the leap day by itself: n = 0 gives 20200101, n = 31
  // gives 20200201 and n = 59 gives 20200229. Consecutive n therefore give consecutive real dates,
  // with no gap and no repeat.
  const std::chrono::year_month_day d{std::chrono::sys_days{std::chrono::year{2020} / 1 / 1} + std::chrono::days{n}};
  return day_key(LocalDate{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                           static_cast<int>(static_cast<unsigned>(d.day()))});
}

// Consecutive days have distinct keys, so a batch built here has no repeated day. Even the 401
// days of the size test end on 4 February 2021, well before kLastKey, which leaves the number of
// days as the only thing that can be refused.
std::vector<SyncDay> days_from(int count, int first = 0) {
  std::vector<SyncDay> days;
  for (int i = 0; i < count; ++i) days.push_back(sync_day(nth_day_key(first + i)));
  return days;
}

// --- batch rules -------------------------------------------------------------------------------

TEST(SyncBatchRules, OnlyTheBatchSizeRefusesTheWholeBatch) {
  // The language is global state that outlives a test, so it is set here instead of relying on
  // what an earlier test left in it.
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  // 400 days is the largest batch accepted. One more refuses the batch as a whole, unlike the
  // faults in the next test, which leave the rest of the batch to merge.
  EXPECT_TRUE(validate_sync_batch(days_from(400)).has_value());
  auto refused = validate_sync_batch(days_from(401));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), err("err.sync_batch_too_large"));
}

// Each day is judged on its own and each entry on its own, by what a stored day may hold: a
// fault takes out only the entry (or undone id), or the day when it lies in the day itself.
TEST(SyncBatchRules, AFaultTakesOutOnlyItsEntryOrItsDayAndNamesTheDay) {
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  // Builds a fresh batch for each case and lets the case change one thing in it. The start is one
  // day with two good entries, "a" at index 0 and "keep" at index 1, so a case that spoils one
  // entry expects one kept entry and a case that spoils nothing expects two.
  auto with = [](auto change) {
    std::vector<SyncDay> batch{sync_day("20240101", {sync_entry(200, "a"), sync_entry(300, "keep")})};
    change(batch);
    return batch;
  };
  // The ids are numbered so that no two are equal. A repeated id would be a fault of its own and
  // would hide whether the number of entries was what decided the case.
  auto entries = [](std::size_t n) {
    std::vector<SyncEntry> list;
    for (std::size_t i = 0; i < n; ++i) list.push_back(sync_entry(100, "id" + std::to_string(i)));
    return list;
  };
  struct Case {
    const char* name;
    std::vector<SyncDay> batch;
    // A day is named with one reason, and the day itself may still be kept: an amount of 0 names
    // the day and takes out one entry, leaving one day with one entry, while a goal of 2^53 names
    // the day and removes it.
    const char* key;           // the reason of the day named; nullptr: nothing named
    std::size_t days_kept;     // days of the batch left to merge
    // Read only when a day is left, so the 0 in the rows that keep no day is not compared with
    // anything.
    std::size_t entries_kept;  // of the first day kept
  } cases[] = {
      {"2,000 entries", with([&](auto& b) { b[0].entries = entries(2000); }), nullptr, 1, 2000},
      {"2,001 entries", with([&](auto& b) { b[0].entries = entries(2001); }), "err.day_too_many_drinks", 0, 0},
      {"2,001 revoked ids", with([](auto& b) { b[0].revoked_request_ids.assign(2001, "x"); }),
       "err.day_too_many_drinks", 0, 0},
      {"amounts 1, 355 and 100,000", with([](auto& b) {
         // Both ends of the amount range together with a value between them. Entry 0 becomes 355,
         // entry 1 becomes 100,000 and a third entry of 1 is added, so all three must be kept. The
         // next row goes one over the top and loses one entry.
         b[0].entries[0].amount = 355;
         b[0].entries[1].amount = 100000;
         b[0].entries.push_back(sync_entry(1, "c"));
       }),
       nullptr, 1, 3},
      {"amount 100,001", with([](auto& b) { b[0].entries[1].amount = 100001; }), "err.sync_invalid_amount", 1, 1},
      {"amount 2^53-1", with([](auto& b) { b[0].entries[0].amount = k2p53 - 1; }), "err.sync_invalid_amount", 1, 1},
      {"each of the sixteen drink types", with([](auto& b) {
         b[0].entries[0].type = "bubble_tea";
         b[0].entries[1].type = "soy_milk";
       }),
       nullptr, 1, 2},
      {"a drink type none of the sixteen", with([](auto& b) { b[0].entries[0].type = "Water"; }),
       "err.sync_invalid_type", 1, 1},
      {"any tzOffset", with([](auto& b) { b[0].entries[0].tz_offset = 5000; }), nullptr, 1, 2},
      {"amount 0", with([](auto& b) { b[0].entries[0].amount = 0; }), "err.sync_invalid_amount", 1, 1},
      {"amount 2^53", with([](auto& b) { b[0].entries[0].amount = k2p53; }), "err.sync_invalid_amount", 1, 1},
      {"goal 2^53-1, legacy 200,000,000", with([](auto& b) {
         // The two day-level amounts have different ceilings. A goal may go up to 2^53 - 1, but a
         // legacy total stops at 200,000,000, which equals 2,000 entries of 100,000 each. One more
         // on either removes the whole day, because the fault is in the day and not in an entry.
         b[0].goal = k2p53 - 1;
         b[0].legacy_total = 200000000;
       }),
       nullptr, 1, 2},
      {"goal 2^53", with([](auto& b) { b[0].goal = k2p53; }), "err.sync_invalid_amount", 0, 0},
      {"legacy 200,000,001", with([](auto& b) { b[0].legacy_total = 200000001; }), "err.sync_invalid_amount", 0, 0},
      {"legacy 2^53-1", with([](auto& b) { b[0].legacy_total = k2p53 - 1; }), "err.sync_invalid_amount", 0, 0},
      {"the first day, 2000-01-01", with([](auto& b) { b[0].date_key = "20000101"; }), nullptr, 1, 2},
      {"tomorrow", with([](auto& b) { b[0].date_key = "20250316"; }), nullptr, 1, 2},
      {"1999-12-31", with([](auto& b) { b[0].date_key = "19991231"; }), "err.sync_invalid_day", 0, 0},
      {"the day after tomorrow", with([](auto& b) { b[0].date_key = "20250317"; }), "err.sync_invalid_day", 0, 0},
      {"9999-12-31", with([](auto& b) { b[0].date_key = "99991231"; }), "err.sync_invalid_day", 0, 0},
      {"00000000", with([](auto& b) { b[0].date_key = "00000000"; }), "err.sync_invalid_day", 0, 0},
      {"29 Feb of a leap year", with([](auto& b) { b[0].date_key = "20240229"; }), nullptr, 1, 2},
      {"29 Feb of a common year", with([](auto& b) { b[0].date_key = "20230229"; }), "err.sync_invalid_day", 0, 0},
      {"dashes", with([](auto& b) { b[0].date_key = "2024-1-1"; }), "err.sync_invalid_day", 0, 0},
      {"a day twice: the second goes", with([](auto& b) { b.push_back(sync_day("20240101")); }), "err.sync_invalid_day",
       1, 2},
      {"an id twice in one day", with([](auto& b) { b[0].entries[1].request_id = "a"; }), "err.sync_invalid_id", 1, 1},
      {"an id twice in two days", with([](auto& b) { b.push_back(sync_day("20240102", {sync_entry(100, "a")})); }),
       "err.sync_invalid_id", 2, 2},
      {"revoked twice, and as an entry id", with([](auto& b) {
         // An undone id may be repeated and may also be the id of an entry in the same day.
         // Neither counts as a fault at this stage, so no day is named and both entries are left
         // in the batch.
         b[0].revoked_request_ids = {"a", "z", "z"};
       }),
       nullptr, 1, 2},
      {"an empty id", with([](auto& b) { b[0].entries[0].request_id = ""; }), "err.sync_invalid_id", 1, 1},
      {"a 160-byte id", with([](auto& b) { b[0].entries[0].request_id = std::string(160, 'i'); }), nullptr, 1, 2},
      {"a 161-byte id", with([](auto& b) { b[0].entries[0].request_id = std::string(161, 'i'); }),
       "err.sync_invalid_id", 1, 1},
      {"a non-ASCII revoked id", with([](auto& b) { b[0].revoked_request_ids = {"caf\xc3\xa9"}; }),
       "err.sync_invalid_id", 1, 2},
      {"timestamp with a space and Z", with([](auto& b) { b[0].entries[0].timestamp = "2024-01-01 09:00:00Z"; }),
       nullptr, 1, 2},
      {"timestamp without offset", with([](auto& b) { b[0].entries[0].timestamp = "2024-01-01T09:00:00"; }),
       "err.sync_invalid_timestamp", 1, 1},
  };
  // The loop variable is not const because the screening edits the batch in place: it removes
  // entries and days from the vector and returns only the named faults. That is also why the key
  // of the day at fault is copied before the call; afterwards that day may be gone.
  for (auto& c : cases) {
    // The day at fault: the last of the batch.
    const std::string at_fault = c.batch.back().date_key;
    auto named = screen_sync_batch(c.batch, kLastKey);
    EXPECT_EQ(c.batch.size(), c.days_kept) << c.name;
    // A case whose only day was removed has no first day to look at, so indexing the batch without
    // this check would read past the end of an empty vector.
    if (!c.batch.empty()) EXPECT_EQ(c.batch[0].entries.size(), c.entries_kept) << c.name;
    if (c.key == nullptr) {
      EXPECT_TRUE(named.empty()) << c.name << ": " << (named.empty() ? "" : named[0].reason);
    } else {
      // Exactly one naming is expected even where the fault could be seen many times over, as with
      // 2,001 equal undone ids. The check is an ASSERT because the lines after it index the first
      // element.
      ASSERT_EQ(named.size(), 1u) << c.name;
      EXPECT_EQ(named[0].key, at_fault) << c.name;
      EXPECT_EQ(named[0].reason, err(c.key)) << c.name;
    }
  }
}

// --- the day merge -----------------------------------------------------------------------------

class DayMergeTest : public ::testing::Test {
 protected:
  void SetUp() override { CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs)); }

  // Runs the merge with a settings goal of 1800 and checks the merged history against the rules
  // for a whole history. It suits only tests whose local history can pass those rules; a history
  // with a broken day that must be kept would fail here, so such a test calls merge_remote_days
  // itself.
  MergeOutcome merge(const Json& local, const std::vector<SyncDay>& days) {
    auto outcome = merge_remote_days(local, days, 1800, kLastKey);
    // This is EXPECT followed by a return, since a gtest ASSERT cannot be used in a function that
    // returns a value. The streamed error() is evaluated only when the expectation fails, so it is
    // not read from a successful outcome.
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    if (!outcome) return {};
    // Whatever is merged, the whole history still passes the one rule set.
    auto valid = validate_drink_history(outcome->history.get_ref<const Json::object_t&>());
    EXPECT_TRUE(valid.has_value()) << valid.error() << "\n" << outcome->history.dump();
    return std::move(*outcome);
  }
};

TEST_F(DayMergeTest, LocalLegacyAndRemoteLegacyAndAnEntryKeepTheLargerLegacyAmount) {
  // The local day is a bare number, 500, and the remote day carries a legacy amount of 300 with
  // one drink of 200. The legacy amounts are not added up: the larger, 500, stays, and the total
  // is 500 + 200 = 700. A remote goal of 0 means none was sent, so the goal falls back to 1800.
  auto out = merge(Json{{"20240301", 500}}, {sync_day("20240301", {sync_entry(200, "r1")}, {}, 0, 300)});
  EXPECT_EQ(out.history["20240301"], (Json{{"schemaVersion", 1},
                                           {"total", 700},
                                           {"legacyTotal", 500},
                                           {"goal", 1800},
                                           {"entries", Json::array({entry(200, "r1")})}}));
  // The four counts are, in order, changed days, added entries, revoked entries and rejected days.
  EXPECT_EQ(out.counts, (SyncMergeResult{1, 1, 0, 0}));
}

TEST_F(DayMergeTest, ADayRecordedOnTopOfABareTotalKeepsThatTotalThroughRepeatedMerges) {
  // 500 ml from before drinks had entries, then one drink of 200 recorded here.
  Json history{{"20240301", day_object(700, 1500, Json::array({entry(200, "m1")}))}};
  for (int round = 0; round < 3; ++round) {
    // Each round sends a new id, so each adds 300. The 500 is the part of the total of 700 that
    // the one entry of 200 does not explain. It has to be worked out once and then carried along:
    // if a round lost it or counted it again, the final 500 + 200 + 900 = 1600 would not come out.
    history = merge(history, {sync_day("20240301", {sync_entry(300, "r" + std::to_string(round))})}).history;
  }
  EXPECT_EQ(history["20240301"]["legacyTotal"], 500);
  EXPECT_EQ(history["20240301"]["total"], 500 + 200 + 3 * 300);
  EXPECT_EQ(history["20240301"]["goal"], 1500);
}

TEST_F(DayMergeTest, ARemoteUndoOfALocalEntryWorksLikeALocalUndo) {
  Json local{{"20240301", day_object(450, 1500, Json::array({entry(200, "a"), entry(250, "b")}))}};
  // The undo takes the entry out, records its id as revoked and lowers the total by its amount,
  // 450 - 250 = 200. If the total stayed at 450, the missing 250 would look like a legacy amount
  // to a later merge.
  auto out = merge(local, {sync_day("20240301", {}, {"b"})});
  EXPECT_EQ(out.history["20240301"]["entries"], Json::array({entry(200, "a")}));
  EXPECT_EQ(out.history["20240301"]["revokedRequestIds"], Json::array({"b"}));
  EXPECT_EQ(out.history["20240301"]["total"], 200);
  EXPECT_EQ(out.counts, (SyncMergeResult{1, 0, 1, 0}));
}

TEST_F(DayMergeTest, ARemoteEntryIsNotAppendedWhenItsIdIsUndoneOrUsedOnAnyLocalDay) {
  Json local{
      {"20240301", day_object(200, 1500, Json::array({entry(200, "a")}), Json::array({"gone"}))},
      {"20240302", day_object(300, 1500, Json::array({entry(300, "elsewhere")}), Json::array({"undone-there"}))}};
  // Four of the five entries are turned away, each for another reason: "gone" is undone on this
  // day, "elsewhere" is an entry of the next day, "undone-there" is undone on the next day, and
  // "a" is already here. Only "new" is added, which gives 200 + 100 = 300.
  auto out = merge(local, {sync_day("20240301",
                                    {sync_entry(100, "gone"), sync_entry(100, "elsewhere"),
                                     sync_entry(100, "undone-there"), sync_entry(100, "a"), sync_entry(100, "new")},
                                    {"undone-there"})});
  EXPECT_EQ(out.history["20240301"]["entries"], Json::array({entry(200, "a"), entry(100, "new")}));
  EXPECT_EQ(out.history["20240301"]["revokedRequestIds"], Json::array({"gone"}))
      << "an id undone on another day stays there";
  EXPECT_EQ(out.history["20240301"]["total"], 300);
  EXPECT_EQ(out.history["20240302"], local["20240302"]);
  // The batch does carry an undo, but no entry has that id, so the count of revoked entries stays
  // 0.
  EXPECT_EQ(out.counts, (SyncMergeResult{1, 1, 0, 0}));
}

TEST_F(DayMergeTest, AGoalComesFromTheRemoteDayThenTheLocalDayThenTheSettings) {
  // Each of the three days stops at another step. 20240301 has no goal on either side and gets the
  // settings' 1800, 20240302 keeps its local 2500, and 20240303 takes the remote 3000 while its
  // bare total of 400 survives. The first day also shows that a remote day without entries still
  // creates a local day with a total of 0.
  auto out =
      merge(Json{{"20240302", day_object(0, 2500, Json::array())}, {"20240303", 400}},
            {sync_day("20240301", {}, {}, 0), sync_day("20240302", {}, {}, 0), sync_day("20240303", {}, {}, 3000)});
  EXPECT_EQ(out.history["20240301"],
            (Json{{"schemaVersion", 1}, {"total", 0}, {"legacyTotal", 0}, {"goal", 1800}, {"entries", Json::array()}}));
  EXPECT_EQ(out.history["20240302"]["goal"], 2500);
  EXPECT_EQ(out.history["20240303"]["goal"], 3000);
  EXPECT_EQ(out.history["20240303"]["total"], 400);
}

TEST_F(DayMergeTest, AnUnusableLocalDayOrAnOutOfRangeTotalIsRejectedAndKeptWithItsReason) {
  // This day fails on its entry's null id, not on its own shape. It is therefore rejected with the
  // id message of the history rules, while the day whose total is 1.5 gets the general message for
  // an unusable local day.
  const Json broken_ids = day_object(
      200, 1500,
      Json::array({Json{{"amount", 200}, {"requestId", nullptr}, {"timestamp", "2024-03-01T09:00:00+08:00"}}}));
  // The second day is close enough to the limit for one drink to pass it: 2^53 - 100 plus the
  // incoming 100 is exactly 2^53. The last day is usable and shows that three rejections do not
  // keep a good day from being merged.
  Json local{{"20240301", Json{{"schemaVersion", 1}, {"total", 1.5}, {"entries", Json::array()}}},
             {"20240302", day_object(k2p53 - 100, 1500, Json::array())},
             {"20240303", broken_ids},
             {"20240304", 100}};
  // Called directly and not through merge(), because the broken days remain in the result and the
  // helper would fail when it checks the whole history.
  auto outcome =
      merge_remote_days(local,
                        {sync_day("20240301", {sync_entry(100, "a")}), sync_day("20240302", {sync_entry(100, "b")}),
                         sync_day("20240303", {sync_entry(100, "c")}), sync_day("20240304", {sync_entry(100, "d")})},
                        1800, kLastKey);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->counts, (SyncMergeResult{1, 1, 0, 3}));
  // A rejected day keeps its local value unchanged, including the part that made it unusable, so
  // nothing recorded there is lost by the merge.
  for (const char* key : {"20240301", "20240302", "20240303"}) EXPECT_EQ(outcome->history[key], local[key]) << key;
  ASSERT_EQ(outcome->rejected.size(), 3u);
  EXPECT_EQ(outcome->rejected[0].key, "20240301");
  EXPECT_EQ(outcome->rejected[0].reason, err("err.sync_invalid_local"));
  EXPECT_EQ(outcome->rejected[1].reason, err("err.sync_total_out_of_range"));
  EXPECT_EQ(outcome->rejected[2].reason, err("err.backup_invalid_id"));
  EXPECT_EQ(outcome->history["20240304"]["total"], 200);
}

TEST_F(DayMergeTest, ABadEntryLeavesOutOnlyItselfAndTheSameBatchTwiceAddsNothing) {
  Json local{{"20240301", day_object(200, 1500, Json::array({entry(200, "a")}))}};
  // A day of the other device's history: 355 ml of coconut water, and an entry no day may hold,
  // between good days.
  SyncEntry odd = sync_entry(355, "odd");
  odd.type = "coconut";
  // The first day adds "b" and undoes "a". The second loses only its entry of amount 0 and brings
  // a goal of 2000 and a legacy amount of 100. The third has a key in the wrong format and goes as
  // a whole, and the fourth is good.
  std::vector<SyncDay> batch{sync_day("20240301", {sync_entry(100, "b")}, {"a"}),
                             sync_day("20240302", {sync_entry(0, "zero"), odd, sync_entry(300, "c")}, {}, 2000, 100),
                             sync_day("2024-03-03", {sync_entry(100, "lost")}),
                             sync_day("20240304", {sync_entry(100, "d")})};
  auto first = merge(local, batch);
  // Three days changed, four entries were added (b, odd, c, d), one was undone (a) and one day was
  // rejected. The rejected count is 1 although two days are named below, because 20240302 lost
  // only an entry: it appears among the named days and among the covered ones.
  EXPECT_EQ(first.counts, (SyncMergeResult{3, 4, 1, 1}));
  ASSERT_EQ(first.rejected.size(), 2u);
  EXPECT_EQ(first.rejected[0].key, "20240302");
  EXPECT_EQ(first.rejected[0].reason, err("err.sync_invalid_amount"));
  EXPECT_EQ(first.rejected[1].key, "2024-03-03");
  EXPECT_EQ(first.rejected[1].reason, err("err.sync_invalid_day"));
  EXPECT_EQ(first.covered, (std::vector<std::string>{"20240301", "20240302", "20240304"}));
  EXPECT_EQ(first.history["20240301"]["total"], 100);
  // 100 of legacy amount plus the two good drinks, 355 + 300.
  EXPECT_EQ(first.history["20240302"]["total"], 755);
  EXPECT_EQ(first.history["20240302"]["entries"][0]["type"], "coconut");
  EXPECT_EQ(first.history["20240304"]["total"], 100);

  // The same batch again finds its ids already stored or undone, so nothing is added or revoked
  // and the history stays equal. The first count is still 3: it includes days that were merged
  // without any difference in their content.
  auto second = merge(first.history, batch);
  EXPECT_EQ(second.counts, (SyncMergeResult{3, 0, 0, 1}));
  EXPECT_EQ(second.history, first.history);
}

// After a change of time zone the other device may keep a drink on another date than this one
// does; its undo still takes the drink out, on whichever day here holds it.
TEST_F(DayMergeTest, ARemoteUndoTakesOutTheDrinkOnWhicheverLocalDayHoldsIt) {
  Json local{{"20240301", day_object(450, 1500, Json::array({entry(200, "a"), entry(250, "moved")}))},
             {"20240302", day_object(100, 1500, Json::array({entry(100, "c")}))}};
  // Three ways for the undo to arrive apart from its drink: under another day that exists here,
  // under another day that comes before the drink's own day in the batch, and under a day that
  // does not exist here yet. In each, the id must be recorded on 20240301, where the drink was,
  // and that day's total falls from 450 to 200.
  for (const auto& batch :
       {std::vector<SyncDay>{sync_day("20240302", {sync_entry(100, "c")}, {"moved"})},
        std::vector<SyncDay>{sync_day("20240302", {}, {"moved"}), sync_day("20240301", {sync_entry(200, "a")})},
        std::vector<SyncDay>{sync_day("20240303", {sync_entry(50, "e")}, {"moved"})}}) {
    auto out = merge(local, batch);
    EXPECT_EQ(out.history["20240301"]["entries"], Json::array({entry(200, "a")})) << out.history.dump();
    EXPECT_EQ(out.history["20240301"]["revokedRequestIds"], Json::array({"moved"}));
    EXPECT_EQ(out.history["20240301"]["total"], 200);
    EXPECT_EQ(out.history["20240302"]["entries"], local["20240302"]["entries"]);
    EXPECT_EQ(out.history["20240302"]["total"], 100);
    EXPECT_EQ(out.counts.revoked_entries, 1u);
    // Sent again, it finds the drink undone and changes nothing.
    auto again = merge(out.history, batch);
    EXPECT_EQ(again.history, out.history);
    EXPECT_EQ(again.counts.revoked_entries, 0u);
  }
}

TEST_F(DayMergeTest, AnEmptyBatchChangesNothing) {
  Json local{{"20240301", 100}};
  auto out = merge(local, {});
  EXPECT_EQ(out.counts, (SyncMergeResult{}));
  EXPECT_EQ(out.history, local);
}

// --- the command -------------------------------------------------------------------------------

class SyncMergeCommandTest : public DrinkFixture {
 protected:
  // Work still queued by seeding is run first, and the length of the event log is remembered after
  // it. Without that, the event raised by a seed() would be handed on later and counted as the
  // merge's own. Each call moves the mark, so events() covers only the latest run.
  std::expected<OrderedJson, std::string> run(std::vector<SyncDay> days) {
    // What the seeding raised is not the merge's.
    executor_.run_ready();
    seen_ = events_.events().size();
    return sync_merge_remote_days(*stores_, last_storable_day_key(clock_.local_now()), std::move(days));
  }
  // The base set-up goes first because stores_ is dereferenced right after it.
  void SetUp() override {
    DrinkFixture::SetUp();
    start_drink_history_signal(*stores_, events_, executor_);
  }
  // The events the windows got since the last merge began (the drink history's event is handed
  // on by the executor).
  std::vector<std::string> events() {
    executor_.run_ready();
    auto all = events_.events();
    // The start is limited to the size of the log, so the range stays valid even if the log is
    // shorter than the remembered mark.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, all.size())), all.end()};
  }
  EventLog events_;
  std::size_t seen_ = 0;
};

TEST_F(SyncMergeCommandTest, RewritesTheFileUpdatesTheCacheAndTellsThePages) {
  set_goal("2000");
  // The total is 450 from two drinks. The batch undoes "b" and adds 300, so 450 - 250 + 300 = 500
  // is expected below.
  seed("20240301", day_object(450, 1500, Json::array({entry(200, "a"), entry(250, "b")})));
  auto answer =
      run({sync_day("20240301", {sync_entry(300, "r1")}, {"b"}), sync_day("20240302", {sync_entry(100, "r2")})});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Read before the answer is compared because historyRoom is worked out from it: the maximum size
  // of the history text minus the bytes the file now takes.
  const std::string text = history_file_text();
  EXPECT_EQ(
      to_compact_json(*answer),
      R"({"changedDays":2,"addedEntries":2,"revokedEntries":1,"rejectedDays":0,"refusedDays":[],"coveredDays":["20240301","20240302"],"historyRoom":)" +
          std::to_string(kMaxHistoryTextBytes - text.size()) + "}");

  EXPECT_EQ(text, to_compact_json(history_on_disk())) << "compact JSON with sorted keys";
  EXPECT_EQ(history_on_disk(), history()->snapshot()) << "the cache holds what the file holds";
  EXPECT_EQ(day("20240301")["total"], 500);
  EXPECT_EQ(day("20240302")["goal"], 2000) << "a new day without a remote goal takes the settings' goal";
  // One event for the whole merge, although two days changed.
  EXPECT_EQ(events(), std::vector<std::string>{std::string(kDrinkHistoryChangedEvent)});
  for (const auto& name : fs::directory_iterator(data_)) {
    EXPECT_EQ(name.path().filename().string().find(".tmp"), std::string::npos) << name.path();
  }

  // The merged history stays acceptable to every whole-history path.
  EXPECT_TRUE(validate_drink_history(history()->snapshot().get_ref<const Json::object_t&>()).has_value());
  auto snapshot = export_cloud_snapshot(*stores_, clock_);
  EXPECT_TRUE(snapshot.has_value()) << snapshot.error();
  auto backup = build_backup_export(*stores_, clock_);
  EXPECT_TRUE(backup.has_value()) << backup.error();
}

// A batch of 30 full days (6,000 drinks) is merged and written in steps with the history's lock
// left between them: a drink recorded while the first step is written goes in before the next
// step, not after the whole batch, and every day of the batch and the drink end up in the file.
TEST_F(SyncMergeCommandTest, ALargeBatchLetsADrinkInBetweenItsSteps) {
  std::vector<SyncDay> batch;
  std::set<std::string> batch_keys;
  for (int d = 1; d <= 30; ++d) {
    const std::string key = day_key(LocalDate{2025, 1, d});
    batch_keys.insert(key);
    std::vector<SyncEntry> entries;
    // The day is part of each id because an id may be used only once in a batch. The dash matters
    // as well: without it, day 1 with drink 11 and day 11 with drink 1 would both be "r111", and
    // one of the two would be dropped.
    for (int i = 0; i < 200; ++i) entries.push_back(sync_entry(100, "r" + std::to_string(d) + "-" + std::to_string(i)));
    batch.push_back(sync_day(key, std::move(entries)));
  }
  // The fixture's day is in March and the batch's days are in January, so a change announced under
  // this key can only come from the drink.
  const std::string today = day_key(clock_.local_now());
  // Guards announced and drinker. The listener runs on whichever thread changes the store, which
  // is the merging thread for the batch's days and the second thread for the drink.
  std::mutex mutex;
  std::vector<std::string> announced;  // the history's changed days, in order
  std::optional<std::thread> drinker;
  // Starts as an error, so a drink that was never recorded cannot pass for a recorded one.
  std::expected<DrinkRecordResult, std::string> drink = std::unexpected("not recorded");
  const auto listener = stores_->add_listener([&](const StoreChange& change) {
    if (std::filesystem::path(change.path).filename() != kDrinkHistoryStoreFile) return;
    {
      std::lock_guard lock(mutex);
      announced.push_back(change.key);
      // Only the first batch day that is announced starts the thread. Later batch days and the
      // drink's own day are noted in the list and return here without waiting.
      if (drinker || !batch_keys.contains(change.key)) return;
      drinker.emplace(
          [&] { drink = record_drink_entry(*stores_, 250, "manual:between", "water", clock_.local_now()); });
    }
    // The first step's days are being set: the drink waits for the history's lock from now on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Holds the merge inside its first step until the other thread is seen waiting for the lock,
    // which makes the order the same on each run instead of a matter of timing. The 20-second
    // limit lets the test fail rather than hang if no one ever waits. The mutex has been released
    // by now, so the other thread can take it for its own announcement.
    while (DRINK_HISTORY_LOCK.waiting() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto merged = run(std::move(batch));
  ASSERT_TRUE(drinker.has_value());
  // Joined before any further ASSERT. A failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the process. The join also makes it valid to read
  // drink, which the other thread writes.
  drinker->join();
  // The listener holds references to local variables of this test, so it must be gone before they
  // are.
  stores_->remove_listener(listener);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  ASSERT_TRUE(drink.has_value()) << drink.error();
  EXPECT_EQ((*merged)["changedDays"], 30);
  EXPECT_EQ((*merged)["addedEntries"], 6000);
  EXPECT_EQ((*merged)["coveredDays"].size(), 30u);

  const auto at = std::find(announced.begin(), announced.end(), today);
  ASSERT_NE(at, announced.end());
  // Counts the batch days announced from the drink onwards. None would mean that the drink got the
  // lock only after the last step had ended.
  const auto batch_days_after =
      std::count_if(at, announced.end(), [&](const auto& key) { return batch_keys.contains(key); });
  EXPECT_GT(batch_days_after, 0) << "the drink waited for the whole batch";

  const Json file = *parse_json(read_file(history()->path()).value());
  for (const auto& key : batch_keys) EXPECT_EQ(file.at(key).at("entries").size(), 200u) << key;
  EXPECT_EQ(file.at(today).at("total"), 250);
}

TEST_F(SyncMergeCommandTest, AnEmptyBatchOrOnlyRejectedDaysWriteNothingAndLogEachRejectedDay) {
  // The room in the answer is the maximum minus 2, the length of the text "{}" for an empty
  // history. The question is answered without creating a file.
  auto empty = run({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(
      to_compact_json(*empty),
      R"({"changedDays":0,"addedEntries":0,"revokedEntries":0,"rejectedDays":0,"refusedDays":[],"coveredDays":[],"historyRoom":)" +
          std::to_string(kMaxHistoryTextBytes - 2) + "}")
      << "an empty batch answers the whole room of an empty history";
  EXPECT_FALSE(fs::exists(history_file()));

  // Two days that cannot be merged into: one is a string, the other an object with schemaVersion
  // 2. The second is rejected even though the batch brings no entry for it.
  seed("20240301", "not a day");
  seed("20240302", Json{{"schemaVersion", 2}});
  const std::string before = history_file_text();
  ::testing::internal::CaptureStderr();
  auto rejected = run({sync_day("20240301", {sync_entry(100, "x")}), sync_day("20240302")});
  // The capture is ended before the first ASSERT below, so a failure there does not leave stderr
  // redirected for the tests that follow.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(rejected.has_value());
  // Written out as a JSON string so that the expected text has the same quotes and escapes as the
  // answer.
  const std::string invalid_local = to_compact_json(OrderedJson(err("err.sync_invalid_local")));
  EXPECT_EQ(to_compact_json(*rejected),
            R"({"changedDays":0,"addedEntries":0,"revokedEntries":0,"rejectedDays":2,"refusedDays":[)"
            R"({"dateKey":"20240301","reason":)" +
                invalid_local +
                R"(},)"
                R"({"dateKey":"20240302","reason":)" +
                invalid_local + R"(}],"coveredDays":[],"historyRoom":)" +
                std::to_string(kMaxHistoryTextBytes - to_compact_json(history()->snapshot()).size()) + "}");
  EXPECT_EQ(history_file_text(), before);
  EXPECT_TRUE(events().empty());
  EXPECT_NE(log.find("20240301"), std::string::npos) << log;
  EXPECT_NE(log.find("20240302"), std::string::npos) << log;
  EXPECT_NE(log.find(err("err.sync_invalid_local")), std::string::npos) << log;
}

TEST_F(SyncMergeCommandTest, AFileThatNoLongerHoldsTheCacheIsNeverOverwritten) {
  seed("20240301", 500);
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the merge reads it. The cache still says 500 and the file now says 600. The merge must
  // refuse and leave both as they are, since writing would lose the other writer's 600.
  std::ofstream(history_file()) << R"({"20240301": 600})";
  auto changed = run({sync_day("20240301", {sync_entry(100, "a")})});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), err("err.local_changed"));
  EXPECT_EQ(history_file_text(), R"({"20240301": 600})");
  EXPECT_EQ(day("20240301"), 500);

  // Text that cannot be parsed gets a message of its own, different from the one for a file that
  // parses to another value.
  std::ofstream(history_file()) << R"({"20240301": 500} x)";
  auto unreadable = run({sync_day("20240301", {sync_entry(100, "a")})});
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), err("err.local_parse_failed"));

  // A missing file is refused here because the cache still holds a day. With an empty cache the
  // merge creates the file instead.
  fs::remove(history_file());
  auto missing = run({sync_day("20240301", {sync_entry(100, "a")})});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), err("err.local_changed"));
  // Looks only at what was logged since the last run() call, which is the merge that found the
  // file missing.
  EXPECT_TRUE(events().empty());

  // Same content in another layout passes the comparison.
  std::ofstream(history_file()) << "{\n    \"20240301\" :   500\n}\n";
  // The comparison is by value and not by bytes, so spaces and line breaks do not matter, and the
  // drink is added: 500 + 100 = 600.
  EXPECT_TRUE(run({sync_day("20240301", {sync_entry(100, "a")})}).has_value());
  EXPECT_EQ(day("20240301")["total"], 600);
}

// The command keeps the text it wrote (and the history's request ids) for the next merge and
// follows the store's changes day by day. Every way the file or the store can change in between
// must make the next merge see it.
TEST_F(SyncMergeCommandTest, WhatTheLastMergeKeptNeverHidesAChangeOfTheFileOrTheStore) {
  struct Case {
    const char* name;
    // The change runs between two merges. An ASSERT inside one of these lambdas ends only the
    // lambda, not the test, so the second merge still runs after such a failure.
    std::function<void()> change;
    const char* error;  // nullptr: the second merge succeeds
  };
  const std::vector<Case> cases = {
      {"a drink recorded and saved by the store",
       [this] { seed("20240303", day_object(200, 1500, Json::array({entry(200, "local-3")}))); }, nullptr},
      {"the store's own save of the same object", [this] { ASSERT_TRUE(history()->save().has_value()); }, nullptr},
      {"another writer, then the store reloads (import, restore)",
       [this] {
         // The rewritten file drops the first merge's day and turns 20240301 into a bare number.
         // After the reload "local-1" is held by no day and "local-3" by one, so the second merge
         // must take the first id and turn away the other.
         std::ofstream(history_file(), std::ios::binary | std::ios::trunc) << to_compact_json(
             Json{{"20240301", 100}, {"20240303", day_object(200, 1500, Json::array({entry(200, "local-3")}))}});
         ASSERT_TRUE(history()->reload().has_value());
       },
       nullptr},
      {"a page's change not saved yet", [this] { ASSERT_TRUE(history()->set("20240303", 300).has_value()); },
       "err.local_changed"},
      {"a day changed to hold another id, and saved",
       [this] {
         seed("20240301", day_object(200, 1500, Json::array({entry(200, "local-3")})));
         ASSERT_TRUE(history()->save().has_value());
       },
       nullptr},
      {"a day removed, and saved",
       [this] {
         ASSERT_TRUE(history()->remove("20240301"));
         ASSERT_TRUE(history()->save().has_value());
       },
       nullptr},
      {"the store cleared, and saved",
       [this] {
         history()->clear();
         ASSERT_TRUE(history()->save().has_value());
       },
       nullptr},
      {"the store cleared, not saved", [this] { history()->clear(); }, "err.local_changed"},
      {"the store reloads the file a writer put back as the merge wrote it, with a day changed",
       [this] {
         // Swaps an id for another of the same length, 9 characters with its quotes, so neither
         // the length of the file nor its set of days gives the change away. Ids remembered from
         // the first merge would still list "local-1" and miss "local-3".
         std::string text = history_file_text();
         const auto at = text.find("\"local-1\"");
         ASSERT_NE(at, std::string::npos) << text;
         text.replace(at, 9, "\"local-3\"");
         std::ofstream(history_file(), std::ios::binary | std::ios::trunc) << text;
         ASSERT_TRUE(history()->reload().has_value());
       },
       nullptr},
      {"another writer, same length",
       [this] {
         std::string text = history_file_text();
         const auto at = text.find("\"total\":500");
         ASSERT_NE(at, std::string::npos) << text;
         // The text "total": with its quotes and colon is 8 characters long, so this is the first
         // digit of 500, which becomes 600. The length stays the same and the store is not told,
         // so only the content can reveal the change.
         text[at + 8] = '6';
         std::ofstream(history_file(), std::ios::binary | std::ios::trunc) << text;
       },
       "err.local_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case left in the store. The seed and the first merge then give
    // each case the same start, with the file and the cache in agreement and something kept from a
    // merge.
    history()->clear();
    seed("20240301", day_object(500, 1500, Json::array({entry(500, "local-1")})));
    ASSERT_TRUE(run({sync_day("20240302", {sync_entry(100, "first")})}).has_value());
    c.change();
    // Taken after the change and before the second merge. A refused merge must leave exactly this
    // text and this cache, and for a successful one the cache tells which ids were in use.
    const std::string before = history_file_text();
    const Json cache = history()->snapshot();
    // The other device sends ids recorded here on other days: none may be stored twice, and an id
    // no day holds any more is taken.
    auto second = run(
        {sync_day("20240304", {sync_entry(100, "second"), sync_entry(200, "local-3"), sync_entry(300, "local-1")})});
    if (c.error != nullptr) {
      ASSERT_FALSE(second.has_value());
      EXPECT_EQ(second.error(), err(c.error));
      EXPECT_EQ(history_file_text(), before);
      EXPECT_EQ(history()->snapshot(), cache);
      continue;
    }
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(history_on_disk(), history()->snapshot()) << history_file_text();
    // Searches the days as they were before the second merge. Days stored as a bare number have no
    // entries and are skipped.
    auto held = [&](const char* id) {
      for (const auto& [key, value] : cache.items()) {
        if (!value.is_object() || !value.contains("entries")) continue;
        for (const auto& e : value["entries"]) {
          if (e.value("requestId", "") == id) return true;
        }
      }
      return false;
    };
    // "second" is new in each case, hence the 1. The other two count only if no day held them:
    // with both held one entry is expected, after a plain save two because "local-3" is unknown,
    // and after the day is removed three.
    const std::size_t expected = 1 + (held("local-3") ? 0 : 1) + (held("local-1") ? 0 : 1);
    EXPECT_EQ(day("20240304")["entries"].size(), expected) << day("20240304");
    EXPECT_TRUE(validate_drink_history(history()->snapshot().get_ref<const Json::object_t&>()).has_value());
  }
}

// The file the merge writes is the store's save of the merged object, and the ids it added are
// known to the next merge without a rebuild.
TEST_F(SyncMergeCommandTest, TheMergedFileCountsAsSavedAndItsIdsAreKnownToTheNextMerge) {
  seed("20240301", day_object(200, 1500, Json::array({entry(200, "local-1")})));
  // The undo "u1" matches no drink, but it is recorded all the same. The next merge must turn the
  // id away as it does "r1", which leaves only "r2" to be added.
  ASSERT_TRUE(run({sync_day("20240301", {sync_entry(100, "r1")}, {"u1"})}).has_value());
  EXPECT_FALSE(history()->has_unsaved_changes());

  // Another day sends the ids the first merge added (an entry and an undo): one id lives on one
  // day only.
  auto second = run({sync_day("20240302", {sync_entry(100, "r1"), sync_entry(100, "u1"), sync_entry(100, "r2")})});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(day("20240302")["entries"].size(), 1u) << day("20240302");
  EXPECT_EQ(history_on_disk(), history()->snapshot());
  EXPECT_FALSE(history()->has_unsaved_changes());
}

// A day the merge changes is edited where it lies and its text written from its old text: the
// file must still be, byte for byte, the compact text of the merged history, for days of every
// shape, on merges that follow each other (what one merge learnt of a day is used by the next)
// and after a drink recorded in between (what it learnt of that day no longer holds).
TEST_F(SyncMergeCommandTest, EditedDaysAreWrittenExactlyAsTheirWholeValues) {
  // Four characters, of which the quote and the backslash need escaping. The id is thus longer in
  // the file than in memory, and an edit of the text that measured the raw id would land in the
  // wrong place.
  const std::string quoted_id = "q\"\\x";
  const std::map<std::string, Json> local = {
      {"20240301", day_object(200, 1500, Json::array({entry(200, "a")}))},
      {"20240302",
       [] {  // a member before the entries
         Json d = day_object(200, 1500, Json::array({entry(200, "b")}));
         // Keys are written in sorted order, so "device" comes before "entries" and moves the
         // place where the entries begin.
         d["device"] = "desk";
         return d;
       }()},
      {"20240303",
       [] {  // members after the entries, one of them an object
         Json d = day_object(200, 1500, Json::array({entry(200, "c")}));
         // "note" and "zone" sort after "entries", so new entries must be put in before text that
         // follows them, and the braces of the nested object must not be taken for the end of the
         // day.
         d["note"] = Json{{"x", 1}};
         d["zone"] = "x";
         return d;
       }()},
      {"20240304", day_object(350, 1500, Json::array({entry(200, "d1"), entry(150, "d2")}))},  // both undone remotely
      {"20240305", day_object(300, 1500, Json::array({entry(200, "e1"), entry(100, "e2")}), Json::array({"e1"}))},
      {"20240306",
       [] {
         Json d = day_object(500, 1500, Json::array({entry(200, "f")}));
         // The legacy amount is stated here and agrees with the rest, 500 = 300 + 200. In 20240307
         // the same kind of amount has to be worked out from a total of 500 with no entries.
         d["legacyTotal"] = 300;
         return d;
       }()},
      {"20240307", day_object(500, 1500, Json::array())},
      {"20240308", day_object(200, 1500, Json::array({entry(200, quoted_id)}), Json::array({"u\\\"1"}))},
  };
  for (const auto& [key, value] : local) seed(key, value);

  auto round = [&](int n) {
    std::vector<SyncDay> batch;
    for (const auto& [key, value] : local) {
      std::vector<std::string> undone;
      // Undoes one of the two drinks in each of the first two rounds, so an entry is taken out of
      // a day that the round before has already edited.
      if (key == "20240304" && n < 3) undone.push_back(n == 1 ? "d1" : "d2");
      // Round and day are both part of the id, so each day gains 100 in each round.
      batch.push_back(sync_day(key, {sync_entry(100, "r" + std::to_string(n) + "-" + key)}, undone));
    }
    auto answer = run(batch);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["rejectedDays"], 0) << "round " << n;
    const Json all = history()->snapshot();
    EXPECT_EQ(history_file_text(), to_compact_json(all)) << "round " << n;
    EXPECT_TRUE(validate_drink_history(all.get_ref<const Json::object_t&>()).has_value()) << "round " << n;
    // The batch names each seeded day, so after a round all of them have been merged and carry a
    // legacyTotal that can be read here.
    for (const auto& [key, value] : all.items()) {
      std::uint64_t sum = 0;
      for (const auto& e : value["entries"]) sum += e["amount"].get<std::uint64_t>();
      EXPECT_EQ(value["total"].get<std::uint64_t>(), value["legacyTotal"].get<std::uint64_t>() + sum)
          << "round " << n << " " << key;
    }
  };
  round(1);
  round(2);
  const LocalDateTime at{2024, 3, 1, 12, 0, 0, 0, 5, kOffset};
  // Changes 20240301 outside the merge. In round 3 this day must be worked on from its new
  // content; using what round 2 knew of it would lose the drink of 250 or spoil the text.
  ASSERT_TRUE(record_drink_entry(*stores_, 250, "manual:late", "water", at).has_value());
  round(3);

  // Most totals are the seeded total plus three drinks of 100. 20240304 loses 200 and 150 first:
  // 350 - 350 + 300 = 300. In 20240305 the entry "e1" is also listed as undone, so it leaves the
  // entries, but its 200 stays in the total as legacy amount: 200 + 100 + 300 = 600.
  const std::map<std::string, std::uint64_t> expected = {
      {"20240301", 200 + 250 + 300}, {"20240302", 500}, {"20240303", 500}, {"20240304", 300},
      {"20240305", 200 + 100 + 300}, {"20240306", 800}, {"20240307", 800}, {"20240308", 500}};
  for (const auto& [key, total] : expected) EXPECT_EQ(day(key)["total"], total) << key << ": " << day(key);
  EXPECT_EQ(day("20240302")["device"], "desk");
  EXPECT_EQ(day("20240303")["note"], (Json{{"x", 1}}));
  EXPECT_EQ(day("20240304")["revokedRequestIds"], Json::array({"d1", "d2"}));
  EXPECT_EQ(day("20240305")["entries"].size(), 4u) << "the entry under an undone id is out";
  EXPECT_EQ(day("20240308")["entries"][0]["requestId"], quoted_id);
  EXPECT_FALSE(history()->has_unsaved_changes());
}

// Merges land anywhere in the kept text of the history: at its end, at its start, in its middle
// between days that stay, spanning days that stay, beyond both ends, and older days after newer
// ones. After each the file is byte for byte the compact text of the history, and the next merge
// goes on from that text.
TEST_F(SyncMergeCommandTest, MergesAnywhereInTheHistoryKeepItsTextExact) {
  // Seeds the 15 even days from 10 to 38, which leaves each odd day between them as a gap for a
  // merge to fill.
  for (int n = 10; n < 40; n += 2)
    seed(nth_day_key(n), day_object(200, 1500, Json::array({entry(200, "l" + std::to_string(n))})));
  const std::vector<std::pair<std::string, std::vector<int>>> merges = {
      {"the last days", {36, 38}},
      {"the first days", {10, 12}},
      {"a new day between two that stay", {21}},
      {"days that stay in between", {14, 17, 20, 24}},
      {"beyond the last day", {39, 45}},
      {"before the first day", {2, 5}},
      {"older days after newer ones", {30, 32}},
      {"older still", {26, 28}},
      {"one day twice as large", {26}},
  };
  // Counts on across all merges, so no id is sent twice and each entry is really added.
  int drink = 0;
  for (const auto& [what, at] : merges) {
    std::vector<SyncDay> batch;
    for (const int n : at) {
      std::vector<SyncEntry> entries;
      for (int i = 0; i < (what == "one day twice as large" ? 40 : 1); ++i)
        entries.push_back(sync_entry(100, "r" + std::to_string(drink++)));
      batch.push_back(sync_day(nth_day_key(n), std::move(entries)));
    }
    auto answer = run(std::move(batch));
    ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error();
    EXPECT_EQ((*answer)["changedDays"], at.size()) << what;
    EXPECT_EQ(history_file_text(), to_compact_json(history()->snapshot())) << what;
    EXPECT_FALSE(history()->has_unsaved_changes()) << what;
  }
  // The 15 seeded days plus the six that the merges create: 21, 17, 39, 45, 2 and 5. The other
  // days named in the list existed already.
  EXPECT_EQ(history()->snapshot().size(), 15u + 6u);
  // One seeded drink, one from the merge "older still" and 40 from the last merge.
  EXPECT_EQ(day(nth_day_key(26))["entries"].size(), 1u + 1u + 40u);
}

TEST_F(SyncMergeCommandTest, AMissingFileWithAnEmptyCacheIsCreated) {
  // There is nothing in the cache that the missing file could contradict, so this counts as a
  // first write and not as a change made by someone else.
  auto answer = run({sync_day("20240301", {sync_entry(100, "a")})});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(history_on_disk()["20240301"]["total"], 100);
}

// The child's exit code carries the result: 0 only if the merge, the export of local days, the
// cloud export and the cloud restore all answer with the expected text. It leaves through _Exit,
// which runs no exit handlers or static destructors while the lock is poisoned. Even an empty
// batch must report the lock instead of answering that nothing changed.
TEST_F(SyncMergeCommandTest, EveryCommandAnswersAPoisonedHistoryLockWithTheStoreUnavailableText) {
  // Poisoning lasts for the process, so it happens in a child of its own.
  EXPECT_EXIT(
      {
        DRINK_HISTORY_LOCK.poison();
        const std::string expected = err("err.store_unavailable");
        const bool all = run({}).error() == expected && sync_export_local_days(*stores_).error() == expected &&
                         export_cloud_snapshot(*stores_, clock_).error() == expected &&
                         restore_cloud_snapshot(*stores_, clock_, parsed(R"({"format":"zavo-cloud-backup","version":1,
                             "exportedAt":"2024-03-01T10:00:00+08:00"})"))
                                 .error() == expected;
        std::_Exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zavo
