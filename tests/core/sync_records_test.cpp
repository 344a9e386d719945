// The exchanged drink days: the strict reader of `days`, the written form, and the export of the
// local history (`sync_export_local_days`), including the amount a day holds beyond its entries.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/dispatcher.hpp"
#include "core/app/localization.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/sync/sync_records.hpp"
#include "sync_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// A text that is no JSON is noted as a failure and read on as null, so a typo in a test's literal
// shows its text instead of ending in an access to an empty result.
Json parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// The reader checks shape, not meaning: "x" passes as a date key, empty ids and a zero amount are
// kept, unknown fields are ignored and a repeated revoked id stays repeated. An absent list
// becomes empty, an absent number 0, and a null `tzOffset` no offset. The two large numbers are
// the exact limits of their types, the lowest 32-bit and the highest unsigned 64-bit integer.
TEST(SyncDayReader, AcceptsTheRecordsAndTheirDefaults) {
  auto days = read_sync_days(parsed(R"([
    {"dateKey": "20240101"},
    {"dateKey": "x", "entries": [{"amount": 0, "timestamp": "", "requestId": "", "type": "Water", "tzOffset": null},
                                 {"amount": 250, "timestamp": "t", "requestId": "r", "type": "tea", "tzOffset": -2147483648, "extra": 1}],
     "revokedRequestIds": ["a", "a"], "goal": 18446744073709551615, "legacyTotal": 0, "other": [1]}
  ])"));
  ASSERT_TRUE(days.has_value()) << days.error();
  // The size is asserted, not just expected, because the lines below index the first two days.
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0], (SyncDay{"20240101", {}, {}, 0, 0}));
  EXPECT_EQ((*days)[1].entries[0], (SyncEntry{0, "", "", "Water", std::nullopt}));
  EXPECT_EQ((*days)[1].entries[1], (SyncEntry{250, "t", "r", "tea", std::numeric_limits<std::int32_t>::min()}));
  EXPECT_EQ((*days)[1].revoked_request_ids, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ((*days)[1].goal, std::numeric_limits<std::uint64_t>::max());
}

TEST(SyncDayReader, RefusesWrongShapesWithTheReadersMessage) {
  // Three of the four required entry fields. A case that closes the entry right after them misses
  // `type`; the cases on `tzOffset` add a valid type first, so that the offset is the one fault
  // left to report.
  const std::string e = R"("amount": 250, "timestamp": "t", "requestId": "r")";
  // Each case holds one fault, since the reader stops with a message and no days. An explicit null
  // is not the same as an absent field: `entries` and `goal` may be left out but not be null. A
  // whole number out of range is an "invalid value" (-1 for u64, 2147483648 for i32), while 5.0 is
  // an "invalid type" although it has no fraction.
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"([{}])", "missing field `dateKey`"},
      {R"([{"dateKey": 20240101}])", "invalid type: integer `20240101`, expected a string"},
      {R"([5])", "invalid type: integer `5`, expected struct SyncDay"},
      {R"([{"dateKey": "20240101", "entries": null}])", "invalid type: null, expected a sequence"},
      {R"([{"dateKey": "20240101", "goal": null}])", "invalid type: null, expected u64"},
      {R"([{"dateKey": "20240101", "goal": -1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"dateKey": "20240101", "legacyTotal": 5.0}])", "invalid type: floating point `5.0`, expected u64"},
      {R"([{"dateKey": "20240101", "revokedRequestIds": ["a", 1]}])", "invalid type: integer `1`, expected a string"},
      {R"([{"dateKey": "20240101", "entries": [{)" + e + R"(}]}])", "missing field `type`"},
      {R"([{"dateKey": "20240101", "entries": [{"amount": 250.5, "timestamp": "t", "requestId": "r", "type": "tea"}]}])",
       "invalid type: floating point `250.5`, expected u64"},
      {R"([{"dateKey": "20240101", "entries": [{"amount": null, "timestamp": "t", "requestId": "r", "type": "tea"}]}])",
       "invalid type: null, expected u64"},
      {R"([{"dateKey": "20240101", "entries": [{)" + e + R"(, "type": "tea", "tzOffset": 2147483648}]}])",
       "invalid value: integer `2147483648`, expected i32"},
      {R"([{"dateKey": "20240101", "entries": [{)" + e + R"(, "type": "tea", "tzOffset": "480"}]}])",
       "invalid type: string \"480\", expected i32"},
      {R"([{"dateKey": "20240101", "entries": [[250, "t", "r", "tea"]]}])",
       "invalid type: sequence, expected struct SyncEntry"},
  };
  for (const auto& c : cases) {
    auto days = read_sync_days(parsed(c.json));
    // `error()` may be read only when there is no value, so an accepted case has to end the test
    // here.
    ASSERT_FALSE(days.has_value()) << c.json;
    EXPECT_EQ(days.error(), c.message) << c.json;
  }
}

// The batch reader is lenient where `read_sync_days` is strict: one faulty day or entry does not
// cost the others. Whatever it leaves out is reported in `refused`, and a day can be both kept in
// part and reported.
TEST(SyncDayReader, ABatchIsReadDayByDayAndEntryByEntry) {
  const ArgSpec days_arg{"days", ArgType::List, "SyncDay"};
  // The argument check looks at the outer list only: a single day object is refused, while the
  // batch below passes with a bare 5 and broken days in it. Judging the items is left to
  // `read_sync_batch`.
  EXPECT_FALSE(
      take_arg("sync_merge_remote_days", days_arg, parsed(R"({"days": {"dateKey": "20240101"}})")).has_value());
  const Json batch = parsed(R"([
    {"dateKey": "20240101", "entries": [{"amount": 10}, {"amount": 250, "timestamp": "t", "requestId": "r", "type": "tea"}],
     "revokedRequestIds": ["a", 1]},
    5,
    {"dateKey": "20240103", "goal": -1},
    {"dateKey": "20240104", "entries": null},
    {"dateKey": "20240105"}
  ])");
  ASSERT_TRUE(take_arg("sync_merge_remote_days", days_arg, Json{{"days", batch}}).has_value());
  // The sync page names each left-out day in the user's language, whatever the shape's fault.
  const std::uint8_t before = CURRENT_LANGUAGE.exchange(static_cast<std::uint8_t>(Language::DeDe));
  std::vector<RejectedDay> refused;
  auto days = read_sync_batch(batch, refused);
  const Json tz_batch = parsed(R"([{"dateKey": "20240106", "entries": [{"amount": 5, "timestamp": "t",
    "requestId": "q", "type": "tea", "tzOffset": "480"}]}, {"dateKey": 20240107}])");
  std::vector<RejectedDay> tz_refused;
  read_sync_batch(tz_batch, tz_refused);
  CURRENT_LANGUAGE.store(before);
  ASSERT_EQ(days.size(), 3u);
  // The entry with only an amount and the revoked id 1 are dropped; the sound entry and "a" stay.
  EXPECT_EQ(days[0], (SyncDay{"20240101", {SyncEntry{250, "t", "r", "tea", std::nullopt}}, {"a"}, 0, 0}));
  // A null `entries` counts as an empty list here and the day is kept, though it is also reported.
  // The day with goal -1 is missing from the result altogether.
  EXPECT_EQ(days[1], (SyncDay{"20240104", {}, {}, 0, 0}));
  EXPECT_EQ(days[2], (SyncDay{"20240105", {}, {}, 0, 0}));
  auto german = [](std::string_view key) { return std::string(translate(Language::DeDe, key)); };
  // Refusals come in the order of the batch, one for each day, even for the first, which has both
  // a bad entry and a bad revoked id. The bare 5 has no key to show, so its key is empty.
  EXPECT_EQ(refused, (std::vector<RejectedDay>{{"20240101", german("err.sync_invalid_timestamp")},
                                               {"", german("err.sync_invalid_day")},
                                               {"20240103", german("err.sync_invalid_amount")},
                                               {"20240104", german("err.sync_invalid_amount")}}));
  // An offset given as text is named as a time zone fault, and a date key that is a number cannot
  // be shown, so it too is reported under an empty key.
  EXPECT_EQ(tz_refused, (std::vector<RejectedDay>{{"20240106", german("err.sync_invalid_timezone")},
                                                  {"", german("err.sync_invalid_day")}}));
  // If both languages had the same text, the comparisons above could not tell which one the reader
  // had used.
  EXPECT_NE(german("err.sync_invalid_timestamp"), translate(Language::EnUs, "err.sync_invalid_timestamp"));
}

// The whole text is compared, so field order counts as well as content. An entry without an offset
// is written with `"tzOffset":null`, not with the field left out.
TEST(SyncDayWriter, WritesEveryFieldInRecordOrder) {
  SyncDay day{
      "20240101",
      {SyncEntry{250, "2024-01-01T09:00:00+08:00", "r1", "tea", std::nullopt}, SyncEntry{100, "t", "r2", "water", 480}},
      {"x"},
      1500,
      300};
  EXPECT_EQ(
      to_compact_json(to_ordered_json(std::vector<SyncDay>{day})),
      R"([{"dateKey":"20240101","entries":[{"amount":250,"timestamp":"2024-01-01T09:00:00+08:00","requestId":"r1",)"
      R"("type":"tea","tzOffset":null},{"amount":100,"timestamp":"t","requestId":"r2","type":"water","tzOffset":480}],)"
      R"("revokedRequestIds":["x"],"goal":1500,"legacyTotal":300}])");
  // What the export writes, the reader takes back unchanged.
  auto back = read_sync_days(parsed(to_compact_json(to_ordered_json(std::vector<SyncDay>{day}))));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->front(), day);
}

// Without a usable stored value, the legacy total is the day's total less the amounts of the
// entries that are not revoked. With 700 in total, entries of 200 and 300 and the second one
// revoked, 700 - 200 leaves 500. The difference stops at 0: 100 - 200 in unsigned arithmetic would
// otherwise wrap to a huge amount.
TEST(SyncLegacyTotal, IsTheAmountNoKeptEntryStandsFor) {
  struct Case {
    const char* name;
    Json day;
    std::uint64_t legacy;
  } cases[] = {
      {"stored legacyTotal wins",
       Json{{"total", 900}, {"legacyTotal", 300}, {"entries", Json::array({entry(600, "a")})}}, 300},
      {"no entries: the whole total", Json{{"total", 800}, {"entries", Json::array()}}, 800},
      {"recorded on top of a bare total", Json{{"total", 700}, {"entries", Json::array({entry(200, "a")})}}, 500},
      {"entries only", Json{{"total", 450}, {"entries", Json::array({entry(200, "a"), entry(250, "b")})}}, 0},
      {"undone entries do not stand for anything",
       Json{{"total", 700},
            {"entries", Json::array({entry(200, "a"), entry(300, "b")})},
            {"revokedRequestIds", Json::array({"b"})}},
       500},
      {"never below zero", Json{{"total", 100}, {"entries", Json::array({entry(200, "a")})}}, 0},
      {"a legacyTotal that is no integer is derived",
       Json{{"total", 700}, {"legacyTotal", 1.5}, {"entries", Json::array()}}, 700},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_legacy_total(c.day), c.legacy) << c.name;
}

// Adds nothing to the drink fixture; it only gives the export tests a suite name of their own.
class SyncExportTest : public DrinkFixture {};

// The days are seeded out of order and must come out by date. Unusable days are skipped without
// failing the export, and unusable entries without losing their day.
TEST_F(SyncExportTest, ExportsEveryUsableDayInDateOrder) {
  // A day stored as a bare number has a total but no goal or entries: it goes out with goal 0 and
  // all 1500 as legacy total.
  seed("20240105", 1500);
  seed("20240103", day_object(700, 1500, Json::array({entry(200, "m1")})));
  // Of the five entries, the one with only an amount and the bare 7 are dropped. The last has an
  // offset one above the 32-bit maximum: it keeps its place and loses just the offset. The kept
  // amounts, 0 + 250 + 250, exceed the total of 450, so the legacy total is 0. The revoked id 3 is
  // no string and is dropped.
  seed("20240102",
       Json{{"schemaVersion", 1},
            {"total", 450},
            {"goal", 2000},
            {"entries",
             Json::array(
                 {entry(0, "z", "x", "Pepsi"), Json{{"amount", 5}}, 7,
                  Json{{"amount", 250}, {"timestamp", "t"}, {"requestId", "r"}, {"type", "tea"}, {"tzOffset", 480}},
                  Json{{"amount", 250},
                       {"timestamp", "t"},
                       {"requestId", "s"},
                       {"type", "tea"},
                       {"tzOffset", 2147483648ULL}}})},
            {"revokedRequestIds", Json::array({"q", 3})}});
  // An amount given as text makes the entry unusable, so no entry stands for the 300 and all of it
  // becomes legacy total.
  seed("20240104", day_object(300, 1500, Json::array({Json{{"amount", "300"}}})));
  // Not exported: keys that are no day, values of another form.
  for (const char* key : {"2024-01-01", "2024010", "2024a101", "20241301", "20230230"}) seed(key, 100);
  // One fault in each of these values: another schema version, a negative total, a version written
  // as 1.0 where an integer is needed, and a bare total with a fraction.
  seed("20240106", Json{{"schemaVersion", 2}, {"total", 100}, {"entries", Json::array()}});
  seed("20240107", Json{{"schemaVersion", 1}, {"total", -1}, {"entries", Json::array()}});
  seed("20240108", Json{{"schemaVersion", 1.0}, {"total", 100}, {"entries", Json::array()}});
  seed("20240109", 5.5);

  auto answer = sync_export_local_days(*stores_);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(
      to_compact_json(*answer),
      R"([{"dateKey":"20240102","entries":[{"amount":0,"timestamp":"x","requestId":"z","type":"Pepsi","tzOffset":null},)"
      R"({"amount":250,"timestamp":"t","requestId":"r","type":"tea","tzOffset":480},)"
      R"({"amount":250,"timestamp":"t","requestId":"s","type":"tea","tzOffset":null}],"revokedRequestIds":["q"],)"
      R"("goal":2000,"legacyTotal":0},)"
      R"({"dateKey":"20240103","entries":[{"amount":200,"timestamp":"2024-03-01T09:00:00+08:00","requestId":"m1",)"
      R"("type":"water","tzOffset":null}],"revokedRequestIds":[],"goal":1500,"legacyTotal":500},)"
      R"({"dateKey":"20240104","entries":[],"revokedRequestIds":[],"goal":1500,"legacyTotal":300},)"
      R"({"dateKey":"20240105","entries":[],"revokedRequestIds":[],"goal":0,"legacyTotal":1500}])");
}

// After a first reading of every day, a reading hands over only the days changed since its
// cursor: one drink costs the work of its day, whatever the history's length.
TEST_F(SyncExportTest, ChangedDaysAreTheDaysSetOrRemovedSinceTheCursor) {
  seed("20240101", day_object(200, 1500, Json::array({entry(200, "a")})));
  seed("20240102", 700);
  seed("20240103", day_object(300, 1500, Json::array({entry(300, "c")})));
  auto keys = [](const OrderedJson& answer) {
    std::vector<std::string> out;
    for (const auto& day : answer["days"]) out.push_back(day["dateKey"].get<std::string>());
    return out;
  };
  // No cursor means a first reading: `full` is true and the days match those of
  // `sync_export_local_days`.
  auto first = sync_export_changed_days(*stores_, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["full"], true);
  EXPECT_EQ(keys(*first), (std::vector<std::string>{"20240101", "20240102", "20240103"}));
  EXPECT_EQ((*first)["days"], (*sync_export_local_days(*stores_)));
  const auto cursor = (*first)["cursor"].get<std::string>();

  // With nothing changed the same cursor comes back, so a caller can ask again with it at no loss.
  auto none = sync_export_changed_days(*stores_, cursor);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(to_compact_json(*none),
            R"({"cursor":")" + cursor + R"(","full":false,"days":[],"removed":[],"more":false})");

  // Three kinds of change after the cursor: a day with one more entry, a new day in a schema the
  // export cannot use, and a removed day.
  seed("20240103", day_object(550, 1500, Json::array({entry(300, "c"), entry(250, "d")})));
  seed("20240104", Json{{"schemaVersion", 7}});
  ASSERT_TRUE(history()->remove("20240101"));
  auto some = sync_export_changed_days(*stores_, cursor);
  ASSERT_TRUE(some.has_value());
  EXPECT_EQ((*some)["full"], false);
  EXPECT_EQ(keys(*some), std::vector<std::string>{"20240103"});
  EXPECT_EQ((*some)["days"][0]["entries"].size(), 2u);
  // A changed day that cannot be exported is listed as removed, just like one that is gone, even
  // if it was never handed over before.
  EXPECT_EQ((*some)["removed"], (OrderedJson::array({"20240101", "20240104"})));
  EXPECT_NE((*some)["cursor"], cursor);

  // A cursor this history cannot tell from (another object's, or no cursor at all): every day.
  for (const char* other : {"999.1", "1.", "x", ""}) {
    auto all = sync_export_changed_days(*stores_, std::string(other));
    ASSERT_TRUE(all.has_value());
    // `full` tells the caller that the list is the whole present state and not an addition to what
    // it holds. The removed day and the unusable one are simply absent from it.
    EXPECT_EQ((*all)["full"], true) << other;
    EXPECT_EQ(keys(*all), (std::vector<std::string>{"20240102", "20240103"})) << other;
  }
}

// A whole history goes out in pages bounded by days and by drinks, each page taking up after the
// last key of the one before; a day heavier than the bound goes alone.
TEST(SyncDayPage, PagesAreBoundedAndTogetherHoldEveryUsableDayOnce) {
  // Revoked ids count towards the bound on drinks too: 20240103 weighs four, three entries and one
  // revoked id. The key "junk" sorts after the dates and is no day.
  const Json history = {
      {"20240101", day_object(200, 1500, Json::array({entry(200, "a")}))},
      {"20240102", 700},
      {"20240103", Json{{"schemaVersion", 1},
                        {"total", 750},
                        {"goal", 1500},
                        {"entries", Json::array({entry(250, "b"), entry(250, "c"), entry(250, "d")})},
                        {"revokedRequestIds", Json::array({"e"})}}},
      {"20240104", day_object(100, 1500, Json::array({entry(100, "f")}))},
      {"20240105", day_object(100, 1500, Json::array({entry(100, "g")}))},
      {"junk", 5},
  };
  // `after` is exclusive, and `days` and `entries` are the page's two bounds. With room for three
  // drinks, the first page ends before 20240103, as its four would not fit beside the one already
  // taken. `more` counts usable days only: after 20240105 it is false although "junk" still
  // follows.
  struct Case {
    const char* after;
    std::size_t days, entries;
    std::vector<std::string> keys;
    bool more;
  } cases[] = {
      {"", 2, 10, {"20240101", "20240102"}, true},
      {"20240102", 2, 10, {"20240103", "20240104"}, true},
      {"20240104", 2, 10, {"20240105"}, false},
      {"", 10, 3, {"20240101", "20240102"}, true},
      {"20240102", 10, 3, {"20240103"}, true},  // four drinks: alone
      {"20240103", 10, 3, {"20240104", "20240105"}, false},
      {"20240105", 10, 10, {}, false},
  };
  for (const auto& c : cases) {
    const auto page = export_sync_day_page(history, c.after, c.days, c.entries);
    std::vector<std::string> keys;
    for (const auto& day : page.days) keys.push_back(day.date_key);
    EXPECT_EQ(keys, c.keys) << c.after << " " << c.days << " " << c.entries;
    EXPECT_EQ(page.more, c.more) << c.after << " " << c.days << " " << c.entries;
  }
  std::vector<SyncDay> walked;
  // The tightest bounds make each step as small as it can be. Even the day weighing four must go
  // out, or the walk would stop advancing; `back()` relies on a page with `more` set holding at
  // least one day.
  for (std::string after;;) {
    auto page = export_sync_day_page(history, after, 1, 1);
    walked.insert(walked.end(), page.days.begin(), page.days.end());
    if (!page.more) break;
    after = page.days.back().date_key;
  }
  EXPECT_EQ(walked, export_sync_days(history));
}

// The command hands a long history over a page at a time; the first page's cursor then tells
// what changed since, also while the later pages were read.
TEST_F(SyncExportTest, ALongHistoryIsHandedOverInPages) {
  // Twenty days beyond one page, so the second page is the last and is not full.
  const std::size_t days = kSyncExportPageDays + 20;
  std::vector<std::string> keys;
  // Days stop at 28, which exists in every month, giving 336 valid keys a year. The month runs
  // fastest (20010101, 20010201, ...), so the keys need sorting before they can be compared with
  // the export; with eight digits each, text order is date order.
  for (int year = 2001; keys.size() < days; year++) {
    for (int d = 1; d <= 28 && keys.size() < days; d++) {
      for (int m = 1; m <= 12 && keys.size() < days; m++) keys.push_back(std::to_string(year * 10000 + m * 100 + d));
    }
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys)
    ASSERT_TRUE(history()->set(key, day_object(250, 2000, Json::array({entry(250, key)}))).has_value());
  ASSERT_TRUE(history()->save().has_value());

  auto first = sync_export_changed_days(*stores_, std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ((*first)["full"], true);
  EXPECT_EQ((*first)["more"], true);
  ASSERT_EQ((*first)["days"].size(), kSyncExportPageDays);
  const auto cursor = (*first)["cursor"].get<std::string>();
  // A drink meanwhile, on a day the first page held.
  seed(keys[0], day_object(500, 2000, Json::array({entry(250, keys[0]), entry(250, "later")})));
  const auto last = (*first)["days"].back()["dateKey"].get<std::string>();
  // The third argument resumes after the last key of the first page. The drink just added lies
  // before that key, so it must not show up in this page.
  auto second = sync_export_changed_days(*stores_, cursor, last);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)["more"], false);
  std::vector<std::string> read;
  for (const auto* page : {&*first, &*second}) {
    for (const auto& day : (*page)["days"]) read.push_back(day["dateKey"].get<std::string>());
  }
  // Equality with the sorted keys rules out gaps, repeats and a wrong order across the two pages.
  EXPECT_EQ(read, keys);
  // Asked with the first page's cursor and no key to resume after, the command returns the day
  // changed between the pages, which the paging itself passed by.
  auto since = sync_export_changed_days(*stores_, cursor);
  ASSERT_TRUE(since.has_value());
  EXPECT_EQ((*since)["full"], false);
  ASSERT_EQ((*since)["days"].size(), 1u);
  EXPECT_EQ((*since)["days"][0]["dateKey"], keys[0]);
}

// No history is a success with an empty list, not an error or null.
TEST_F(SyncExportTest, AnEmptyHistoryExportsAnEmptyList) {
  auto answer = sync_export_local_days(*stores_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(to_compact_json(*answer), "[]");
}

}  // namespace
}  // namespace zavo
