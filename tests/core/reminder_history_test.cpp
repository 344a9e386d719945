/*
 * Checks how the JSON of a closed session is read and added to the totals of its day in a store
 * file. Two tables fix which JSON shapes the readers accept. The other tests hand payloads to
 * ReminderHistory, which reads the day's totals, raises them and saves them, and then compare the
 * store in memory with the file on disk. A closing that cannot be read or saved must leave the day
 * as it was and be reported on stderr.
 */
#include "core/reminders/reminder_history.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/app/store_files.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

class ReminderHistoryTest : public testing_support::DrinkFixture {
 public:
  // Gives the store that the history under test works on too: a value set here without a save is
  // counted by the next closing.
  std::shared_ptr<Store> store() { return *stores_->open(kReminderHistoryStoreFile, StoreOptions::manual()); }
  // Reads the file itself instead of the store's memory, so a change that was never saved shows up
  // as a mismatch. Text that does not parse gives null.
  Json on_disk() {
    auto parsed = parse_json(testing_support::slurp(data_ / std::string(kReminderHistoryStoreFile)));
    return parsed ? *parsed : Json();
  }
  static std::string payload(const std::string& day, const std::string& outcome, std::uint64_t seconds) {
    return Json{{"day", day}, {"outcome", outcome}, {"displaySeconds", seconds}}.dump();
  }
  // The whole object is compared, so a missing or an extra key in the stored day fails the check.
  // The arguments share one type; keep the order completed, confirmed, skipped, timedOut, seconds.
  static Json summary(std::uint64_t completed, std::uint64_t confirmed, std::uint64_t skipped, std::uint64_t timed_out,
                      std::uint64_t seconds) {
    return Json{{"completed", completed},
                {"confirmed", confirmed},
                {"skipped", skipped},
                {"timedOut", timed_out},
                {"displaySeconds", seconds}};
  }
};

TEST_F(ReminderHistoryTest, DaySummaryReader) {
  struct Case {
    const char* text;
    // nullopt means the reader has to refuse the text.
    std::optional<DaySummary> expected;
  };
  // Missing fields count as 0 and unknown keys are ignored. An array fills the fields in order, so
  // [4,1,2] is completed 4, confirmed 1, skipped 2, and a sixth element is refused. Values must be
  // non-negative integers: the largest 64-bit unsigned number passes, while 3.0 is refused
  // although it is whole.
  const Case cases[] = {
      {R"({})", DaySummary{}},
      {R"({"completed":2})", DaySummary{2, 0, 0, 0, 0}},
      {R"({"completed":3,"confirmed":1,"skipped":1,"timedOut":1,"displaySeconds":40,"extra":"x"})",
       DaySummary{3, 1, 1, 1, 40}},
      {R"({"completed":18446744073709551615})", DaySummary{18446744073709551615ULL, 0, 0, 0, 0}},
      {R"([4,1,2])", DaySummary{4, 1, 2, 0, 0}},
      {R"([])", DaySummary{}},
      {R"([1,1,0,0,5,6])", std::nullopt},
      {R"({"confirmed":-1})", std::nullopt},
      {R"({"confirmed":1.5})", std::nullopt},
      {R"({"confirmed":3.0})", std::nullopt},
      {R"({"confirmed":"2"})", std::nullopt},
      {R"({"confirmed":null})", std::nullopt},
      {R"({"confirmed":true})", std::nullopt},
      {R"([1,"2"])", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(7)", std::nullopt},
      {R"("7")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_day_summary(*parse_json(c.text));
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
  // The error text names the type that was expected.
  EXPECT_NE(read_day_summary(Json(7)).error().find("struct DaySummary"), std::string::npos);
}

TEST_F(ReminderHistoryTest, ClosedSessionReader) {
  struct Case {
    std::string text;
    std::optional<ClosedSession> expected;
  };
  // All three fields are required here, unlike in a day summary, so a two-element array is
  // refused. The outcome may be a plain name or an object such as {"timedOut":null}. An empty day,
  // unknown keys and surrounding white space are accepted; a repeated key or text after the object
  // is not.
  const Case cases[] = {
      {R"({"day":"20250315","outcome":"skipped","displaySeconds":12})",
       ClosedSession{"20250315", Outcome::Skipped, 12}},
      {R"({"displaySeconds":45,"outcome":{"timedOut":null},"day":"","more":[1]})",
       ClosedSession{"", Outcome::TimedOut, 45}},
      {R"(["20250315","confirmed",3])", ClosedSession{"20250315", Outcome::Confirmed, 3}},
      {"  {\"day\":\"d\",\"outcome\":\"skipped\",\"displaySeconds\":0}\n ", ClosedSession{"d", Outcome::Skipped, 0}},
      {R"({"day":"d","outcome":"skipped","displaySeconds":1} x)", std::nullopt},
      {R"(not json)", std::nullopt},
      {R"({"outcome":"skipped","displaySeconds":1})", std::nullopt},
      {R"({"day":"d","displaySeconds":1})", std::nullopt},
      {R"({"day":"d","outcome":"skipped"})", std::nullopt},
      {R"({"day":"d","outcome":"skipped","displaySeconds":-1})", std::nullopt},
      {R"({"day":"d","outcome":"skipped","displaySeconds":1.5})", std::nullopt},
      {R"({"day":"d","outcome":"drank","displaySeconds":1})", std::nullopt},
      {R"({"day":7,"outcome":"skipped","displaySeconds":1})", std::nullopt},
      {R"({"day":"a","day":"b","outcome":"skipped","displaySeconds":1})", std::nullopt},
      {R"(["d","skipped"])", std::nullopt},
      {R"("d")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = parse_closed_session(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read.has_value()) << c.text;
    }
  }
  EXPECT_NE(parse_closed_session("[]").error().find("struct ClosedSession"), std::string::npos);
}

TEST_F(ReminderHistoryTest, ClosingsAreAddedToTheirDay) {
  ReminderHistory history(*stores_);
  history.on_reminder_session_closed(payload("20250315", "skipped", 12));
  EXPECT_EQ(on_disk()["20250315"], summary(1, 0, 1, 0, 12));
  history.on_reminder_session_closed(payload("20250315", "timedOut", 45));
  history.on_reminder_session_closed(payload("20250315", "confirmed", 0));
  // 12 + 30 + 0 = 42 seconds over three closings, one for each outcome.
  EXPECT_EQ(on_disk()["20250315"], summary(3, 1, 1, 1, 42)) << "45 adds 30; 0 still counts";

  // A partial stored day reads as zeros elsewhere and is written back whole, without extra keys.
  ASSERT_TRUE(store()->set("20250101", Json{{"completed", 2}, {"note", "x"}}).has_value());
  history.on_reminder_session_closed(payload("20250101", "confirmed", 5));
  // completed goes from 2 to 3 while the absent fields start at 0, so completed need not equal the
  // sum of the three outcomes.
  EXPECT_EQ(on_disk()["20250101"], summary(3, 1, 0, 0, 5));

  // An empty day is used as a key like any other.
  history.on_reminder_session_closed(payload("", "skipped", 1));
  EXPECT_EQ(on_disk()[""], summary(1, 0, 1, 0, 1));
}

TEST_F(ReminderHistoryTest, RefusedInputChangesNothing) {
  ReminderHistory history(*stores_);
  // Each value holds one field that read_day_summary() refuses, so the closing cannot be added to
  // it.
  for (const Json& bad :
       {Json{{"confirmed", -1}}, Json{{"confirmed", 1.5}}, Json{{"confirmed", "2"}}, Json{{"confirmed", nullptr}}}) {
    ASSERT_TRUE(store()->set("20250315", bad).has_value());
    // Saved first so that the file holds the bad value too; the last check of the loop can then
    // show that it was not overwritten.
    ASSERT_TRUE(store()->save().has_value());
    testing::internal::CaptureStderr();
    history.on_reminder_session_closed(payload("20250315", "skipped", 3));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("saving the reminder statistics failed: "), std::string::npos) << bad.dump();
    EXPECT_EQ(store()->get("20250315"), bad);
    EXPECT_EQ(on_disk()["20250315"], bad);
  }
  // The first payload has a day but no outcome or seconds, the second is not JSON; neither may
  // create a day.
  testing::internal::CaptureStderr();
  history.on_reminder_session_closed("{\"day\":\"20250316\"}");
  history.on_reminder_session_closed("nonsense");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("saving the reminder statistics failed"), std::string::npos);
  EXPECT_FALSE(store()->has("20250316"));
}

TEST_F(ReminderHistoryTest, FailedSaveRollsBackMemory) {
  ReminderHistory history(*stores_);
  // Stores a good day before saving is made to fail, so there are earlier totals to go back to.
  history.on_reminder_session_closed(payload("20250315", "skipped", 3));
  break_data_folder();
  testing::internal::CaptureStderr();
  history.on_reminder_session_closed(payload("20250315", "confirmed", 3));
  history.on_reminder_session_closed(payload("20250316", "confirmed", 3));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("saving the reminder statistics failed"), std::string::npos);
  mend_data_folder();
  // Memory is checked here, not the file: an increment left behind in memory would be written out
  // by the next save that works.
  EXPECT_EQ(store()->get("20250315"), summary(1, 0, 1, 0, 3)) << "the day as before the event";
  EXPECT_FALSE(store()->has("20250316")) << "a day that did not exist is removed again";
  history.on_reminder_session_closed(payload("20250316", "confirmed", 3));
  EXPECT_EQ(on_disk()["20250316"], summary(1, 1, 0, 0, 3));
}

TEST_F(ReminderHistoryTest, ConcurrentClosingsLoseNoCounts) {
  // All threads add to the same day, so reading the totals, raising them and storing them has to
  // act as one step; two threads starting from the same totals would lose a closing.
  ReminderHistory history(*stores_);
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&history, t] {
      const char* outcomes[] = {"confirmed", "skipped", "timedOut"};
      for (int i = 0; i < kEach; ++i) history.on_reminder_session_closed(payload("20250315", outcomes[t % 3], 2));
    });
  }
  for (auto& thread : threads) thread.join();
  // t % 3 gives each outcome two of the six threads, so 2 * 15 = 30 closings each, 90 in all and
  // 180 seconds.
  constexpr std::uint64_t kPer = 2 * kEach;
  EXPECT_EQ(on_disk()["20250315"], summary(kThreads * kEach, kPer, kPer, kPer, 2 * kThreads * kEach));
}

}  // namespace
}  // namespace zavo
