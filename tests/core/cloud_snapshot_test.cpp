// The cloud snapshot: its export from the three stores (exact form, filters, summary) and its
// restore (reader checks, the day limit, days added through the import plan, reminder counts
// merged by the larger value, settings written only when they pass the shared rules).
#include <gtest/gtest.h>

#include <future>

#include "core/backup/cloud_snapshot.hpp"
#include "core/reminders/reminder_history.hpp"
#include "sync_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

std::string err(std::string_view key) { return std::string(tr(key)); }

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the test then goes on with a null value.
Json parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// Builds a snapshot with a valid header around the given parts. A null config or reminder history
// leaves that member out altogether instead of writing null.
Json snapshot_with(Json history, Json config = Json(), Json reminders = Json()) {
  Json s{{"format", "zavo-cloud-backup"},
         {"version", 1},
         {"exportedAt", "2025-03-01T10:00:00+08:00"},
         {"drinkHistory", std::move(history)}};
  if (!config.is_null()) s["config"] = std::move(config);
  if (!reminders.is_null()) s["reminderHistory"] = std::move(reminders);
  return s;
}

class CloudSnapshotTest : public DrinkFixture {
 protected:
  // Opened through the same stores_ that the export and restore receive, so they see a set() even
  // before it is saved.
  std::shared_ptr<Store> reminders() { return *stores_->open(kReminderHistoryStoreFile, StoreOptions::manual()); }
  fs::path file_of(std::string_view name) const { return data_ / std::string(name); }
};

// --- export ------------------------------------------------------------------------------------

TEST_F(CloudSnapshotTest, ExportsHistorySettingsRemindersAndSummaryInTheirExactForm) {
  // Days are seeded out of date order and in both stored forms, a bare total and an object. The
  // export sorts them by key and keeps each form, including the unknown "note" member.
  seed("20240102", 1500);
  seed("20240101", Json{{"total", 900},
                        {"schemaVersion", 1},
                        {"goal", 1500},
                        {"note", "kept"},
                        {"entries", Json::array({entry(300, "a"), entry(300, "b"), entry(300, "c")})}});
  // The numeric gap is left out because a gap has to be text, and whitelist_apps is not part of a
  // snapshot. The repeated weekday stays as it is.
  ASSERT_TRUE(config()
                  ->set("alert", parsed(R"({"gap": 20, "gold": "x", "timeStart": "08:00", "weekdays": [1, 1, 3],
      "quickAmounts": [50, 100, 200, 300], "whitelist_apps": ["zoom"], "timeEnd": "22:00"})"))
                  .has_value());
  ASSERT_TRUE(config()->set("general", parsed(R"({"isSound": false, "isAutoStart": true})")).has_value());
  // An empty language is exported as it stands, although the restore does not accept one.
  ASSERT_TRUE(config()->set("language", "").has_value());
  ASSERT_TRUE(config()->set("theme", "dark").has_value());
  // Only "completed" survives: -1 is negative and 1.5 is not a whole number.
  ASSERT_TRUE(reminders()->set("20240101", parsed(R"({"completed": 2, "skipped": -1, "timedOut": 1.5})")).has_value());
  // Its one count is text, so nothing usable is left and the whole day is dropped, which makes
  // reminderDays 1 and not 2.
  ASSERT_TRUE(reminders()->set("20240102", parsed(R"({"skipped": "3"})")).has_value());
  // An impossible date, a dashed date and a seven-digit key. Bad reminder keys are passed over on
  // export, whereas a bad drink key makes the export fail.
  for (const char* key : {"20240230", "2024-01-03", "2024010"})
    ASSERT_TRUE(reminders()->set(key, Json{{"completed", 1}}).has_value());

  auto snapshot = export_cloud_snapshot(*stores_, clock_);
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  // The amount is 900 + 1500 = 2400, and the bare total adds no entries. The 7 config keys are
  // five alert members, isSound and language. The outer members keep a fixed order while the days
  // and settings inside are sorted by name.
  EXPECT_EQ(
      to_compact_json(*snapshot),
      R"({"format":"zavo-cloud-backup","version":1,"exportedAt":"2025-03-15T10:00:00+08:00",)"
      R"("drinkHistory":{"20240101":{"entries":[{"amount":300,"requestId":"a","timestamp":"2024-03-01T09:00:00+08:00","type":"water"},)"
      R"({"amount":300,"requestId":"b","timestamp":"2024-03-01T09:00:00+08:00","type":"water"},)"
      R"({"amount":300,"requestId":"c","timestamp":"2024-03-01T09:00:00+08:00","type":"water"}],)"
      R"("goal":1500,"note":"kept","schemaVersion":1,"total":900},"20240102":1500},)"
      R"("config":{"alert":{"gold":"x","quickAmounts":[50,100,200,300],"timeEnd":"22:00","timeStart":"08:00","weekdays":[1,1,3]},)"
      R"("general":{"isSound":false},"language":""},)"
      R"("reminderHistory":{"20240101":{"completed":2}},)"
      R"("summary":{"days":2,"entries":3,"amount":2400,"reminderDays":1,"configKeys":7,"firstDate":"20240101","lastDate":"20240102"}})");
}

TEST_F(CloudSnapshotTest, SettingsOfTheWrongShapeAreLeftOutOneByOne) {
  // Each case gives the three raw settings and the config expected from them. A bad member is
  // dropped alone, and a section left with no members disappears. The export does not check that a
  // gap is numeric, so "abc" goes out; the restore is where ranges are checked.
  struct Case {
    const char* alert;
    const char* general;
    const char* language;
    const char* config;
  } cases[] = {
      {R"({"weekdays": []})", "null", "null", "{}"},
      {R"({"weekdays": [1, 7]})", "null", "5", "{}"},
      {R"({"quickAmounts": [50, 105]})", R"({"isSound": "false"})", "null", "{}"},
      {R"({"quickAmounts": [50, 2010], "gap": "abc"})", "null", "null", R"({"alert":{"gap":"abc"}})"},
      {R"({"quickAmounts": [50.0]})", R"({"isSound": true, "x": 1})", R"("de-DE")",
       R"({"general":{"isSound":true},"language":"de-DE"})"},
      {R"([1])", "[true]", "null", "{}"},
  };
  for (const auto& c : cases) {
    const Json config = build_snapshot_config(parsed(c.alert), parsed(c.general), parsed(c.language));
    EXPECT_EQ(config.dump(), c.config) << c.alert;
    // A config with nothing in it must count as zero keys in the summary too.
    if (config.empty()) EXPECT_EQ(build_backup_summary({}, 0, config).config_keys, 0u);
  }
}

TEST_F(CloudSnapshotTest, AnEmptyHistoryExportsAndABrokenOneIsRefused) {
  auto empty = export_cloud_snapshot(*stores_, clock_);
  ASSERT_TRUE(empty.has_value());
  // With no days, the first and last dates are empty strings rather than null or absent.
  EXPECT_EQ(to_compact_json((*empty)["summary"]),
            R"({"days":0,"entries":0,"amount":0,"reminderDays":0,"configKeys":0,"firstDate":"","lastDate":""})");
  EXPECT_EQ(to_compact_json((*empty)["drinkHistory"]), "{}");

  // A dashed key is no valid day. The export fails as a whole and names the key, instead of
  // handing over a copy that silently lacks a day.
  seed("2024-01-01", 100);
  auto broken = export_cloud_snapshot(*stores_, clock_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Invalid record date: 2024-01-01");
}

TEST_F(CloudSnapshotTest, WithALimitAHistoryLongerThanItAsThePagesWriteItIsNotHandedOver) {
  // The pages write 2.0 as "2", so their text of the history is this one.
  const char* day = R"({"entries": [], "goal": 1500, "note": 2.0, "schemaVersion": 1, "total": 5})";
  seed("20240101", parsed(day));
  const std::string pages_text = R"({"20240101":{"entries":[],"goal":1500,"note":2,"schemaVersion":1,"total":5}})";
  // The length follows the pages' number form: 2.0 counts as the one character "2", not three, so
  // measuring the stored text would give a larger figure.
  EXPECT_EQ(page_json_length(Json{{"20240101", parsed(day)}}, 1000), pages_text.size());
  // Over the limit the export still succeeds but holds null, so a caller has to tell that answer
  // from an error. The limits tried are zero and one below the length.
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{pages_text.size() - 1}}) {
    auto answer = export_cloud_snapshot(*stores_, clock_, limit);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->is_null()) << limit;
  }
  // The limit is inclusive: a history of exactly that length is exported.
  auto at_limit = export_cloud_snapshot(*stores_, clock_, pages_text.size());
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_EQ(to_compact_json((*at_limit)["summary"]["days"]), "1");
}

// --- restore -----------------------------------------------------------------------------------

TEST_F(CloudSnapshotTest, RefusesPayloadsThatAreNoUsableSnapshot) {
  // 7,321 days in a row from 20000101 to 20200116, each a valid past day, so that the count alone
  // is at fault.
  Json seven_thousand = Json::object();
  const auto first = std::chrono::sys_days{std::chrono::year{2000} / 1 / 1};
  for (int n = 0; n < 7321; ++n) {
    const std::chrono::year_month_day d{first + std::chrono::days{n}};
    seven_thousand[day_key(LocalDate{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                                     static_cast<int>(static_cast<unsigned>(d.day()))})] = 100;
  }
  // Takes a valid empty snapshot and replaces one member. A discarded value means "remove the
  // member", because null has to stay available as a value to test.
  auto with = [](const char* member, Json value) {
    Json s = snapshot_with(Json::object());
    if (value.is_discarded()) {
      s.erase(member);
    } else {
      s[member] = std::move(value);
    }
    return s;
  };
  const Json gone(Json::value_t::discarded);
  // The two kinds of refusal differ: a wrong type or missing member is no backup at all, while a
  // well-formed header with another version or format is an unsupported one.
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  } cases[] = {
      {"not an object", Json::array(), err("err.not_zavo_backup")},
      {"version \"1\"", with("version", "1"), err("err.not_zavo_backup")},
      {"version 1.5", with("version", 1.5), err("err.not_zavo_backup")},
      {"version 2", with("version", 2), err("err.unsupported_backup_version")},
      {"a local backup", with("format", "zavo-drink-backup"), err("err.unsupported_backup_version")},
      {"no exportedAt", with("exportedAt", gone), err("err.not_zavo_backup")},
      {"empty exportedAt", with("exportedAt", ""), err("err.invalid_exported_at")},
      {"drinkHistory null", with("drinkHistory", nullptr), err("err.not_zavo_backup")},
      {"7,321 days", with("drinkHistory", seven_thousand), err("err.cloud_backup_too_many_days")},
      // Refused before any drink day is added.
      {"7,321 reminder days",
       [&] {
         // The copy also holds one good drink day. It must not be written, since the reminder
         // count is checked before the drink days are added.
         Json s = with("reminderHistory", seven_thousand);
         s["drinkHistory"] = Json{{"20240105", 400}};
         return s;
       }(),
       err("err.cloud_backup_too_many_days")},
  };
  for (const auto& c : cases) {
    auto result = restore_cloud_snapshot(*stores_, clock_, c.payload);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  // None of the refused payloads may have created the history file.
  EXPECT_FALSE(fs::exists(history_file()));

  // A day of no stored form is left out and named; the copy's other days come in.
  auto broken = restore_cloud_snapshot(
      *stores_, clock_,
      with("drinkHistory", Json{{"20240101", Json{{"schemaVersion", 1}, {"total", 0}}}, {"20240102", 100}}));
  ASSERT_TRUE(broken.has_value()) << broken.error();
  // The object form needs a goal, and this day has none. The refusal names the day and its reason
  // while the restore itself succeeds.
  EXPECT_EQ(to_ordered_json(broken->refused_days).dump(),
            R"([{"dateKey":"20240101","reason":"Backup contains an invalid historical goal"}])");
  EXPECT_EQ(history_on_disk(), (Json{{"20240102", 100}}));
  // Empties the history again, so that the next restore starts without days.
  ASSERT_TRUE(history()->remove("20240102"));
  ASSERT_TRUE(history()->save().has_value());

  // One day fewer gives 7,320, which is accepted; at 100 each the imported amount is 732,000.
  seven_thousand.erase(seven_thousand.begin());
  auto most = restore_cloud_snapshot(*stores_, clock_, with("drinkHistory", seven_thousand));
  ASSERT_TRUE(most.has_value()) << most.error();
  EXPECT_EQ(most->imported_days, 7320u);
  EXPECT_EQ(most->imported_amount, 732000u);
}

TEST_F(CloudSnapshotTest, AddsMissingDaysMergesRemindersAppliesSettingsAndTwiceAddsNothing) {
  seed("20240101", day_object(200, 1500, Json::array({entry(200, "mine")})));
  // "confirmed" holds text where a count belongs, and "extra" is no count at all; the merge has to
  // cope with both.
  ASSERT_TRUE(
      reminders()->set("20240101", parsed(R"({"completed": 3, "confirmed": "many", "extra": true})")).has_value());
  const Json payload =
      snapshot_with(Json{{"20240101", 999},
                         {"20240102", day_object(300, 2000, Json::array({entry(300, "theirs")}))},
                         {"20240103", 700}},
                    parsed(R"({"alert": {"gap": "30", "gold": "2500", "weekdays": [0, 6], "quickAmounts": [2000]},
                 "general": {"isSound": false}, "language": "de-DE", "theme": "dark"})"),
                    parsed(R"({"20240101": {"completed": 2, "confirmed": 1, "skipped": 1},
                 "20240102": {"completed": 0, "timedOut": 0},
                 "20240103": {"displaySeconds": 30, "other": "x"}})"));

  auto first = restore_cloud_snapshot(*stores_, clock_, payload);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The local 20240101 is skipped, so the amount is 300 + 700 = 1000. Reminders change on 20240101
  // and 20240103. The 6 config keys are four alert members, isSound and language.
  EXPECT_EQ(
      to_compact_json(to_ordered_json(*first)),
      R"({"importedDays":2,"skippedDays":1,"importedAmount":1000,"reminderDays":2,"configKeys":6,"refusedDays":[],"refusedReminderDays":[]})");
  EXPECT_EQ(day("20240101"), day_object(200, 1500, Json::array({entry(200, "mine")})))
      << "a local day is never touched";
  EXPECT_EQ(day("20240103"), 700);
  // The restore saves the history itself: the file equals the store without a save() from the
  // test.
  EXPECT_EQ(history_on_disk(), history()->snapshot());

  const Json reminder_file = parse_json(slurp(file_of(kReminderHistoryStoreFile))).value_or(Json());
  // Counts merge by the larger value: completed stays 3 against 2. The unusable "many" gives way
  // to 1, skipped is added, and the local "extra" is kept.
  EXPECT_EQ(reminder_file["20240101"], parsed(R"({"completed": 3, "confirmed": 1, "extra": true, "skipped": 1})"));
  EXPECT_FALSE(reminder_file.contains("20240102")) << "a day of zeros changes nothing";
  // The member "other" is no known count, so it is not taken over from the copy.
  EXPECT_EQ(reminder_file["20240103"], parsed(R"({"displaySeconds": 30})"));

  const Json config_file = parse_json(slurp(file_of(kConfigStoreFile))).value_or(Json());
  EXPECT_EQ(config_file["alert"],
            parsed(R"({"gap": "30", "gold": "2500", "weekdays": [0, 6], "quickAmounts": [2000]})"));
  EXPECT_EQ(config_file["general"], parsed(R"({"isSound": false})"));
  EXPECT_EQ(config_file["language"], "de-DE");
  // A key outside the snapshot's settings is ignored even when the copy carries it.
  EXPECT_FALSE(config_file.contains("theme"));

  const std::string history_before = history_file_text();
  // Taking the larger count makes the merge repeatable, so no reminder day changes the second
  // time. configKeys is 6 again because it counts accepted settings, not changed ones.
  auto second = restore_cloud_snapshot(*stores_, clock_, payload);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(
      to_compact_json(to_ordered_json(*second)),
      R"({"importedDays":0,"skippedDays":3,"importedAmount":0,"reminderDays":0,"configKeys":6,"refusedDays":[],"refusedReminderDays":[]})");
  // The file's text is compared, not just its content, so a rewrite in another form would fail as
  // well.
  EXPECT_EQ(history_file_text(), history_before);
}

TEST_F(CloudSnapshotTest, DaysAndDrinksOutOfBoundAreLeftOutAndNamed) {
  // The fixture's today is 2025-03-15.
  const Json payload = snapshot_with(
      Json{{"00000000", 100},
           {"20240102", day_object(9007199254740991u, 2000,
                                   Json::array({entry(300, "theirs"), entry(9007199254740991u - 300u, "huge")}))},
           {"20250316", 500},
           {"99991231", day_object(300, 2000, Json::array({entry(300, "future")}))}});
  // Today is 20250315, and the day after it still comes in while 99991231 is refused. 00000000 is
  // no date at all.
  auto result = restore_cloud_snapshot(*stores_, clock_, payload);
  ASSERT_TRUE(result.has_value()) << result.error();
  // 20240102 is both imported and named in refusedDays: its oversized drink is dropped and the
  // rest of the day is kept. The imported amount is therefore 300 + 500 = 800.
  EXPECT_EQ(to_compact_json(to_ordered_json(*result)),
            R"({"importedDays":2,"skippedDays":0,"importedAmount":800,"reminderDays":0,"configKeys":0,"refusedDays":[)"
            R"({"dateKey":"00000000","reason":"Invalid record date: 00000000"},)"
            R"({"dateKey":"20240102","reason":"Backup contains an invalid drink amount"},)"
            R"({"dateKey":"99991231","reason":"Invalid record date: 99991231"}],"refusedReminderDays":[]})");
  // The total of the trimmed day is worked out again from the drink that remains, 300, rather than
  // taken from the copy.
  EXPECT_EQ(history_on_disk(),
            (Json{{"20240102", day_object(300, 2000, Json::array({entry(300, "theirs")}))}, {"20250316", 500}}));
}

// A copy whose reminder history holds a day the program cannot take: the restore applies every
// drink day, reminder day and setting it can and names the reminder day it left out, so the same
// copy restored again succeeds again (it never stops after the drink days).
TEST_F(CloudSnapshotTest, ABadReminderDayIsLeftOutAndNamedAndEverythingElseIsApplied) {
  ASSERT_TRUE(reminders()->set("20240101", parsed(R"({"completed": 1})")).has_value());
  ASSERT_TRUE(reminders()->save().has_value());
  // Each copy pairs a good reminder day with one bad day: a dashed key, 29 February in a year
  // without one, a negative count, an array and a bare number. The last three have valid dates, so
  // the day's content is what gets refused.
  struct Case {
    const char* reminders;
    const char* day;
    std::string reason;
  } cases[] = {
      {R"({"20240101": {"completed": 5}, "2024-01-01": {"completed": 1}})", "2024-01-01",
       "Invalid record date: 2024-01-01"},
      {R"({"20240101": {"completed": 5}, "20230229": {"completed": 1}})", "20230229", "Invalid record date: 20230229"},
      {R"({"20240101": {"completed": 5}, "20240102": {"completed": -1}})", "20240102", err("err.reminder_day_invalid")},
      {R"({"20240101": {"completed": 5}, "20240102": [1]})", "20240102", err("err.reminder_day_invalid")},
      {R"({"20240101": {"completed": 5}, "20240102": 3})", "20240102", err("err.reminder_day_invalid")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reminders);
    const Json payload =
        snapshot_with(Json{{"20240105", 400}}, parsed(R"({"language": "de-DE"})"), parsed(c.reminders));
    // The second pass restores the same copy over its own result and must again succeed, naming
    // the same day.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = restore_cloud_snapshot(*stores_, clock_, payload);
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(to_ordered_json(*result)["refusedReminderDays"].dump(),
                Json::array({Json{{"dateKey", c.day}, {"reason", c.reason}}}).dump());
      EXPECT_EQ(result->config_keys, 1u);
    }
    EXPECT_EQ(day("20240105"), 400);
    const Json reminder_file = parse_json(slurp(file_of(kReminderHistoryStoreFile))).value_or(Json());
    // The larger count wins, 5 over the local 1, although another day of the same copy was
    // refused.
    EXPECT_EQ(reminder_file["20240101"], parsed(R"({"completed": 5})"));
    EXPECT_FALSE(reminder_file.contains(c.day));
    const Json config_file = parse_json(slurp(file_of(kConfigStoreFile))).value_or(Json());
    EXPECT_EQ(config_file["language"], "de-DE");
    // The expected reasons were built before the loop and the copy carries a language, so the
    // global language is set to a fixed value before the next case compares messages.
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
    // Puts the count back to 1 and removes the imported drink day, so that the next case has to
    // apply both again instead of passing on what this one left.
    ASSERT_TRUE(reminders()->set("20240101", parsed(R"({"completed": 1})")).has_value());
    ASSERT_TRUE(history()->remove("20240105"));
    ASSERT_TRUE(history()->save().has_value());
  }
}

TEST_F(CloudSnapshotTest, OnlySettingsThatPassTheSharedRulesReachTheSettingsFile) {
  // whitelist_apps and isAutoStart are present locally but are not taken from a snapshot; applying
  // one has to leave them alone.
  ASSERT_TRUE(config()
                  ->set("alert", parsed(R"({"gap": "20", "gold": "1500", "timeStart": "09:00", "timeEnd": "21:00",
      "weekdays": [1, 2], "quickAmounts": [100], "whitelist_apps": ["zoom"]})"))
                  .has_value());
  ASSERT_TRUE(config()->set("general", parsed(R"({"isSound": true, "isAutoStart": true})")).has_value());
  ASSERT_TRUE(config()->set("language", "en-US").has_value());
  // The starting settings, used both to reset before each case and to find out what a case
  // changed.
  const Json kept = config()->snapshot();
  // keys is the number of settings accepted, and changed is the one top-level key expected to
  // differ. Most refusals sit next to an accepted bound: gap 61 against 60, gold 4001 against
  // 4000, a language of 17 characters against 16. Others have the wrong type or form, such as a
  // gap given as a number or "8:00" without its leading zero.
  struct Case {
    const char* config;
    std::uint64_t keys;
    const char* changed;  // the key and its new value, or nullptr
  } cases[] = {
      {R"({"alert": {"gap": "5"}})", 0, nullptr},
      {R"({"alert": {"gap": "61"}})", 0, nullptr},
      {R"({"alert": {"gap": "+20"}})", 0, nullptr},
      {R"({"alert": {"gap": 30}})", 0, nullptr},
      {R"({"alert": {"gap": "-30"}})", 0, nullptr},
      {R"({"alert": {"gold": "999"}})", 0, nullptr},
      {R"({"alert": {"gold": "4001"}})", 0, nullptr},
      {R"({"alert": {"gold": "2.5"}})", 0, nullptr},
      {R"({"alert": {"timeStart": "8:00"}})", 0, nullptr},
      {R"({"alert": {"timeEnd": "24:00"}})", 0, nullptr},
      {R"({"alert": {"timeEnd": "23:60"}})", 0, nullptr},
      {R"({"alert": {"weekdays": []}})", 0, nullptr},
      {R"({"alert": {"weekdays": [1, 7]}})", 0, nullptr},
      {R"({"alert": {"weekdays": [1.0]}})", 0, nullptr},
      {R"({"alert": {"quickAmounts": [100, 205]}})", 0, nullptr},
      {R"({"alert": {"quickAmounts": []}})", 0, nullptr},
      {R"({"alert": {"quickAmounts": [0]}})", 0, nullptr},
      {R"({"alert": {"whitelist_apps": ["x"]}})", 0, nullptr},
      {R"({"general": {"isSound": "true"}})", 0, nullptr},
      {R"({"language": ""})", 0, nullptr},
      {R"({"language": "12345678901234567"})", 0, nullptr},
      {R"({"language": 3})", 0, nullptr},
      {R"({})", 0, nullptr},
      {R"({"alert": {"gap": "60", "gold": "4000", "timeStart": "00:00", "timeEnd": "23:59", "weekdays": [0, 6, 6],
          "quickAmounts": [10, 2000]}})",
       6, "alert"},
      {R"({"general": {"isSound": false}})", 1, "general"},
      {R"({"language": "1234567890123456"})", 1, "language"},
  };
  for (const auto& c : cases) {
    // Each case starts from the same settings, so an accepted value cannot hide or cause a
    // difference in a later case.
    ASSERT_TRUE(config()->set("alert", kept["alert"]).has_value());
    ASSERT_TRUE(config()->set("general", kept["general"]).has_value());
    ASSERT_TRUE(config()->set("language", kept["language"]).has_value());
    auto keys = apply_snapshot_config(*stores_, parsed(c.config));
    ASSERT_TRUE(keys.has_value()) << keys.error();
    EXPECT_EQ(*keys, c.keys) << c.config;
    for (const char* key : {"alert", "general", "language"}) {
      // The string_view makes this a comparison of text; two const char pointers would be compared
      // by address.
      if (c.changed != nullptr && std::string_view(key) == c.changed) {
        EXPECT_NE(config()->get(key), kept[key]) << c.config;
      } else {
        // A refused value must leave the stored setting exactly as it was, not cleared or set to a
        // default.
        EXPECT_EQ(config()->get(key), kept[key]) << c.config << " changed " << key;
      }
    }
  }
  EXPECT_EQ(config()->get("alert").value()["whitelist_apps"], Json::array({"zoom"}));
}

TEST_F(CloudSnapshotTest, TheReminderStepWaitsForTheReminderHistoryLock) {
  // While this lock is held, stick to EXPECT. An ASSERT would return early and destroy the future
  // before the lock, and a future from std::async waits for its task, which is itself waiting for
  // this lock.
  std::unique_lock held(REMINDER_HISTORY_LOCK);
  // Runs on a thread of its own, because the test thread already holds the lock the merge needs.
  auto restore = std::async(std::launch::async, [&] {
    return merge_snapshot_reminder_history(*stores_, parsed(R"({"20240101": {"completed": 4}})"));
  });
  // Still running after 200 ms means the merge is blocked; without the lock it would be expected
  // to finish well within that time.
  EXPECT_EQ(restore.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Nothing may reach the store before the lock is obtained.
  EXPECT_FALSE(reminders()->has("20240101"));
  // Must come before get(), which would otherwise wait for ever.
  held.unlock();
  auto days = restore.get();
  ASSERT_TRUE(days.has_value());
  EXPECT_EQ(*days, 1u);
  EXPECT_EQ(reminders()->get("20240101"), parsed(R"({"completed": 4})"));
}

}  // namespace
}  // namespace zavo
