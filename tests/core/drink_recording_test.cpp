/*
 * Calls record_drink, record_drink_entry and undo_drink on a store registry and compares the
 * answer or error text, the day in memory and the history file with fixed expectations. A test
 * first arranges state by setting the goal, seeding day values and moving the virtual clock,
 * because the clock picks the day a new drink goes to. The caller's id ties the calls together: it
 * marks a repeat and, stored with manual: in front, it is what undo looks for. Later tests run
 * threads on one history, make saves fail, and poison the process-wide lock in child processes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/drinks/drink_recording.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// Refusals are compared word for word with these English texts, so a changed English translation
// has to be changed here too. ErrorTextsFollowTheCurrentLanguage covers another language by asking
// translate for the text.
constexpr const char* kInvalidRequestId = "Invalid request ID";
constexpr const char* kUnsupportedAmount = "Unsupported drink amount";
constexpr const char* kUnsupportedType = "Unsupported drink type";
constexpr const char* kUnsupportedFormat = "Unsupported record format. Nothing was changed.";
constexpr const char* kWriteUnavailable = "Your drink history is busy. Try again in a moment.";

// The two helpers take different ids: record takes the caller's id, which is stored with manual:
// in front, while undo takes the stored form. A drink recorded as b is therefore undone as
// manual:b. Tests that need another goal than 1000 set it again in their own body.
class DrinkRecord : public DrinkFixture {
 protected:
  // The goal the expected answers are written for.
  void SetUp() override {
    DrinkFixture::SetUp();
    set_goal("1000");
  }
  std::expected<OrderedJson, std::string> record(std::uint64_t amount, const std::string& id,
                                                 std::optional<std::string_view> type = std::nullopt) {
    // The local time of clock_ chooses both the day and the timestamp of a new drink, so a test
    // moves clock_ to record on another date.
    return record_drink(*stores_, clock_, amount, id, type);
  }
  std::expected<OrderedJson, std::string> undo(const std::string& date, const std::string& id) {
    return undo_drink(*stores_, date, id);
  }
};

// Several rows break more than one rule at once, and the expected text tells which check came
// first: amount 0 with a 129-character id and type Water answers with the id error. The accepted
// rows mark the edges: 128 characters for the id, 10 and 1000 for the amount.
TEST_F(DrinkRecord, ValidationRunsInOrderAndARefusalWritesNothing) {
  struct Case {
    std::uint64_t amount;
    std::string request_id;
    std::optional<std::string_view> type;
    const char* error;  // nullptr: recorded
  };
  const std::string id128(128, 'a');
  // The amounts 15 and 1010 are refused for different reasons: 15 lies within the range but is no
  // multiple of 10, while 1010 is a multiple but exceeds 1000.
  const std::vector<Case> cases = {
      // The caller's id is checked before anything else.
      {0, std::string(129, 'a'), "Water", kInvalidRequestId},
      {0, "", "Water", kInvalidRequestId},
      {0, "caf\xC3\xA9", "Water", kInvalidRequestId},
      {0, std::string("a\x80"), std::nullopt, kInvalidRequestId},
      // Then the amount, before the type.
      {0, "id-1", "Water", kUnsupportedAmount},
      {5, "id-1", std::nullopt, kUnsupportedAmount},
      {15, "id-1", std::nullopt, kUnsupportedAmount},
      {1010, "id-1", std::nullopt, kUnsupportedAmount},
      {1000000, "id-1", std::nullopt, kUnsupportedAmount},
      {20, "id-1", "Water", kUnsupportedType},
      {20, "id-1", "lemonade", kUnsupportedType},
      {20, "id-1", "water ", kUnsupportedType},
      {10, "id-a", std::nullopt, nullptr},
      {20, "id-b", "", nullptr},
      {1000, "id-c", "bubble_tea", nullptr},
      {500, id128, "tea", nullptr},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, so a refusal is compared with the history as the rows before it
    // left it.
    const auto before = history()->snapshot();
    auto answer = record(c.amount, c.request_id, c.type);
    if (c.error) {
      ASSERT_FALSE(answer.has_value()) << c.amount << " " << c.request_id;
      EXPECT_EQ(answer.error(), c.error) << c.amount << " " << c.request_id;
      EXPECT_EQ(history()->snapshot(), before);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_TRUE((*answer)["added"].get<bool>());
    }
  }
  const Json entries = day("20250315")["entries"];
  // Only the four accepted rows may have left an entry, in the order they were recorded. A wrong
  // count stops the test here, since the lines below index into the array.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["type"], "water");  // missing type
  EXPECT_EQ(entries[1]["type"], "water");  // empty type
  EXPECT_EQ(entries[2]["type"], "bubble_tea");
  EXPECT_EQ(entries[3]["requestId"], "manual:" + id128);
  // The prefix manual: adds 7 characters to the caller's 128, which stays under the 160 allowed
  // for a stored id.
  EXPECT_EQ(entries[3]["requestId"].get<std::string>().size(), 135u);
  // 10 + 20 + 1000 + 500 from the accepted rows.
  EXPECT_EQ(day("20250315")["total"], 1530);
}

// record_drink_entry takes the id in its stored form, with a limit of 160 characters where
// record_drink allows the caller 128. The same 161 characters give the type error beside Water and
// the id error beside water, which shows the order of the two checks.
TEST_F(DrinkRecord, TheStoredRequestIdIsCheckedAfterTheType) {
  const auto at = clock_.local_now();
  struct Case {
    std::string stored_id;
    const char* type;
    const char* error;
  };
  const std::vector<Case> cases = {
      {std::string(161, 'x'), "Water", kUnsupportedType},
      {std::string(161, 'x'), "water", kInvalidRequestId},
      {"", "water", kInvalidRequestId},
      {std::string(160, 'x'), "water", nullptr},
  };
  for (const auto& c : cases) {
    auto answer = record_drink_entry(*stores_, 100, c.stored_id, c.type, at);
    if (c.error) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.error);
    } else {
      EXPECT_TRUE(answer.has_value());
    }
  }
}

TEST_F(DrinkRecord, ANewDayGetsARecordAndTheFileShowsIt) {
  set_goal("1500");
  clock_.set_now(local_instant(2025, 3, 15, 8, 30, 15));
  auto answer = record(250, "6f1c", "tea");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The text is compared as a whole, so the order of the fields counts as well as their values.
  // 250 of 1500 leaves goalReached false.
  EXPECT_EQ(answer->dump(),
            R"({"date":"20250315","total":250,"goal":1500,"added":true,"goalReached":false,"nextAt":0})");

  // Exactly these keys, no "revokedRequestIds"; the entry lies under its own local date.
  const Json expected = *parse_json(
      R"({"entries":[{"amount":250,"requestId":"manual:6f1c","timestamp":"2025-03-15T08:30:15+08:00","type":"tea"}],)"
      R"("goal":1500,"schemaVersion":1,"total":250})");
  EXPECT_EQ(day("20250315"), expected);
  // The file already holds the day when record returns; the test triggers no save of its own.
  EXPECT_EQ(history_on_disk(), (Json{{"20250315", expected}}));

  // 5 ms past the second carries a three-digit fraction; the day follows the local date.
  clock_.set_now(local_instant(2025, 3, 16, 0, 0, 1, 5'000'000));
  // One second past local midnight at +08:00 is still 16:00:01 on the 15th in UTC, so a day taken
  // from UTC would put this drink under 20250315.
  ASSERT_TRUE(record(100, "second").has_value());
  EXPECT_EQ(day("20250316")["entries"][0]["timestamp"], "2025-03-16T00:00:01.005+08:00");
}

TEST_F(DrinkRecord, AnEntryIsUndoneAndTheFileShowsIt) {
  ASSERT_TRUE(record(200, "a").has_value());
  ASSERT_TRUE(record(300, "b").has_value());
  ASSERT_TRUE(record(100, "c").has_value());
  auto undone = undo("20250315", "manual:b");
  ASSERT_TRUE(undone.has_value()) << undone.error();
  // 200 + 300 + 100 makes 600, and taking back the 300 of b leaves 300.
  EXPECT_EQ(undone->dump(), R"({"total":300,"undone":true})");

  const Json on_disk = history_on_disk()["20250315"];
  EXPECT_EQ(on_disk["total"], 300);
  EXPECT_EQ(on_disk["goal"], 1000);
  // The undone id stays with the day after its entry is gone, which is how a later call can tell
  // an undone drink from an unknown one.
  EXPECT_EQ(on_disk["revokedRequestIds"], Json::array({"manual:b"}));
  ASSERT_EQ(on_disk["entries"].size(), 2u);
  EXPECT_EQ(on_disk["entries"][0]["requestId"], "manual:a");
  EXPECT_EQ(on_disk["entries"][1]["requestId"], "manual:c");
}

TEST_F(DrinkRecord, RetriesNeverCountTwiceAndUndoNeverDeductsTwice) {
  set_goal("500");
  auto first = record(400, "same");
  ASSERT_TRUE(first.has_value());

  // Same id again, even on a later day: the stored day is answered and nothing is written.
  clock_.set_now(local_instant(2025, 3, 16, 9));
  ASSERT_TRUE(record(300, "today").has_value());
  // Read after today's drink is saved, so an equal text further down shows that the repeat left
  // the file as it was, byte for byte.
  const std::string file_before = history_file_text();
  auto again = record(400, "same");
  ASSERT_TRUE(again.has_value());
  // The answer carries the date and total of the 15th, where the drink lies, although the clock
  // stands on the 16th.
  EXPECT_EQ(again->dump(),
            R"({"date":"20250315","total":400,"goal":500,"added":false,"goalReached":false,"nextAt":0})");
  EXPECT_EQ(history_file_text(), file_before);

  // Undo twice: the second answers undone false with the same total.
  auto undo1 = undo("20250315", "manual:same");
  ASSERT_TRUE(undo1.has_value());
  EXPECT_EQ(undo1->dump(), R"({"total":0,"undone":true})");
  auto undo2 = undo("20250315", "manual:same");
  ASSERT_TRUE(undo2.has_value());
  EXPECT_EQ(undo2->dump(), R"({"total":0,"undone":false})");
  // Undoing twice lists the id once. The day stays in the history with no entries left, because
  // this list is what gets the id refused below.
  EXPECT_EQ(day("20250315")["revokedRequestIds"], Json::array({"manual:same"}));

  // An undone id is refused for recording, from any day.
  auto revived = record(400, "same");
  ASSERT_FALSE(revived.has_value());
  EXPECT_EQ(revived.error(), "This drink was already undone. Log it again instead.");
  // The refused call must not have added its 400 to today, which still holds the 300 recorded
  // above.
  EXPECT_EQ(day("20250316")["total"], 300);
}

// Days written by other writers (backup import, sync merge) between two recordings count at once.
TEST_F(DrinkRecord, RepeatsSeeChangesMadeByOtherWriters) {
  // This recording searches the history before the seeds below exist, so an answer built on what
  // was known at this moment would miss them.
  ASSERT_TRUE(record(100, "first").has_value());
  seed("20250301",
       *parse_json(R"({"schemaVersion":1,"total":300,"entries":[{"amount":300,"requestId":"manual:merged"}],)"
                   R"("revokedRequestIds":["manual:gone"]})"));
  auto merged = record(300, "merged");
  ASSERT_TRUE(merged.has_value());
  // The seeded day holds no goal of its own, so the answer falls back to the current one, 1000.
  EXPECT_EQ(merged->dump(),
            R"({"date":"20250301","total":300,"goal":1000,"added":false,"goalReached":false,"nextAt":0})");
  auto gone = record(300, "gone");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "This drink was already undone. Log it again instead.");

  // The earliest day in key order decides when two days hold the id.
  seed("20250201",
       *parse_json(R"({"schemaVersion":1,"total":50,"entries":[{"amount":50,"requestId":"manual:merged"}]})"));
  // manual:merged now lies on 20250201 and 20250301. The later seed has the earlier key, so
  // neither the order of writing nor the answer given before decides.
  EXPECT_EQ((*record(300, "merged"))["date"], "20250201");

  // A day taken away again frees its ids.
  history()->remove("20250301");
  history()->remove("20250201");
  auto again = record(300, "merged");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)["added"].get<bool>());
  // Dropping the ids of the removed days must leave the others known: first still lies on the 15th
  // and is a repeat.
  EXPECT_FALSE((*record(100, "first"))["added"].get<bool>());
}

TEST_F(DrinkRecord, TheIdIndexMadeAheadKnowsTheDaysStoredBeforeAndAfterIt) {
  seed("20250301",
       *parse_json(R"({"schemaVersion":1,"total":300,"entries":[{"amount":300,"requestId":"manual:before"}]})"));
  // The index is made on the workers once the history is open.
  while (executor_.run_ready() > 0) {
  }
  // Seeded after the queued work has run, so an index that read the history just once would not
  // hold manual:after and would record it as a new drink today.
  seed("20250302",
       *parse_json(R"({"schemaVersion":1,"total":200,"entries":[{"amount":200,"requestId":"manual:after"}]})"));
  EXPECT_EQ((*record(300, "before"))["date"], "20250301");
  EXPECT_EQ((*record(200, "after"))["date"], "20250302");
  EXPECT_FALSE((*record(200, "after"))["added"].get<bool>());
  // An id that lies on no stored day has to come out as new, whatever the index holds.
  EXPECT_TRUE((*record(100, "new"))["added"].get<bool>());
}

TEST_F(DrinkRecord, ARepeatOnARecordWithoutAUsableTotalIsRefused) {
  // A repeat is answered with the stored day's total, and the text "400" is no number to answer
  // with. The day is the 10th, not today, so the refusal comes from the day that holds the id and
  // has its own text instead of kUnsupportedFormat.
  seed("20250310", Json{{"schemaVersion", 1},
                        {"total", "400"},
                        {"entries", Json::array({Json{{"requestId", "manual:x"}, {"amount", 400}}})}});
  auto answer = record(100, "x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Invalid drink format");
}

TEST_F(DrinkRecord, ALegacyTotalBecomesARecordAndOtherKeysSurvive) {
  set_goal("1500");
  // A bare number is a day's total without single drinks. Recording adds 200 to the 400 and turns
  // the day into a record whose one entry covers only part of the total.
  seed("20250315", 400);
  ASSERT_TRUE(record(200, "L").has_value());
  const Json upgraded = day("20250315");
  EXPECT_EQ(upgraded["total"], 600);
  EXPECT_EQ(upgraded["goal"], 1500);
  EXPECT_EQ(upgraded["schemaVersion"], 1);
  ASSERT_EQ(upgraded["entries"].size(), 1u);
  EXPECT_EQ(upgraded["entries"][0]["requestId"], "manual:L");
  // The four keys are entries, goal, schemaVersion and total: the old 400 lives on inside total,
  // and no legacyTotal key is written for it.
  EXPECT_EQ(upgraded.size(), 4u);

  // A merged day keeps "legacyTotal", "revokedRequestIds" and unknown keys.
  seed("20250316", *parse_json(R"({"schemaVersion":1,"total":500,"legacyTotal":300,"goal":900,)"
                               R"("entries":[{"amount":200,"requestId":"r","tzOffset":60}],)"
                               R"("revokedRequestIds":["z"],"device":"phone"})"));
  clock_.set_now(local_instant(2025, 3, 16));
  ASSERT_TRUE(record(100, "M").has_value());
  const Json merged = day("20250316");
  // 500 + 100. The parts still add up afterwards: 300 of legacyTotal plus entries of 200 and 100.
  EXPECT_EQ(merged["total"], 600);
  // Recording replaces the day's stored goal of 900 with the one in force.
  EXPECT_EQ(merged["goal"], 1500);
  EXPECT_EQ(merged["legacyTotal"], 300);
  EXPECT_EQ(merged["revokedRequestIds"], Json::array({"z"}));
  EXPECT_EQ(merged["device"], "phone");
  EXPECT_EQ(merged["entries"][0]["tzOffset"], 60);
}

// The flag needs a total below the goal before the drink and at or above it afterwards. 1490 + 10
// lands exactly on 1500 and counts, while 1500 + 200 does not, because the goal was met already.
TEST_F(DrinkRecord, GoalReachedOnlyWhenThisDrinkCrossesTheGoal) {
  set_goal("1500");
  struct Case {
    std::uint64_t before;
    std::uint64_t amount;
    bool reached;
  };
  const Case cases[] = {{1400, 200, true}, {1600, 200, false}, {1500, 200, false}, {1490, 10, true}, {0, 10, false}};
  int n = 0;
  for (const auto& c : cases) {
    seed("20250315", c.before);
    // A fresh id for each row keeps a call from being answered as a repeat of an earlier one.
    auto answer = record(c.amount, "g" + std::to_string(n++));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["goalReached"].get<bool>(), c.reached) << c.before << "+" << c.amount;
  }
}

TEST_F(DrinkRecord, UnusableDaysAndTotalsAreRefusedUnchanged) {
  struct Case {
    const char* value_json;
    // nullptr: the row is there for its undo error, and the answer of record is not checked.
    const char* record_error;
    const char* undo_error;
  };
  constexpr const char* kLegacyUndo = "Older totals cannot be undone drink by drink";
  // Undo needs a record with schemaVersion as the whole number 1 and an array of entries; other
  // days, bare totals included, get the legacy text. Within a record it also needs a usable total,
  // a well-formed undo list, exactly one entry with the id and a usable amount. With a total of 50
  // and a drink of 100, deducting would go below zero, so that is refused as a mismatch.
  const Case cases[] = {
      {R"({"schemaVersion":2,"total":100,"entries":[{"amount":100,"requestId":"u"}]})", kUnsupportedFormat,
       kLegacyUndo},
      {R"({"schemaVersion":1.0,"total":100,"entries":[{"amount":100,"requestId":"u"}]})", kUnsupportedFormat,
       kLegacyUndo},
      {R"({"schemaVersion":1,"total":100})", kUnsupportedFormat, kLegacyUndo},
      {R"({"schemaVersion":1,"total":100,"entries":{}})", kUnsupportedFormat, kLegacyUndo},
      {R"(100)", nullptr, kLegacyUndo},
      {R"({"schemaVersion":1,"total":"100","entries":[{"amount":100,"requestId":"u"}]})", kUnsupportedFormat,
       "Invalid daily total"},
      {R"({"schemaVersion":1,"total":-100,"entries":[{"amount":100,"requestId":"u"}]})", kUnsupportedFormat,
       "Invalid daily total"},
      {R"({"schemaVersion":1,"total":100,"entries":[{"amount":100,"requestId":"u"}],"revokedRequestIds":"u"})", nullptr,
       "Invalid undo record format"},
      {R"({"schemaVersion":1,"total":200,"entries":[{"amount":100,"requestId":"u"},{"amount":100,"requestId":"u"}]})",
       nullptr, "Drink not found or its ID is not unique. Nothing was changed."},
      {R"({"schemaVersion":1,"total":100,"entries":[{"amount":100,"requestId":"v"}]})", nullptr,
       "Drink not found or its ID is not unique. Nothing was changed."},
      {R"({"schemaVersion":1,"total":100,"entries":[{"amount":0,"requestId":"u"}]})", nullptr, "Invalid drink amount"},
      {R"({"schemaVersion":1,"total":100,"entries":[{"amount":"100","requestId":"u"}]})", nullptr,
       "Invalid drink amount"},
      {R"({"schemaVersion":1,"total":50,"entries":[{"amount":100,"requestId":"u"}]})", nullptr,
       "Daily total mismatch. Nothing was changed."},
      {R"("100")", kUnsupportedFormat, kLegacyUndo},
      {R"(-5)", kUnsupportedFormat, kLegacyUndo},
      {R"(100.5)", kUnsupportedFormat, kLegacyUndo},
  };
  for (const auto& c : cases) {
    const Json value = *parse_json(c.value_json);
    seed("20250315", value);
    const std::string file_before = history_file_text();
    auto recorded = record(100, "new");
    if (c.record_error) {
      ASSERT_FALSE(recorded.has_value()) << c.value_json;
      EXPECT_EQ(recorded.error(), c.record_error) << c.value_json;
      EXPECT_EQ(day("20250315"), value);
    }
    // The recording above may have changed the day, so the value is put back before undo is tried
    // on it.
    seed("20250315", value);
    auto undone = undo("20250315", "u");
    ASSERT_FALSE(undone.has_value()) << c.value_json;
    EXPECT_EQ(undone.error(), c.undo_error) << c.value_json;
    EXPECT_EQ(day("20250315"), value) << c.value_json;
    // file_before was read with the same value seeded, so the text matches only if undo wrote
    // nothing different.
    EXPECT_EQ(history_file_text(), file_before);
    history()->remove("20250315");
  }
}

TEST_F(DrinkRecord, UndoChecksTheDayKeyAndTheId) {
  seed("20250315", Json{{"schemaVersion", 1},
                        {"total", 100},
                        {"entries", Json::array({Json{{"amount", 100}, {"requestId", "u"}}})}});
  struct Case {
    std::string date;
    std::string id;
    const char* error;
  };
  // The key must be eight digits and nothing more is asked of it: 2025-3-1 has eight characters
  // but fails on the dashes, while 20251399 passes although no such date exists and then finds no
  // day. The id limit is the 160 characters of a stored id, since undo takes that form.
  const std::vector<Case> cases = {
      {"2025031a", "u", kInvalidRequestId},
      {"202503150", "u", kInvalidRequestId},
      {"2025-3-1", "u", kInvalidRequestId},
      {"20250315", "", kInvalidRequestId},
      {"20250315", std::string(161, 'u'), kInvalidRequestId},
      {"20250315", "\xC3\xA9", kInvalidRequestId},
      {"20250314", "u", "Drink not found"},
      {"20251399", "u", "Drink not found"},
  };
  for (const auto& c : cases) {
    auto answer = undo(c.date, c.id);
    ASSERT_FALSE(answer.has_value()) << c.date;
    EXPECT_EQ(answer.error(), c.error) << c.date << " " << c.id;
  }
  EXPECT_EQ(day("20250315")["total"], 100);
}

// A day merged or imported before the bounds of a day from elsewhere were kept can hold a drink
// of 2^53 - 1 ml or a legacy total just below 2^53: it still takes the user's drinks.
TEST_F(DrinkRecord, NoStoredDayMakesRecordingFail) {
  // Up to 2^53 a double holds every whole number exactly, so totals near it are the largest that
  // survive readers which keep JSON numbers as doubles.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 53;
  const auto drink = [](std::uint64_t amount, const char* id) { return Json{{"amount", amount}, {"requestId", id}}; };
  struct Case {
    const char* name;
    Json stored;
    // Counts what is left of the stored day plus the new 10 ml. In the first row the drink of 2^53
    // - 301 is dropped and 300 + 10 = 310 remains. In the second, 100,000 is kept and 100,001 is
    // not, so 100,000 + 50 + 10 = 100,060.
    std::uint64_t total_after;  // recording 10 ml
    // Includes the new drink. A legacy total has no entry of its own, so the third row ends with
    // one entry and a total of 200,000,000 + 10.
    std::size_t entries_after;
  } cases[] = {
      {"a drink of 2^53 - 301 beside one of 300",
       Json{{"schemaVersion", 1},
            {"total", kLimit - 1},
            {"entries", Json::array({drink(300, "a"), drink(kLimit - 301, "b")})}},
       310, 2},
      {"two drinks over the bound go, one of 100,000 ml and 50 ml beyond the drinks stay",
       Json{{"schemaVersion", 1},
            {"total", 100000 + 100001 + (kLimit - 20) + 50},
            {"entries", Json::array({drink(100000, "k"), drink(100001, "a"), drink(kLimit - 20, "b")})}},
       100060, 2},
      {"a legacy total of 2^53 - 10 is cut to a whole day's bound", Json(kLimit - 10), 200000010, 1},
      {"a legacy amount of 2^53 - 310 beside a drink of 300",
       Json{{"schemaVersion", 1}, {"total", kLimit - 10}, {"entries", Json::array({drink(300, "a")})}}, 200000310, 2},
  };
  int n = 0;
  // In the last row the part not covered by drinks is 2^53 - 10 - 300 = 2^53 - 310. It is cut to
  // 200,000,000, and the drinks of 300 and 10 come on top: 200,000,310.
  for (const auto& c : cases) {
    seed("20250315", c.stored);
    auto recorded = record(10, "after-" + std::to_string(n++));
    ASSERT_TRUE(recorded.has_value()) << c.name << ": " << recorded.error();
    EXPECT_EQ((*recorded)["total"], c.total_after) << c.name;
    const Json stored = history_on_disk()["20250315"];
    EXPECT_EQ(stored["total"], c.total_after) << c.name;
    EXPECT_EQ(stored["entries"].size(), c.entries_after) << c.name;
    history()->remove("20250315");
  }
}

TEST_F(DrinkRecord, ErrorTextsFollowTheCurrentLanguage) {
  // The language is one value shared by the whole process and is looked up when the error is made,
  // so no call argument carries it.
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::DeDe));
  auto answer = record(5, "x");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), translate(Language::DeDe, "err.unsupported_amount"));
  // Without this line the test would also pass if the German text were missing and the lookup gave
  // the English one.
  EXPECT_NE(answer.error(), kUnsupportedAmount);
}

// A save that fails puts the day back in memory as it was, leaves the file alone, and the
// taken-back change is never written by a later save.
TEST_F(DrinkRecord, AFailedSaveLeavesMemoryAndFileAsTheyWere) {
  struct Case {
    const char* name;
    // std::nullopt means that the day does not exist, and after the failed save it must be absent
    // again, not present as an empty record.
    std::optional<Json> before;  // the day's value before the call
    bool undo;
  };
  const Json record_day =
      *parse_json(R"({"schemaVersion":1,"total":300,"goal":1000,"entries":[{"amount":300,"requestId":"manual:r"}]})");
  const std::vector<Case> cases = {
      {"new day", std::nullopt, false},
      {"legacy total", Json(400), false},
      {"record", record_day, false},
      {"undo", record_day, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed("20250301", 700);  // keeps a file on disk in every case
    history()->remove("20250315");
    if (c.before) seed("20250315", *c.before);
    // Brings memory and file to the same state before the folder is broken, so that a difference
    // afterwards can come only from the failed call.
    ASSERT_TRUE(history()->save().has_value());
    const std::string file_before = history_file_text();

    break_data_folder();
    auto answer = c.undo ? undo("20250315", "manual:r") : record(200, std::string("fail-") + c.name);
    ASSERT_FALSE(answer.has_value());
    const std::string prefix = c.undo ? "Undo failed, please retry: " : "Save failed, please retry: ";
    // rfind from position 0 tests that the text starts with the prefix. The line below asks for
    // more text after it, so the cause of the failure has to be passed on.
    EXPECT_EQ(answer.error().rfind(prefix, 0), 0u) << answer.error();
    EXPECT_GT(answer.error().size(), prefix.size());
    EXPECT_EQ(history()->get("20250315"), c.before);
    mend_data_folder();
    EXPECT_EQ(history_file_text(), file_before);

    // The next successful write holds the earlier state plus only its own change.
    clock_.set_now(local_instant(2025, 3, 20));
    // This drink goes to the 20th, so whatever the file then shows under the 15th was not put
    // there by this call. A failed change still waiting in memory would appear there.
    ASSERT_TRUE(record(10, std::string("next-") + c.name).has_value());
    const Json on_disk = history_on_disk();
    if (c.before) {
      EXPECT_EQ(on_disk["20250315"], *c.before);
    } else {
      EXPECT_FALSE(on_disk.contains("20250315"));
    }
    history()->remove("20250320");
    clock_.set_now(local_instant(2025, 3, 15));
  }
  // Nothing of the failed calls was kept: their ids can be recorded now.
  EXPECT_TRUE((*record(200, "fail-new day"))["added"].get<bool>());
}

TEST_F(DrinkRecord, ConcurrentRecordingSumsExactly) {
  set_goal("100000");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto answer = record(10 * (1 + t % 3), "t" + std::to_string(t) + "-" + std::to_string(i));
        if (!answer || !(*answer)["added"].get<bool>()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::uint64_t expected = 0;
  // Threads 0, 3 and 6 add 10 each time, 1, 4 and 7 add 20, and 2 and 5 add 30. One round gives
  // 150, and 25 rounds give 3,750. An update lost between reading and writing the day would make
  // the stored total smaller.
  for (int t = 0; t < kThreads; ++t) expected += kPerThread * 10 * (1 + t % 3);
  const Json on_disk = history_on_disk()["20250315"];
  EXPECT_EQ(on_disk["total"], expected);
  EXPECT_EQ(on_disk["entries"].size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(day("20250315"), on_disk);
}

TEST_F(DrinkRecord, ReloadsBetweenConcurrentDrinksLoseNothing) {
  // A reload that lands between a drink's set and its save would swap the day back to the file's
  // older state, and the save would then write that and report success.
  set_goal("100000");
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::atomic<bool> done{false};
  std::atomic<int> reloads{0};
  std::thread reloader([&] {
    while (!done.load()) {
      // Only reloads that succeed are counted, so that the check at the end speaks of real ones.
      if (history()->reload()) ++reloads;
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto answer = record(10, "r" + std::to_string(t) + "-" + std::to_string(i));
        if (!answer || !(*answer)["added"].get<bool>()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Set after the recording threads are joined, so the reloads go on for as long as drinks are
  // being recorded.
  done = true;
  reloader.join();
  EXPECT_EQ(failures.load(), 0);
  // With no successful reload the sums below would say nothing about reloading.
  EXPECT_GT(reloads.load(), 0);
  const Json on_disk = history_on_disk()["20250315"];
  // 10 ml times 8 threads times 25 drinks makes 2,000.
  EXPECT_EQ(on_disk["total"], 10 * kThreads * kPerThread);
  EXPECT_EQ(on_disk["entries"].size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(day("20250315"), on_disk);
}

TEST_F(DrinkRecord, ConcurrentRetriesOfOneIdCountOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> added{0};
  std::atomic<int> other{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      auto answer = record(250, "one-click");
      // A repeat has to give the same date and total as the call that recorded the drink. Seven of
      // the eight threads are expected to pass this test with added false and are counted in
      // neither variable.
      if (!answer || (*answer)["total"] != 250 || (*answer)["date"] != "20250315") {
        ++other;
      } else if ((*answer)["added"].get<bool>()) {
        ++added;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(added.load(), 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(history_on_disk()["20250315"]["entries"].size(), 1u);
  EXPECT_EQ(history_on_disk()["20250315"]["total"], 250);
}

// The poisoned lock lasts for the rest of the process, so these run in a child process.
class DrinkRecordPoisoned : public DrinkRecord {
 protected:
  void SetUp() override {
    // In this style the child starts the test binary anew and runs the test from its beginning,
    // instead of going on from a fork of a process that may have threads. It has to be set before
    // EXPECT_EXIT is reached.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DrinkRecord::SetUp();
  }
};

// A failed gtest assertion inside the child would not reach the parent, so a failure is reported
// through exit code 1 and a line on stderr. _Exit leaves at once without running destructors or
// exit handlers.
#define CHILD_CHECK(condition)                                \
  do {                                                        \
    if (!(condition)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #condition); \
      std::_Exit(1);                                          \
    }                                                         \
  } while (0)

TEST_F(DrinkRecordPoisoned, APoisonedLockAnswersWriteUnavailable) {
  auto child = [&] {
    seed("20250315", Json{{"schemaVersion", 1},
                          {"total", 100},
                          {"entries", Json::array({Json{{"amount", 100}, {"requestId", "manual:u"}}})}});
    DRINK_HISTORY_LOCK.poison();
    const Json before = history()->snapshot();
    auto recorded = record(5, "x");  // even an invalid amount: the lock comes first
    CHILD_CHECK(!recorded && recorded.error() == kWriteUnavailable);
    auto undone = undo("20250315", "manual:u");
    // The drink exists and could be undone, so the lock is the reason for this refusal.
    CHILD_CHECK(!undone && undone.error() == kWriteUnavailable);
    // The caller's id is still checked before the lock.
    auto bad_id = record(100, "");
    CHILD_CHECK(!bad_id && bad_id.error() == kInvalidRequestId);
    CHILD_CHECK(history()->snapshot() == before);
    std::_Exit(0);
  };
  // The child reaches _Exit(0) only past all its checks, so code 0 stands for success. The empty
  // pattern accepts whatever stderr holds.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DrinkRecordPoisoned, AFailureEscapingWhileHeldPoisonsTheLockAndPutsTheDayBack) {
  auto child = [&] {
    seed("20250315", 400);
    const std::string file_before = history_file_text();
    // The save throws here instead of returning an error, so the exception leaves the section that
    // holds the lock. That differs from AFailedSaveLeavesMemoryAndFileAsTheyWere, where the caller
    // is asked to retry and later recordings work.
    stores_->set_write_hooks(AtomicWriteHooks{[](const fs::path&) { throw std::runtime_error("disk went away"); }});
    auto failed = record(200, "boom");
    CHILD_CHECK(!failed && failed.error() == kWriteUnavailable);
    CHILD_CHECK(DRINK_HISTORY_LOCK.poisoned());
    CHILD_CHECK(history()->get("20250315") == Json(400));
    CHILD_CHECK(history_file_text() == file_before);
    // Writing works again from here on, so the refusal of the next drink comes from the poisoned
    // lock and not from the disk.
    stores_->set_write_hooks({});
    auto later = record(200, "later");
    CHILD_CHECK(!later && later.error() == kWriteUnavailable);
    CHILD_CHECK(history_file_text() == file_before);
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zavo
