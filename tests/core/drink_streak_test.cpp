/*
 * Checks the streak summary built from stored drink days, its milestones, and the make-up cards
 * that fill a missed day. The fixture seeds days by their distance from a fixed today, in the same
 * stores that get_streak, ack_streak and ack_makeup reach through the registry, so what one call
 * changes shows up in the next summary. Today is 2025-03-15 and the goal 1000 until a test changes
 * them.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/drinks/drink_streak.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;
using std::chrono::days;

// Today is 2025-03-15 (local, +08:00).
constexpr CalendarDay kToday{std::chrono::year{2025} / 3 / 15};

// Turns a distance from today into the eight-digit history key: offset 1 gives "20250314". The
// subtraction runs over real days, so offset 20 crosses into February and gives "20250223"; a
// negative offset is a later day.
std::string key_of(int offset) {
  const std::chrono::year_month_day ymd{kToday - days{offset}};
  return day_key(LocalDate{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                           static_cast<int>(static_cast<unsigned>(ymd.day()))});
}
std::string date_of(int offset) { return format_streak_date(kToday - days{offset}); }

class Streak : public DrinkFixture {
 public:
  // The goal the days below are made for.
  void SetUp() override {
    // The base step creates the registry that set_goal writes through, so it has to come first.
    DrinkFixture::SetUp();
    set_goal("1000");
  }
  // Days by offset before today (0 = today) with their stored values.
  void history_days(const std::map<int, Json>& values) {
    for (const auto& [offset, value] : values) ASSERT_TRUE(history()->set(key_of(offset), value).has_value());
  }
  // Completed days at the given offsets (a record reaching the goal of 1000).
  void done(std::initializer_list<int> offsets) {
    for (int offset : offsets) {
      ASSERT_TRUE(history()
                      ->set(key_of(offset),
                            Json{{"total", 1000}, {"goal", 1000}, {"schemaVersion", 1}, {"entries", Json::array()}})
                      .has_value());
    }
  }
  // Writes a bare number, the older record form. The day counts as missed only while total is
  // below the goal in force.
  void missed(int offset, std::uint64_t total) { ASSERT_TRUE(history()->set(key_of(offset), total).has_value()); }
  std::shared_ptr<Store> streak_store() { return *stores_->open(kStreakStoreFile); }
  OrderedJson streak() {
    auto answer = get_streak(*stores_, clock_);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(OrderedJson());
  }
};

TEST_F(Streak, ScenarioTable) {
  struct Candidate {
    int offset;
    std::uint64_t total;
    std::uint32_t resulting;
  };
  struct Case {
    const char* name;
    std::function<void(Streak&)> arrange;
    std::uint32_t current;
    std::uint32_t best;
    bool today_completed;
    std::vector<Candidate> candidates;
  };
  // A day counts once its total reaches 1000. An unfinished today does not break the run, which is
  // then counted back from yesterday: offsets 1 to 5 give 5, and with today done 6.
  const std::vector<Case> cases = {
      {"empty history", [](Streak&) {}, 0, 0, false, {}},
      {"five days before an unfinished today",
       [](Streak& s) {
         s.done({1, 2, 3, 4, 5});
       },
       5,
       5,
       false,
       {}},
      {"today done too",
       [](Streak& s) {
         s.done({0, 1, 2, 3, 4, 5});
       },
       6,
       6,
       true,
       {}},
      {"yesterday missed",
       [](Streak& s) {
         // Yesterday at 300 puts the current run at 0, while offsets 2 to 6 remain the best with
         // 5. Filling yesterday joins it to them, hence 1 + 5 = 6.
         s.missed(1, 300);
         s.done({2, 3, 4, 5, 6});
       },
       0,
       5,
       false,
       {{1, 300, 6}}},
      {"the day before yesterday missed",
       [](Streak& s) {
         // The gap at offset 2 splits 1 from 3 to 10, so current is 1 and best 8. Filling it gives
         // 1 + 1 + 8 = 10.
         s.done({1, 3, 4, 5, 6, 7, 8, 9, 10});
       },
       1,
       8,
       false,
       {{2, 0, 10}}},
      {"two missed days save nothing",
       [](Streak& s) {
         // Filling either day alone leaves the other as a gap before the older run of 4, so
         // nothing is offered.
         s.missed(1, 0);
         s.missed(2, 900);
         s.done({3, 4, 5, 6});
       },
       0,
       4,
       false,
       {}},
      {"a legacy bare total counts",
       [](Streak& s) {
         s.history_days({{0, Json(1000)}, {1, Json(1200)}});
       },
       2,
       2,
       true,
       {}},
      {"unreadable keys and totals are skipped",
       [](Streak& s) {
         s.done({1});
         // A float, a text, a negative number and an object with a text total do not count. The
         // empty candidate list shows that they are not taken as recorded days either.
         s.history_days({{2, Json(1500.0)}, {3, Json("1500")}, {4, Json(-5)}, {5, Json{{"total", "1500"}}}});
         ASSERT_TRUE(s.history()->set("2025-03-14", 5000).has_value());
         ASSERT_TRUE(s.history()->set("not a date", 5000).has_value());
         ASSERT_TRUE(s.history()->set("20250230", 5000).has_value());
       },
       1,
       1,
       false,
       {}},
      {"an older run is the best",
       [](Streak& s) {
         s.done({0, 1, 20, 21, 22, 23});
       },
       2,
       4,
       true,
       {{2, 0, 3}}},
      {"the earliest recorded day bounds the candidates",
       [](Streak& s) {
         // Today's record of 0 is the earliest one, so offset 3 lies before the records and is not
         // offered. The made-up days still count and give 2.
         s.missed(0, 0);
         ASSERT_TRUE(s.streak_store()->set("makeups", Json::array({date_of(1), date_of(2)})).has_value());
       },
       2,
       2,
       false,
       {}},
      {"without any record there is no bound",
       [](Streak& s) {
         // With the history empty no day is too early, so offset 3 is offered and would make 3.
         ASSERT_TRUE(s.streak_store()->set("makeups", Json::array({date_of(1), date_of(2)})).has_value());
       },
       2,
       2,
       false,
       {{3, 0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the days and make-ups of the case before have to go, or they
    // would add to this run.
    for (const auto& key : history()->keys()) history()->remove(key);
    streak_store()->remove("makeups");
    c.arrange(*this);
    const OrderedJson summary = streak();
    EXPECT_EQ(summary["current"], c.current);
    EXPECT_EQ(summary["best"], c.best);
    EXPECT_EQ(summary["todayCompleted"], c.today_completed);
    OrderedJson candidates = OrderedJson::array();
    for (const auto& candidate : c.candidates) {
      candidates.push_back(OrderedJson{{"date", date_of(candidate.offset)},
                                       {"total", candidate.total},
                                       {"missing", 1000 - candidate.total},
                                       {"resultingCurrent", candidate.resulting}});
    }
    EXPECT_EQ(summary["candidates"], candidates);
  }
}

TEST_F(Streak, EmptyHistoryAnswersTheWholeSummaryInOrder) {
  EXPECT_EQ(
      streak().dump(),
      R"({"current":0,"best":0,"todayCompleted":false,"milestone":0,"cardsLeft":1,"makeups":[],"candidates":[]})");
}

TEST_F(Streak, DaysAreJudgedAgainstTheCurrentGoal) {
  set_goal("2000");
  // The goal saved with a day is ignored: 2000 of a stored 3000 counts under the current goal of
  // 2000, while 1500 of a stored 1000 does not and lacks 2000 - 1500 = 500.
  history_days({{1, Json{{"total", 2000}, {"goal", 3000}}}, {2, Json{{"total", 1500}, {"goal", 1000}}}});
  auto summary = streak();
  EXPECT_EQ(summary["current"], 1);
  ASSERT_EQ(summary["candidates"].size(), 1u);
  EXPECT_EQ(summary["candidates"][0]["date"], date_of(2));
  EXPECT_EQ(summary["candidates"][0]["missing"], 500);
  set_goal("1500");
  EXPECT_EQ(streak()["current"], 2);
}

TEST_F(Streak, MilestonesUntilCelebrated) {
  struct Case {
    int streak_days;
    std::uint32_t celebrated;
    std::uint32_t milestone;
  };
  // The milestone is the highest of 7, 30 and 100 that the streak has reached, or 0 once the
  // celebrated value is at least that high. So 35 days with 0 celebrated give 30, not 7, and 99
  // celebrated still leaves 100 due.
  const Case cases[] = {{6, 0, 0},   {7, 0, 7},      {7, 7, 0},     {29, 7, 0},    {35, 0, 30},
                        {45, 30, 0}, {120, 30, 100}, {120, 100, 0}, {100, 99, 100}};
  for (const auto& c : cases) {
    for (const auto& key : history()->keys()) history()->remove(key);
    for (int i = 1; i <= c.streak_days; ++i) done({i});
    // ack_streak keeps the higher value, so it must go back to 0 first. Otherwise the 100 of the
    // case before would hide the milestone of the last one.
    ASSERT_TRUE(ack_streak(*stores_, 0).has_value());
    ASSERT_TRUE(ack_streak(*stores_, c.celebrated).has_value());
    EXPECT_EQ(streak()["milestone"], c.milestone) << c.streak_days << "/" << c.celebrated;
  }
}

TEST_F(Streak, AckStreakOnlyRaisesExceptForZero) {
  for (int i = 1; i <= 35; ++i) done({i});
  ASSERT_TRUE(ack_streak(*stores_, 30).has_value());
  auto answer = ack_streak(*stores_, 7);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(read_celebrated(*stores_), 30u);
  EXPECT_EQ(streak()["milestone"], 0);
  ASSERT_TRUE(ack_streak(*stores_, 0).has_value());
  EXPECT_EQ(read_celebrated(*stores_), 0u);
  EXPECT_EQ(streak()["milestone"], 30);
  // Saved explicitly.
  EXPECT_EQ(parse_json(slurp(data_ / std::string(kStreakStoreFile))).value()["celebrated"], 0);
}

TEST_F(Streak, StoredValuesAreReadLeniently) {
  struct Case {
    Json celebrated;
    std::uint32_t read;
  };
  // A whole number from 0 to 4294967295 is kept; one more than that, a negative, a fraction or a
  // text reads as 0 instead of wrapping or failing.
  const Case cases[] = {
      {Json(-1), 0}, {Json(1.5), 0}, {Json("7"), 0}, {Json(4294967296ull), 0}, {Json(4294967295ull), 4294967295u},
      {Json(7), 7}};
  for (const auto& c : cases) {
    ASSERT_TRUE(streak_store()->set("celebrated", c.celebrated).has_value());
    EXPECT_EQ(read_celebrated(*stores_), c.read) << c.celebrated.dump();
  }
  // Two dates survive: the doubled 2025-03-10 counts once, and the result comes out sorted. The
  // bare number, the slashes and February 30 are dropped without spoiling the rest.
  ASSERT_TRUE(streak_store()
                  ->set("makeups", *parse_json(R"(["2025-03-10", 20250311, "2025/03/12", "2025-03-10",
                                                          "2025-02-30", "2025-03-01"])"))
                  .has_value());
  EXPECT_EQ(streak()["makeups"], OrderedJson::array({"2025-03-01", "2025-03-10"}));
  ASSERT_TRUE(streak_store()->set("makeups", "2025-03-10").has_value());
  EXPECT_EQ(streak()["makeups"], OrderedJson::array());
}

class StreakMakeup : public Streak {};

TEST_F(StreakMakeup, OnlyMissedDaysOfTheLastThreeAreAccepted) {
  done({3});
  struct Case {
    std::string date;
    const char* rejection;
  };
  // The window covers offsets 1 to 3, so today, tomorrow and offset 4 fall outside. The slashed
  // text names yesterday, inside the window, and is still refused for its form.
  const std::vector<Case> cases = {
      {date_of(0), "out_of_window"},     {date_of(4), "out_of_window"}, {date_of(-1), "out_of_window"},
      {"2024-02-30", "invalid_date"},    {"tomorrow", "invalid_date"},  {"2025/03/14", "invalid_date"},
      {date_of(3), "already_completed"},
  };
  for (const auto& c : cases) {
    auto answer = ack_makeup(*stores_, clock_, c.date);
    ASSERT_FALSE(answer.has_value()) << c.date;
    EXPECT_EQ(answer.error(), c.rejection) << c.date;
  }
  EXPECT_FALSE(streak_store()->has("makeups"));
}

TEST_F(StreakMakeup, OneCardAMonthAndARepeatSpendsNothing) {
  done({2, 3, 4});
  auto first = ack_makeup(*stores_, clock_, date_of(1));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["current"], 4);
  EXPECT_EQ((*first)["cardsLeft"], 0);
  EXPECT_EQ((*first)["makeups"], OrderedJson::array({date_of(1)}));
  EXPECT_EQ(parse_json(slurp(data_ / std::string(kStreakStoreFile))).value()["makeups"], Json::array({date_of(1)}));

  // The card is spent by now, yet the same date does not get no_cards_left: it is already made up.
  auto again = ack_makeup(*stores_, clock_, date_of(1));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);

  clock_.set_now(local_instant(2025, 3, 17));  // the 16th is in the window now, and it was missed
  auto second = ack_makeup(*stores_, clock_, "2025-03-16");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "no_cards_left");
}

TEST_F(StreakMakeup, TheCardCountsForTheMonthOfTheMadeUpDay) {
  clock_.set_now(local_instant(2025, 3, 2));
  // The keys are written out because key_of counts from kToday, not from the clock, which now
  // stands at March 2.
  ASSERT_TRUE(history()->set("20250226", 1000).has_value());
  ASSERT_TRUE(history()->set("20250227", 1000).has_value());
  auto february = ack_makeup(*stores_, clock_, "2025-02-28");
  ASSERT_TRUE(february.has_value()) << february.error();
  // The count left is that of March, today's month, which a make-up in February does not touch.
  EXPECT_EQ((*february)["cardsLeft"], 1);
  EXPECT_EQ((*february)["current"], 0);  // the 1st is still missed
  auto march = ack_makeup(*stores_, clock_, "2025-03-01");
  ASSERT_TRUE(march.has_value()) << march.error();
  EXPECT_EQ((*march)["cardsLeft"], 0);
  // The run is February 26, 27 and 28 and March 1.
  EXPECT_EQ((*march)["current"], 4);
  EXPECT_EQ(makeup_cards_left(MakeupSet{CalendarDay{std::chrono::year{2025} / 2 / 28}},
                              CalendarDay{std::chrono::year{2025} / 2 / 1}),
            0u);
}

// A failed save of the streak store is reported and taken back in memory, so the deferred save
// cannot write it later.
TEST_F(StreakMakeup, AFailedSaveIsTakenBack) {
  done({2, 3});
  ASSERT_TRUE(ack_streak(*stores_, 7).has_value());
  const fs::path file = data_ / std::string(kStreakStoreFile);
  const std::string file_before = slurp(file);

  break_data_folder();
  auto makeup = ack_makeup(*stores_, clock_, date_of(1));
  ASSERT_FALSE(makeup.has_value());
  EXPECT_NE(makeup.error().find("cannot"), std::string::npos) << makeup.error();
  auto celebrated = ack_streak(*stores_, 30);
  ASSERT_FALSE(celebrated.has_value());
  EXPECT_FALSE(streak_store()->has("makeups"));
  EXPECT_EQ(read_celebrated(*stores_), 7u);
  mend_data_folder();

  // The folder has to be back before time moves on: a save still pending could now succeed and
  // would show up in the file.
  executor_.advance(std::chrono::seconds(1));
  EXPECT_EQ(parse_json(slurp(file)).value(), parse_json(file_before).value());
  EXPECT_EQ(streak()["cardsLeft"], 1);
}

}  // namespace
}  // namespace zavo
