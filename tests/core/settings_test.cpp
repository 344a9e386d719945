/*
 * Checks how stored JSON turns into AppSettings, first in the reader alone and then through files
 * in a data folder. The reader tests hand alert, general and today values plus a fixed local time
 * to settings_from_values, mostly by way of read(), so the machine's clock plays no part. The
 * SettingsStore tests put files in a folder of their own, open a StoreRegistry on it and call
 * load_app_settings, then compare both the returned settings and what is on disk. A file must be
 * in place before the registry first opens it, and the locale must be set before loading, as it
 * picks the names in the initial whitelist.
 */
#include "core/app/settings.hpp"
#include "core/drinks/drink_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/app/config_store.hpp"
#include "core/app/store_files.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Text that does not parse is recorded as a failure and then read as a null Json, so the remaining
// rows of a table still run.
Json J(const char* text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// Wednesday 2026-12-16 at the given local time (offset +01:00).
LocalDateTime wednesday(int h, int m, int s = 0, std::uint32_t ns = 0) {
  // The weekday 3 (Sunday is 0) is given by hand, not worked out from the date, so both must
  // change together.
  return LocalDateTime{2026, 12, 16, h, m, s, ns, 3, 3600};
}

// A null today means there is no record for the day at all, which is a different input from the
// text "{}".
AppSettings read(const char* alert, const char* general = "{}", const char* today = nullptr,
                 LocalDateTime now = wednesday(10, 0)) {
  Json a = J(alert), g = J(general);
  // Keeps the parsed record alive until settings_from_values has returned, as only a pointer to it
  // is passed.
  std::optional<Json> t;
  if (today) t = J(today);
  return settings_from_values(&a, &g, t ? &*t : nullptr, now);
}

TEST(SettingsReader, DecimalTextRule) {
  // The left side is JSON text, so R"("45")" is a string while a bare 45 is a number, and only
  // strings are accepted. One leading plus and leading zeros are allowed. 18446744073709551615 is
  // the largest 64-bit value; one more gives nullopt instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {R"("45")", 45},
      {R"("+45")", 45},
      {R"("007")", 7},
      {R"("0")", 0},
      {R"("18446744073709551615")", UINT64_MAX},
      {R"("18446744073709551616")", std::nullopt},
      {R"("-5")", std::nullopt},
      {R"("4 5")", std::nullopt},
      {R"(" 45")", std::nullopt},
      {R"("45 ")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("+")", std::nullopt},
      {R"("-")", std::nullopt},
      {R"("++4")", std::nullopt},
      {R"("4.5")", std::nullopt},
      {"45", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decimal_text_value(J(text)), expected) << text;
}

TEST(SettingsReader, AlertValuesAndTheirDefaults) {
  struct Case {
    const char* alert;
    // Minutes times 60: "+45" gives 2700, and the default of 20 gives 1200. 307445734561825861 is
    // the first count whose product no longer fits in 64 bits; wrapped round it would be 44
    // seconds.
    std::uint64_t gap_seconds;
    std::uint64_t gold;
    // Compared in the printed form, which has seconds, so a stored "07:30" is expected as
    // "07:30:00".
    const char* start;
    const char* end;
  };
  // Each field falls back by itself. In the second row "-5", the number 2000, the hour 25 and an
  // end time with seconds are all refused, giving 1200, 1500, 09:00 and 18:00. In the third only
  // the gap is bad, so the gold of "0" stays 0.
  const Case cases[] = {
      {R"({"gap":"+45","gold":"2000","timeStart":"07:30","timeEnd":"18:30"})", 2700, 2000, "07:30:00", "18:30:00"},
      {R"({"gap":"-5","gold":2000,"timeStart":"25:00","timeEnd":"18:30:00"})", 1200, 1500, "09:00:00", "18:00:00"},
      {R"({"gap":"4 5","gold":"0"})", 1200, 0, "09:00:00", "18:00:00"},
      {R"({"gap":"","gold":""})", 1200, 1500, "09:00:00", "18:00:00"},
      {R"({"gap":45,"timeStart":"12:60","timeEnd":" 9:00"})", 1200, 1500, "09:00:00", "18:00:00"},
      {R"({"gap":"+"})", 1200, 1500, "09:00:00", "18:00:00"},
      {"[]", 1200, 1500, "09:00:00", "18:00:00"},
      {"\"alert\"", 1200, 1500, "09:00:00", "18:00:00"},
      // Absurd intervals saturate instead of wrapping round to a tiny one.
      {R"({"gap":"307445734561825861"})", UINT64_MAX, 1500, "09:00:00", "18:00:00"},
      {R"({"gap":"18446744073709551615"})", UINT64_MAX, 1500, "09:00:00", "18:00:00"},
  };
  for (const auto& c : cases) {
    const AppSettings s = read(c.alert);
    EXPECT_EQ(s.gap, c.gap_seconds) << c.alert;
    EXPECT_EQ(s.gold, c.gold) << c.alert;
    EXPECT_EQ(format_time_of_day(s.meta.time_start), c.start) << c.alert;
    EXPECT_EQ(format_time_of_day(s.meta.time_end), c.end) << c.alert;
  }
  // The meta part keeps the minutes as stored, while s.gap holds seconds.
  EXPECT_EQ(read(R"({"gap":"45"})").meta.gap_minutes, 45u);
}

TEST(SettingsReader, TimeWindow) {
  struct Case {
    const char* start;
    const char* end;
    LocalDateTime now;
    bool in_range;
  };
  // Both ends belong to the window, to the nanosecond: 18:00 exactly is inside and half a second
  // later is not. An end of 00:00 stands for the close of the day, so 22:00-00:00 holds at
  // 23:59:59 and at midnight itself. Other windows that cross midnight match at no tested time,
  // and 00:00-00:00 covers 13:00 too.
  const Case cases[] = {
      {"09:00", "18:00", wednesday(9, 0), true},
      {"09:00", "18:00", wednesday(18, 0), true},
      {"09:00", "18:00", wednesday(18, 0, 0, 500'000'000), false},
      {"09:00", "18:00", wednesday(8, 59, 59, 999'999'999), false},
      {"22:00", "00:00", wednesday(22, 0), true},
      {"22:00", "00:00", wednesday(23, 59, 59, 999'999'999), true},
      {"22:00", "00:00", wednesday(0, 0), true},
      {"22:00", "00:00", wednesday(0, 0, 0, 1), false},
      {"22:00", "00:00", wednesday(21, 59, 59), false},
      {"22:00", "06:00", wednesday(23, 0), false},
      {"22:00", "06:00", wednesday(3, 0), false},
      {"12:00", "12:00", wednesday(12, 0), true},
      {"12:00", "12:00", wednesday(12, 0, 0, 1), false},
      {"00:00", "00:00", wednesday(13, 0), true},
  };
  for (const auto& c : cases) {
    Json alert = {{"timeStart", c.start}, {"timeEnd", c.end}};
    Json general = Json::object();
    const AppSettings s = settings_from_values(&alert, &general, nullptr, c.now);
    EXPECT_EQ(s.is_in_time_range, c.in_range)
        << c.start << "-" << c.end << " at " << format_time_of_day(s.meta.current_time);
  }
}

TEST(SettingsReader, WeekdaysWhitelistAndToday) {
  // Only non-negative whole numbers are kept as weekdays, in their stored order, so "2", 3.5 and
  // -1 drop out and 1, 7, 3 remain. The whitelist keeps only its strings.
  const AppSettings s = read(R"({"weekdays":[1,"2",3.5,-1,7,3],"whitelist_apps":["Zoom",1,null,"Webex"]})");
  EXPECT_EQ(s.meta.weekdays, (std::vector<std::uint64_t>{1, 7, 3}));
  EXPECT_EQ(s.meta.today_weekday, 3u);
  EXPECT_TRUE(s.is_work_day);
  EXPECT_EQ(s.whitelist_apps, (std::vector<std::string>{"Zoom", "Webex"}));
  EXPECT_FALSE(read(R"({"weekdays":[1,"3",7]})").is_work_day) << "7 never matches, text never counts";
  // A weekdays value that is not a list makes no day a work day, whereas a missing one means all
  // seven days, as StoreWithAnyKeyIsNeverInitialized shows.
  EXPECT_FALSE(read(R"({"weekdays":"3"})").is_work_day);

  // The day's record may be a bare number or an object with a total. Text, negative numbers and
  // fractions count as 0 in either form.
  const std::pair<const char*, std::uint64_t> totals[] = {
      {"1200", 1200},
      {R"({"total":1200,"entries":[]})", 1200},
      {R"({"total":"1200"})", 0},
      {R"({"total":-5})", 0},
      {R"({"total":12.5})", 0},
      {"-5", 0},
      {"12.5", 0},
      {R"("1200")", 0},
      {"{}", 0},
  };
  for (const auto& [today, total] : totals) EXPECT_EQ(read("{}", "{}", today).today_drink_amount, total) << today;
  EXPECT_EQ(read("{}").today_drink_amount, 0u);
}

TEST(SettingsReader, GeneralSwitches) {
  const LocalDateTime now = wednesday(10, 0);
  // Taken from the same fixed time the reader gets, so that rows can sit exactly on the deadline
  // or one millisecond after it.
  const std::int64_t now_ms = unix_millis(to_instant(now));
  struct Case {
    std::string general;
    bool paused;
  };
  // A positive pausedUntil must be later than now: now + 1 is still paused, now itself is not.
  // Zero and negative values mean a pause without an end. The fractional form 1.5e15 and
  // 9223372036854775808, one more than a signed 64-bit number holds, also stay paused.
  const Case pauses[] = {
      {R"({"isPaused":true})", true},
      {R"({"isPaused":true,"pausedUntil":0})", true},
      {R"({"isPaused":true,"pausedUntil":-3})", true},
      {R"({"isPaused":true,"pausedUntil":)" + std::to_string(now_ms - 60'000) + "}", false},
      {R"({"isPaused":true,"pausedUntil":)" + std::to_string(now_ms + 1) + "}", true},
      {R"({"isPaused":true,"pausedUntil":)" + std::to_string(now_ms) + "}", false},
      {R"({"isPaused":true,"pausedUntil":1.5e15})", true},
      {R"({"isPaused":true,"pausedUntil":9223372036854775808})", true},
      {R"({"isPaused":"true"})", false},
      {R"({"isPaused":false})", false},
  };
  for (const auto& c : pauses) EXPECT_EQ(read("{}", c.general.c_str(), nullptr, now).is_paused, c.paused) << c.general;

  const AppSettings defaults = read("{}", "{}");
  EXPECT_TRUE(defaults.is_show_countdown);
  EXPECT_TRUE(defaults.is_full_screen);
  EXPECT_EQ(defaults.full_screen_scope, FullScreenScope::All);
  EXPECT_EQ(defaults.whitelist_behavior, WhitelistBehavior::Notify);

  // Values of the wrong type and names in the wrong letter case are treated like missing ones, so
  // the result equals the defaults above. The next block uses the same keys in their accepted
  // form.
  const AppSettings odd =
      read("{}", R"({"isCountDown":"false","isFullScreen":0,"fullScreenScope":"Primary","whitelistBehavior":"Pause"})");
  EXPECT_TRUE(odd.is_show_countdown);
  EXPECT_TRUE(odd.is_full_screen);
  EXPECT_EQ(odd.full_screen_scope, FullScreenScope::All);
  EXPECT_EQ(odd.whitelist_behavior, WhitelistBehavior::Notify);

  const AppSettings set = read(
      "{}", R"({"isCountDown":false,"isFullScreen":false,"fullScreenScope":"primary","whitelistBehavior":"pause"})");
  EXPECT_FALSE(set.is_show_countdown);
  EXPECT_FALSE(set.is_full_screen);
  EXPECT_EQ(set.full_screen_scope, FullScreenScope::Primary);
  EXPECT_EQ(set.whitelist_behavior, WhitelistBehavior::Pause);

  // A general value that is no object, together with a null alert, still yields usable defaults.
  Json not_object = "general";
  const AppSettings g = settings_from_values(nullptr, &not_object, nullptr, now);
  EXPECT_TRUE(g.is_full_screen);
  EXPECT_FALSE(g.is_paused);
}

// Gives each test a data folder that does not exist yet, an environment without locale variables
// and a clock that moves only when told to.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run side by side out of each
    // other's folder.
    dir_ = fs::temp_directory_path() / ("zavo-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      // Only variables that were set are remembered, so that TearDown can leave the others unset.
      if (const char* v = std::getenv(var)) saved_env_.emplace_back(var, v);
      unsetenv(var);
    }
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // Cleared first, so that a LANG set by a test does not outlive it when there was none before.
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(var);
    for (const auto& [k, v] : saved_env_) setenv(k.c_str(), v.c_str(), 1);
  }
  fs::path dir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  // 2026-12-16 14:03:27.125 at +01:00, a Wednesday.
  VirtualClock clock_{to_instant(LocalDateTime{2026, 12, 16, 14, 3, 27, 125'000'000, 3, 3600}), 3600};
  // Declared after clock_, because members are built in that order and this one takes the clock.
  VirtualExecutor executor_{clock_};
};

TEST_F(SettingsStore, EmptyStoreIsInitializedAndSaved) {
  // Decides the first whitelist name expected below, which is 腾讯会议 here and Tencent Meeting under
  // en_US.
  setenv("LANG", "zh_CN.UTF-8", 1);
  StoreRegistry stores(dir_, executor_, clock_);
  auto s = load_app_settings(stores, clock_);
  ASSERT_TRUE(s) << s.error();
  // The gap appears twice: 1200 seconds at the top and 20 minutes in meta. 14:03:27.125 lies
  // within 09:00-18:00, hence is_in_time_range is true.
  EXPECT_EQ(to_compact_json(to_json(*s)),
            R"({"gold":1500,"gap":1200,"whitelist_apps":["腾讯会议","Zoom","Google Meet","Microsoft Teams","Webex"],)"
            R"("today_drink_amount":0,"is_work_day":true,"is_in_time_range":true,"is_show_countdown":true,)"
            R"("is_paused":false,"is_full_screen":true,"full_screen_scope":"all","whitelist_behavior":"notify",)"
            R"("meta":{"weekdays":[0,1,2,3,4,5,6],"current_time":"14:03:27.125","time_start":"09:00:00",)"
            R"("time_end":"18:00:00","today_weekday":3,"gap_minutes":20}})");
  // Saved at once, not after the deferred save.
  auto on_disk = parse_json(*read_file(dir_ / kConfigStoreFile));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ((*on_disk)["alert"], initial_alert(true));
  EXPECT_EQ((*on_disk)["general"], initial_general());
  EXPECT_EQ(on_disk->size(), 2u);
}

TEST_F(SettingsStore, EnglishLocaleStartsTheWhitelistWithTencentMeeting) {
  setenv("LANG", "en_US.UTF-8", 1);
  StoreRegistry stores(dir_, executor_, clock_);
  auto s = load_app_settings(stores, clock_);
  ASSERT_TRUE(s);
  // Must stop the test when the list is empty, as front() on an empty vector is undefined.
  ASSERT_FALSE(s->whitelist_apps.empty());
  EXPECT_EQ(s->whitelist_apps.front(), "Tencent Meeting");
}

TEST_F(SettingsStore, StoreWithAnyKeyIsNeverInitialized) {
  fs::create_directories(dir_);
  // A single unrelated key is enough for the store to count as used, so no initial values are put
  // in.
  std::ofstream(dir_ / kConfigStoreFile) << R"({"language":"en-US"})";
  // 20261216 is the local date of clock_, so this total is today's amount.
  std::ofstream(dir_ / kDrinkHistoryStoreFile) << R"({"20261216":{"total":750,"entries":[]}})";
  StoreRegistry stores(dir_, executor_, clock_);
  auto s = load_app_settings(stores, clock_);
  ASSERT_TRUE(s);
  // A file an older version or a hand edit left: every missing key takes the one default, the
  // same the drinks and streaks count against.
  EXPECT_EQ(s->gap, 1200u);
  EXPECT_EQ(s->gold, 1500u);
  EXPECT_EQ(read_daily_goal(stores), s->gold);
  EXPECT_EQ(s->meta.weekdays, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(s->is_work_day);
  // A missing whitelist reads as empty; the five meeting apps come only with the initial values.
  EXPECT_TRUE(s->whitelist_apps.empty());
  EXPECT_EQ(s->today_drink_amount, 750u);
  // Ten times the default save delay of 100 ms, so a change made while loading would have reached
  // the file by now.
  executor_.advance(1s);
  EXPECT_EQ(*read_file(dir_ / kConfigStoreFile), R"({"language":"en-US"})") << "nothing is written";
  auto config = stores.open(kConfigStoreFile);
  EXPECT_EQ((*config)->keys(), (std::vector<std::string>{"language"}));
}

TEST_F(SettingsStore, MalformedStoreIsKeptAsideAndReplacedByInitialValues) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / kConfigStoreFile) << "{\"alert\": {";
  StoreRegistry stores(dir_, executor_, clock_);
  auto s = load_app_settings(stores, clock_);
  ASSERT_TRUE(s);
  auto on_disk = parse_json(*read_file(dir_ / kConfigStoreFile));
  ASSERT_TRUE(on_disk);
  // The two keys are alert and general, just as for a store that started empty.
  EXPECT_EQ(on_disk->size(), 2u);
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // The rest of the name is a time stamp, so only the front part is compared.
    if (entry.path().filename().string().starts_with("config_store.json.corrupt-")) {
      kept = *read_file(entry.path()) == "{\"alert\": {";
    }
  }
  EXPECT_TRUE(kept) << "the unreadable file is kept beside the new one";
}

TEST_F(SettingsStore, FailedInitialSaveKeepsValuesInMemory) {
  StoreRegistry stores(dir_, executor_, clock_);
  // Both stores are opened while the folder is merely absent. The registry hands out the same
  // instances later, so loading meets the blocked folder only when it saves.
  ASSERT_TRUE(stores.open(kConfigStoreFile));
  ASSERT_TRUE(stores.open(kDrinkHistoryStoreFile));
  // The folder cannot be created any more: a file stands where it belongs.
  fs::remove_all(dir_);
  std::ofstream(dir_) << "a file where the data folder should be";
  testing::internal::CaptureStdout();
  auto s = load_app_settings(stores, clock_);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->gold, 1500u);
  EXPECT_NE(out.find("initialising the settings failed: "), std::string::npos) << out;
  // The second call finds the keys set by the first one in the store that is still open, although
  // none of them reached the disk.
  auto again = load_app_settings(stores, clock_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->gold, 1500u) << "the in-memory values stay";
  fs::remove(dir_);
}

}  // namespace
}  // namespace zavo
