/*
 * Checks how the goal and today's total are read from loosely typed stored values, how the history
 * store has to be opened, and what text is written. Unusable values are not reported as errors:
 * the goal falls back to its default and the total to 0. Opening with automatic saving is refused,
 * so that a change reaches the file through an explicit save. The last tests fix the order of the
 * written fields and compare the size of the file with the read limit.
 */
#include <gtest/gtest.h>

#include "core/drinks/drink_store.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// The number has to fit 64 unsigned bits: 18446744073709551615 is 2^64 - 1 and is taken, one more
// gives the default. One leading plus sign is allowed, a space or a second plus is not. 1800.0 is
// parsed as a floating-point number and so is no whole number here.
TEST(DrinkStoreGoal, GoldIsADecimalTextOrAWholeNumberElseTheSettingsDefault) {
  struct Case {
    const char* alert_json;  // nullptr: no "alert" key
    std::uint64_t goal;
  };
  const Case cases[] = {
      {nullptr, kDefaultGoalMl},
      {R"({})", kDefaultGoalMl},
      {R"("1800")", kDefaultGoalMl},  // alert that is no object
      {R"({"gold": "0"})", kDefaultGoalMl},
      {R"({"gold": ""})", kDefaultGoalMl},
      {R"({"gold": "-5"})", kDefaultGoalMl},
      {R"({"gold": " 1800"})", kDefaultGoalMl},
      {R"({"gold": "1800.5"})", kDefaultGoalMl},
      {R"({"gold": "++1800"})", kDefaultGoalMl},
      {R"({"gold": "18446744073709551616"})", kDefaultGoalMl},
      {R"({"gold": 0})", kDefaultGoalMl},
      {R"({"gold": -5})", kDefaultGoalMl},
      {R"({"gold": 1800.0})", kDefaultGoalMl},
      {R"({"gold": true})", kDefaultGoalMl},
      {R"({"gold": null})", kDefaultGoalMl},
      {R"({"gold": "+1800"})", 1800},
      {R"({"gold": "1800"})", 1800},
      {R"({"gold": 1800})", 1800},
      {R"({"gold": "18446744073709551615"})", 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    if (!c.alert_json) {
      EXPECT_EQ(daily_goal_from_alert(nullptr), c.goal);
      continue;
    }
    const Json alert = *parse_json(c.alert_json);
    EXPECT_EQ(daily_goal_from_alert(&alert), c.goal) << c.alert_json;
  }
}

class DrinkStore : public DrinkFixture {};

TEST_F(DrinkStore, ReadsTheGoalFromTheConfigStore) {
  // Nothing has set a goal yet; unlike DrinkRecord, this fixture adds no setup of its own.
  EXPECT_EQ(read_daily_goal(*stores_), 1500u) << "the settings' own default";
  set_goal("+2500");
  EXPECT_EQ(read_daily_goal(*stores_), 2500u);
}

TEST_F(DrinkStore, TodayTotalTakesABareNumberOrARecordTotal) {
  set_goal("1500");
  struct Case {
    const char* value_json;  // nullptr: no record today
    std::uint64_t total;
  };
  // Reading does not look at the version, so a record with schemaVersion 7 still gives its 900,
  // although recording onto an unknown version is refused.
  const Case cases[] = {
      {nullptr, 0},
      {"750", 750},
      {R"({"total": 900, "entries": [], "schemaVersion": 7})", 900},
      {R"({"total": "900"})", 0},
      {R"({"total": -1})", 0},
      {"750.0", 0},
      {R"("750")", 0},
  };
  for (const auto& c : cases) {
    // Clears the value of the row before, so that a row with nullptr really finds no day.
    history()->remove("20250315");
    if (c.value_json) history()->set("20250315", *parse_json(c.value_json));
    EXPECT_EQ(read_today_total(*stores_, clock_), (std::pair<std::uint64_t, std::uint64_t>{c.total, 1500}))
        << (c.value_json ? c.value_json : "none");
  }
  // Another day's value is not today's.
  history()->remove("20250315");
  history()->set("20250314", 400);
  EXPECT_EQ(read_today_total(*stores_, clock_).first, 0u);
}

TEST_F(DrinkStore, TheHistoryIsOpenedWithoutAutomaticSaving) {
  EXPECT_FALSE(history()->options().auto_save.has_value());
  // A change stays in memory until someone saves explicitly.
  history()->set("20250315", 100);
  // Virtual time passes without waiting and would let a timed save run if one were set up.
  executor_.advance(std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(history_file()));
}

TEST(DrinkStoreInit, RefusesAHistoryAlreadyOpenedWithAutomaticSaving) {
  std::string pattern = (fs::temp_directory_path() / "zavo-drinks-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so pattern holds the real folder
  // name from here on.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  VirtualClock clock;
  VirtualExecutor executor(clock);
  {
    // The inner block ends the registry's life before its folder is deleted.
    StoreRegistry stores(fs::path(pattern) / "data", executor, clock);
    // Opened first and without options, the store has automatic saving on, which init must refuse
    // instead of silently taking over.
    ASSERT_TRUE(stores.open(kDrinkHistoryStoreFile).has_value());
    auto init = init_drink_history_store(stores);
    ASSERT_FALSE(init.has_value());
    EXPECT_NE(init.error().find("automatic saving"), std::string::npos);
  }
  fs::remove_all(pattern);
}

TEST(DrinkStoreWire, ResultsKeepTheirFieldOrderAndThePayloadIsByteOrdered) {
  // The values stand in the order of the wire fields: date, total, goal, added, goalReached,
  // nextAt.
  const DrinkRecordResult result{"20250315", 1600, 1500, true, true, 0};
  EXPECT_EQ(serialize_drink_record_result(result),
            R"({"date":"20250315","total":1600,"goal":1500,"added":true,"goalReached":true,"nextAt":0})");
  EXPECT_EQ(to_compact_json(drink_recorded_payload(result)),
            R"({"added":true,"date":"20250315","goal":1500,"goalReached":true,"nextAt":0,"total":1600})");
  EXPECT_EQ(serialize_undo_result(UndoResult{300, false}), R"({"total":300,"undone":false})");
}

TEST(DrinkStoreWire, DayRecordsAndEntriesAreWrittenWithSortedKeys) {
  DayRecord record;
  record.entries.push_back(DrinkEntry{200, "manual:a", "2025-03-15T10:00:00+08:00", DrinkType::BubbleTea, -480});
  record.goal = 1500;
  record.legacy_total = 100;
  record.revoked_request_ids = std::vector<std::string>{"manual:b"};
  record.total = 300;
  // The schema version appears in the text although the test never sets it. The total of 300 is
  // the drink of 200 plus the legacy 100.
  EXPECT_EQ(to_compact_json(to_json(record)),
            R"({"entries":[{"amount":200,"requestId":"manual:a","timestamp":"2025-03-15T10:00:00+08:00",)"
            R"("type":"bubble_tea","tzOffset":-480}],"goal":1500,"legacyTotal":100,)"
            R"("revokedRequestIds":["manual:b"],"schemaVersion":1,"total":300})");
  EXPECT_EQ(drink_type_from_word("soy_milk"), DrinkType::SoyMilk);
  EXPECT_EQ(drink_type_from_word("Water"), std::nullopt);
  for (auto word : kDrinkTypeWords) EXPECT_EQ(drink_type_word(*drink_type_from_word(word)), word);
}

TEST_F(DrinkStore, TheReadLimitHoldsTheWholeBoundAsTheStoreWritesItWithRoomForOwnDrinks) {
  // The day that grows most when the store indents it: undone ids of two characters (one would
  // allow too few), each `"AB",` taking a line of 12 bytes; a drink grows less (about 1.7 times).
  Json entries = Json::array();
  Json revoked = Json::array();
  const auto two_chars = [](int i) {
    // The characters run from A to z, 58 in all, so two of them give 3,364 different ids, enough
    // for the 3,300 used. For example, 59 gives BB.
    return std::string{static_cast<char>('A' + i / 58), static_cast<char>('A' + i % 58)};
  };
  Json entry = *parse_json(R"({"amount":1,"timestamp":"2000-01-01T00:00:00Z","type":"tea"})");
  entry["requestId"] = two_chars(0);
  entries.push_back(std::move(entry));
  // Starts at 1 because the drink already has id 0, and one id must not be both recorded and
  // undone.
  for (int i = 1; i < 3300; ++i) revoked.push_back(two_chars(i));
  Json day = Json::object();
  day["entries"] = std::move(entries);
  day["goal"] = 1;
  day["revokedRequestIds"] = std::move(revoked);
  day["schemaVersion"] = 1;
  day["total"] = 1;
  Json whole = Json::object();
  whole["20000101"] = day;
  ASSERT_TRUE(history()->set("20000101", day).has_value());
  ASSERT_TRUE(history()->save().has_value());
  const auto written = fs::file_size(history_file());
  const auto compact = to_compact_json(whole).size();
  // Every byte of the bound's compact text takes at most this many in the file.
  const auto growth = (kHistoryReadLimitBytes - kHistoryOwnDrinksRoomBytes) / kEarlierHistoryTextBytes;
  EXPECT_LE(written, growth * compact) << written << " bytes written for " << compact << " compact";
  // The file is the compact text itself, whatever the day's shape.
  EXPECT_EQ(written, compact);
}

}  // namespace
}  // namespace zavo
