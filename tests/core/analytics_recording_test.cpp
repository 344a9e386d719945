/*
 * Drives the analytics recorder through direct event calls and through dispatcher commands, and
 * compares the requests sent, the state file and the in-memory snapshot. An accepted event moves
 * counters and dates in the state, is saved, and is uploaded through the test executor. The
 * fixture's clock, environment, program path and HTTP client decide the inputs, and the tests set
 * environment and stored files before start(). Calling start() again on the same data folder plays
 * the part of a program restart.
 */
#include <gtest/gtest.h>

#include "analytics_test_support.hpp"
#include "core/analytics/analytics_commands.hpp"
#include "core/app/dispatcher.hpp"

namespace zavo {
namespace {

using namespace analytics_testing;

class AnalyticsRecording : public AnalyticsFixture {};

TEST_F(AnalyticsRecording, EventNamesAreCleaned) {
  // The cut to 40 comes before the prefix: "2" and 45 letters are cut to "2" and 39 letters, and
  // the "e" that a leading digit or underscore calls for is then put in front, which makes 41
  // characters.
  const std::pair<std::string, std::string> cases[] = {
      {"9lives", "e9lives"},
      {"_tap", "e_tap"},
      {"app-open", "appopen"},
      {"Screen View!", "ScreenView"},
      {std::string(45, 'a'), std::string(40, 'a')},
      {"2" + std::string(45, 'b'), "e2" + std::string(39, 'b')},
  };
  auto& a = start();
  for (const auto& [raw, expected] : cases) {
    a.track_event(raw, Json::object());
    auto sent = uploads();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["events"][0]["name"], expected) << raw;
  }
  // "appopen" is not app_open: none of its parameters were added.
  EXPECT_FALSE(uploads()[2]["events"][0]["params"].contains("is_first_open"));

  const std::size_t before = uploads().size();
  const std::string file_before = slurp(state_file());
  // A name that cleans to nothing is dropped before the state changes: neither a request nor a
  // changed state file may follow.
  for (const char* nothing : {"", " - !?", "水"}) a.track_event(nothing, Json::object());
  EXPECT_EQ(uploads().size(), before);
  EXPECT_EQ(slurp(state_file()), file_before);
}

TEST_F(AnalyticsRecording, UploadCarriesTheConfiguredRequest) {
  env_["ZAVO_GA4_API_SECRET"] = "se cret&x=1#";
  auto& a = start();
  a.track_event("tray_action", Json{{"action", "pause"}});
  a.track_event("notification_shown", Json{{"trigger", "desktop"}});
  // Both events are recorded before the queue runs. The first body still lacks notif_shown_count,
  // so a body has to take its properties when its event is recorded; taken at sending time, they
  // would include the second event's count.
  executor_.run_ready();
  auto sent = http_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://collect.test/mp/collect?measurement_id=G-TEST000001&api_secret=se%20cret%26x%3D1%23");
  EXPECT_EQ(sent[0].content_type, "application/json");
  EXPECT_EQ(sent[0].options.total_timeout, std::chrono::milliseconds(8000));
  EXPECT_TRUE(sent[0].options.https_only);

  const Json first = Json::parse(sent[0].body);
  const Json second = Json::parse(sent[1].body);
  EXPECT_EQ(first["client_id"], a.snapshot().client_id);
  EXPECT_EQ(second["client_id"], first["client_id"]);
  EXPECT_EQ(first["events"][0]["params"]["session_id"], 1'773'144'000);
  EXPECT_EQ(second["events"][0]["params"]["session_id"], 1'773'144'000);
  EXPECT_EQ(first["events"][0]["params"]["app_version"], "1.2.3");
  EXPECT_EQ(first["events"][0]["params"]["os"], "linux");
  EXPECT_EQ(first["events"][0]["params"]["action"], "pause");
  // User properties as they stood at each event.
  EXPECT_FALSE(first["user_properties"].contains("notif_shown_count"));
  // The event's own count is already in: the counter moves before the user properties are taken.
  EXPECT_EQ(second["user_properties"]["notif_shown_count"], (Json{{"value", "1"}}));
  EXPECT_EQ(second["user_properties"]["install_channel"], (Json{{"value", "release"}}));
  EXPECT_EQ(second["user_properties"]["guide_status"], (Json{{"value", "not_shown"}}));
}

TEST_F(AnalyticsRecording, SwitchedOffRecordsAndSendsNothing) {
  auto& a = start();
  a.set_enabled(false);
  // Read after the switch, since set_enabled writes the file itself; from here on the events must
  // leave it unchanged.
  const std::string file = slurp(state_file());
  a.track_event("app_open", Json::object());
  a.track_event("drink_recorded", Json{{"amount", 200}});
  a.track_drink_recorded("notification", 200, 2000, 1500, true, true);
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(slurp(state_file()), file);
  State s = a.snapshot();
  EXPECT_FALSE(s.first_open_date);
  EXPECT_FALSE(s.install_channel);
  EXPECT_TRUE(s.counters.empty());

  a.set_enabled(true);
  a.track_event("app_open", Json::object());
  // One upload, for this event alone: the calls made while off were dropped, not kept for later.
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(AnalyticsRecording, UnconfiguredSendsNothingAndWarnsOnce) {
  for (const char* blank_secret : {"", "   "}) {
    env_["ZAVO_GA4_API_SECRET"] = blank_secret;
    // Each round starts a new recorder, which warns anew; within a round two events give one
    // warning. A secret of spaces counts as missing.
    auto& a = start();
    ::testing::internal::CaptureStderr();
    a.track_event("app_open", Json::object());
    a.track_event("notification_shown", Json::object());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[analytics] ZAVO_GA4_MEASUREMENT_ID / ZAVO_GA4_API_SECRET not configured; desktop analytics skipped\n");
    EXPECT_TRUE(uploads().empty());
    // Without credentials the event is not recorded either, so no state file appears, while the
    // user's switch still reads as on.
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_TRUE(a.is_enabled());
  }
  // The build's own values stand in for unset variables.
  env_.clear();
  auto s = setup();
  s.builtin_measurement_id = "G-BUILT00001";
  s.builtin_api_secret = "built-secret";
  DesktopAnalytics built(std::move(s), clock_, executor_, system_);
  built.track_event("app_open", Json::object());
  executor_.run_ready();
  ASSERT_EQ(http_.requests().size(), 1u);
  EXPECT_NE(http_.requests()[0].url.find("measurement_id=G-BUILT00001&api_secret=built-secret"), std::string::npos);
}

TEST_F(AnalyticsRecording, AppOpenCountsDaysAndInstallAge) {
  auto& a = start();
  // The caller's is_first_open is there to be overruled by the computed value, while launch_source
  // passes through.
  a.track_event("app_open", Json{{"launch_source", "icon"}, {"is_first_open", "caller"}});
  Json p = last_params();
  EXPECT_EQ(p["is_first_open"], true);
  EXPECT_EQ(p["install_days"], 1);
  EXPECT_EQ(p["active_days"], 1);
  EXPECT_EQ(p["launch_source"], "icon");

  clock_.advance(std::chrono::hours(5));
  a.track_event("app_open", Json::object());
  p = last_params();
  EXPECT_EQ(p["is_first_open"], false);
  EXPECT_EQ(p["active_days"], 1);

  // Install age counts the first day as 1, so 10 to 13 March gives 3 + 1 = 4. Active days count
  // the days with an app_open, here two.
  clock_.set_now(utc(2026, 3, 13));
  a.track_event("app_open", Json::object());
  p = last_params();
  EXPECT_EQ(p["install_days"], 4);
  EXPECT_EQ(p["active_days"], 2);
  State s = a.snapshot();
  EXPECT_EQ(s.first_open_date, "2026-03-10");
  EXPECT_EQ(s.last_active_date, "2026-03-13");
  EXPECT_EQ(s.active_days, 2u);

  // A first-open date after today, or one that does not parse, gives 1.
  for (const char* first : {"2026-04-01", "10.03.2026"}) {
    State stored = s;
    stored.first_open_date = first;
    // Rewritten before start() so that the new recorder works from the odd date. That date must
    // also stay as stored, not be replaced by today's.
    spit(state_file(), serialize_state(stored));
    start().track_event("app_open", Json::object());
    EXPECT_EQ(last_params()["install_days"], 1) << first;
    EXPECT_EQ(analytics_->snapshot().first_open_date, first);
  }
}

TEST_F(AnalyticsRecording, PerEventRulesMoveTheRightCounters) {
  struct Step {
    const char* name;
    const char* params;
    const char* key;  // what to look at afterwards
    std::int64_t expected;
  };
  // One recorder runs all steps, so each expected value is a running one and their order matters.
  // guide_dismiss_count keeps the highest whole number seen (2 stays after 1, 3.0 and "7"). A
  // negative, fractional or missing amount adds nothing to drink_ml_total, yet the drink counts:
  // four events give drink_record_count 4. goal_reached must be the boolean true, and a
  // drink_goal_reached on the same day does not count that day twice.
  const Step steps[] = {
      {"guide_dismiss", R"({"dismiss_count": 2})", "guide_dismiss_count", 2},
      {"guide_dismiss", R"({"dismiss_count": 1})", "guide_dismiss_count", 2},
      {"guide_dismiss", R"({"dismiss_count": 3.0})", "guide_dismiss_count", 2},
      {"guide_dismiss", R"({"dismiss_count": "7"})", "guide_dismiss_count", 2},
      {"drink_recorded", R"({"amount": 250})", "drink_ml_total", 250},
      {"drink_recorded", R"({"amount": -50})", "drink_ml_total", 250},
      {"drink_recorded", R"({"amount": 250.5})", "drink_ml_total", 250},
      {"drink_recorded", R"({})", "drink_record_count", 4},
      {"drink_recorded", R"({"source": "Manual_today"})", "manual_drink_count", 0},
      {"drink_recorded", R"({"source": "manual_today"})", "manual_drink_count", 1},
      {"drink_recorded", R"({"goal_reached": "true"})", "goal_reached_days", 0},
      {"drink_recorded", R"({"goal_reached": true})", "goal_reached_days", 1},
      {"drink_goal_reached", R"({})", "goal_reached_days", 1},
      {"notification_shown", "null", "notif_shown_count", 1},
      {"notification_opened", "[1]", "notif_opened_count", 1},
      {"notification_action_drink", R"({})", "notif_drink_count", 1},
      {"fullscreen_drink_click", R"({})", "fullscreen_drink_count", 1},
      {"fullscreen_reminder_shown", R"({})", "fullscreen_shown_count", 1},
      {"fullscreen_skip", R"({})", "fullscreen_shown_count", 1},
  };
  auto& a = start();
  for (const auto& step : steps) {
    a.track_event(step.name, Json::parse(step.params));
    State s = a.snapshot();
    // Asking contains first matters: operator[] would insert a zero into s, and s is compared with
    // the saved state below.
    const std::int64_t value = s.counters.contains(step.key) ? s.counters[step.key] : 0;
    EXPECT_EQ(value, step.expected) << step.name << " " << step.params;
    // The state is saved for every event.
    auto saved = parse_state(slurp(state_file()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, s);
  }
  EXPECT_EQ(uploads().size(), std::size(steps));
  // The highest count accepted above was 2, which leaves the status alone; the next test reaches
  // "dismissed" with 3.
  EXPECT_EQ(a.snapshot().guide_status, "not_shown");

  // The goal day moves again after local midnight.
  clock_.set_now(utc(2026, 3, 11, 0));
  a.track_event("drink_goal_reached", Json::object());
  EXPECT_EQ(a.snapshot().counters["goal_reached_days"], 2);
}

// A completed guide is not final: a later guide_shown takes the status back to in_progress.
TEST_F(AnalyticsRecording, GuideStatusFollowsTheLatestGuideEvent) {
  auto& a = start();
  const std::pair<const char*, const char*> steps[] = {
      {"guide_shown", "in_progress"},
      {"guide_complete", "completed"},
      {"guide_shown", "in_progress"},
  };
  for (const auto& [name, status] : steps) {
    a.track_event(name, Json::object());
    EXPECT_EQ(a.snapshot().guide_status, status) << name;
  }
  a.track_event("guide_dismiss", Json{{"dismiss_count", 3}});
  EXPECT_EQ(a.snapshot().guide_status, "dismissed");
  EXPECT_EQ(a.snapshot().counters["guide_dismiss_count"], 3);
}

TEST_F(AnalyticsRecording, StoredExtremesNeverGoNegative) {
  State stored;
  stored.client_id = "c";
  // -4 + 1 is still below zero and ends as 0. The other two sit near the 64-bit maximum: adding
  // 100 to max - 10, or 1 to max, would overflow, and the expected result is 0, not the maximum.
  stored.counters = {{"drink_record_count", -4},
                     {"drink_ml_total", std::numeric_limits<std::int64_t>::max() - 10},
                     {"notif_shown_count", std::numeric_limits<std::int64_t>::max()}};
  fs::create_directories(data_);
  spit(state_file(), serialize_state(stored));
  auto& a = start();
  a.track_event("drink_recorded", Json{{"amount", 100}});
  a.track_event("notification_shown", Json::object());
  State s = a.snapshot();
  EXPECT_EQ(s.counters["drink_record_count"], 0);
  EXPECT_EQ(s.counters["drink_ml_total"], 0);
  EXPECT_EQ(s.counters["notif_shown_count"], 0);
  EXPECT_EQ(s.client_id, "c");
}

TEST_F(AnalyticsRecording, InstallChannelIsSettledOnceFromTheFirstSourceThatGivesOne) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> file;
    std::optional<fs::path> program;
    std::string expected;
  };
  // The order is variable, file, program path, then "release". A source that cleans to nothing
  // ("***", blanks) passes the turn to the next. The path check ignores case but looks at the
  // start: /SNAP/... gives "store", /opt/snap/... does not.
  const Case cases[] = {
      {"  Beta Channel! ", "nightly", fs::path("/snap/zavo/1/zavo"), "betachannel"},
      {"***", "Nightly\n", fs::path("/snap/zavo/1/zavo"), "nightly"},
      {std::nullopt, "\xff\xfe", fs::path("/SNAP/zavo/12/bin/zavo"), "store"},
      {std::nullopt, std::nullopt, fs::path("/app/bin/zavo"), "store"},
      {std::nullopt, "  ", fs::path("/opt/snap/zavo"), "release"},
      {std::nullopt, std::nullopt, std::nullopt, "release"},
  };
  for (const auto& c : cases) {
    // The channel settled in the previous round is stored in the data folder and would win over
    // the new sources, so every round begins with an empty folder.
    fs::remove_all(data_);
    fs::create_directories(data_);
    env_.erase("ZAVO_INSTALL_CHANNEL");
    if (c.env) env_["ZAVO_INSTALL_CHANNEL"] = *c.env;
    if (c.file) spit(data_ / "install-channel", *c.file);
    system_.program = c.program;
    auto& a = start();
    a.track_event("app_open", Json::object());
    EXPECT_EQ(a.snapshot().install_channel, c.expected) << c.expected;
    EXPECT_EQ(last_params()["install_channel"], c.expected);
    http_.sent.clear();
  }
  // Once stored, a later change of the sources has no effect.
  env_["ZAVO_INSTALL_CHANNEL"] = "other";
  start().track_event("app_open", Json::object());
  EXPECT_EQ(analytics_->snapshot().install_channel, "release");
}

TEST_F(AnalyticsRecording, NotificationDrinkRecordsTheGoalOnlyWhenCrossed) {
  struct Case {
    std::int64_t amount, total_after, goal;
    bool reached;
    std::vector<std::string> events;
  };
  // The goal event is due when this drink itself takes the total over the goal and the reached
  // flag is set. 2100 - 300 = 1800 crosses 2000; 2300 - 200 = 2100 was already past it. In the
  // last case 2100 - 5000 is negative and would cross a goal of 0, so that goal has to be ruled
  // out separately.
  const Case cases[] = {
      {300, 2100, 2000, true, {"drink_recorded", "drink_goal_reached"}},
      {200, 2300, 2000, true, {"drink_recorded"}},
      {300, 2100, 2000, false, {"drink_recorded"}},
      {5000, 2100, 0, true, {"drink_recorded"}},
  };
  auto& a = start();
  for (const auto& c : cases) {
    http_.sent.clear();
    a.track_drink_recorded("notification", c.amount, c.total_after, c.goal, c.reached, true);
    auto sent = uploads();
    std::vector<std::string> names;
    for (const auto& body : sent) names.push_back(body["events"][0]["name"]);
    EXPECT_EQ(names, c.events) << c.total_after;
    const Json& p = sent[0]["events"][0]["params"];
    EXPECT_EQ(p["amount"], c.amount);
    EXPECT_EQ(p["source"], "notification");
    EXPECT_EQ(p["today_total_after"], c.total_after);
    EXPECT_EQ(p["goal_reached"], c.reached);
    EXPECT_EQ(p["deferred"], true);
    if (names.size() == 2) {
      const Json& g = sent[1]["events"][0]["params"];
      EXPECT_EQ(g["total_ml"], c.total_after);
      EXPECT_EQ(g["goal_ml"], c.goal);
      EXPECT_EQ(g["source"], "notification");
    }
  }
  EXPECT_EQ(a.snapshot().counters["drink_ml_total"], 300 + 200 + 300 + 5000);
}

// The five commands through the dispatcher.
class AnalyticsCommands : public AnalyticsFixture {
 protected:
  // Runs posted work at once on the calling thread, so a test has just the executor's queue to run
  // by hand.
  struct InlineUi final : UiThread {
    void post(std::function<void()> fn) override { fn(); }
    bool is_ui_thread() const override { return true; }
  };

  // Sends one command as "main", runs the executor's queue and returns the answer. The callback
  // writes to the local `answer` by reference, so the queue has to run before this returns. A
  // missing answer fails the test and gives {false, ""} instead of reading an empty optional.
  std::pair<bool, std::string> call(const std::string& name, Json args = Json::object()) {
    std::optional<std::pair<bool, std::string>> answer;
    EXPECT_TRUE(dispatcher_.dispatch(CommandCall{name, std::move(args), "main"},
                                     [&](bool ok, std::string payload) { answer.emplace(ok, std::move(payload)); }));
    executor_.run_ready();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::pair{false, std::string()});
  }

  // The base set-up comes first because start() relies on the fixture. The commands are wired to
  // the recorder started here, and the tests of this class keep to that one.
  void SetUp() override {
    AnalyticsFixture::SetUp();
    wire_analytics_commands(dispatcher_, start());
  }

  // Declared before dispatcher_, whose initializer takes it: members are built in this order and
  // destroyed in reverse.
  InlineUi ui_;
  Dispatcher dispatcher_{ui_, executor_};
};

TEST_F(AnalyticsCommands, SwitchIsReadAndWritten) {
  EXPECT_EQ(call("analytics_is_enabled"), (std::pair<bool, std::string>{true, "true"}));
  EXPECT_EQ(call("analytics_set_enabled", Json{{"enabled", false}}), (std::pair<bool, std::string>{true, "null"}));
  auto saved = parse_state(slurp(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->enabled);
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(saved->client_id.size(), 36u);
  EXPECT_EQ(call("analytics_is_enabled").second, "false");

  const std::string file = slurp(state_file());
  // A missing, mistyped or null flag is refused without touching the setting, so the file keeps
  // its bytes.
  for (const Json& bad : {Json::object(), Json{{"enabled", "false"}}, Json{{"enabled", nullptr}}}) {
    auto [ok, payload] = call("analytics_set_enabled", bad);
    EXPECT_FALSE(ok) << bad.dump();
    EXPECT_NE(payload.find("invalid args `enabled` for command `analytics_set_enabled`"), std::string::npos);
  }
  EXPECT_EQ(slurp(state_file()), file);

  // A switch that does not reach the disk is not answered as done.
  fs::remove(state_file());
  // A directory in the place of the state file makes the save fail even for a user whom file
  // permissions do not stop.
  fs::create_directories(state_file());
  ::testing::internal::CaptureStderr();
  auto [ok, payload] = call("analytics_set_enabled", Json{{"enabled", true}});
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(payload.find("analytics setting not saved: "), std::string::npos) << payload;
  // Clears the way for the next save, which writes the off state again; the comparison with `file`
  // below relies on that.
  fs::remove(state_file());
  EXPECT_EQ(call("analytics_set_enabled", Json{{"enabled", false}}).second, "null");

  // params may be left out. With the switch off the command still answers null, although the event
  // is dropped.
  EXPECT_EQ(call("analytics_log", Json{{"name", "screen_view"}}).second, "null");
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(slurp(state_file()), file);
  EXPECT_EQ(call("analytics_sync_properties"), (std::pair<bool, std::string>{true, "null"}));
}

TEST_F(AnalyticsCommands, LogHandsPageEventsToRecording) {
  EXPECT_EQ(call("analytics_log", Json{{"name", "screen_view"}, {"params", {{"screen_name", "history"}}}}).second,
            "null");
  // A null params counts as none: the event goes out with just the seven base entries.
  EXPECT_EQ(call("analytics_log", Json{{"name", "backup_import_cancel"}, {"params", nullptr}}).second, "null");
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["events"][0]["params"]["screen_name"], "history");
  EXPECT_EQ(sent[1]["events"][0]["name"], "backup_import_cancel");
  EXPECT_EQ(sent[1]["events"][0]["params"].size(), 7u);
  EXPECT_FALSE(call("analytics_log", Json{{"params", Json::object()}}).first);
  EXPECT_FALSE(call("analytics_log", Json{{"name", 5}}).first);
  EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(AnalyticsCommands, ScriptErrorsAreLoggedWholeAndSentCut) {
  // 250 characters exceed the 100-character limit on parameter values, which tells the two outputs
  // apart: the printed line keeps all of them, the upload the first 100.
  std::string message(250, 'm');
  ::testing::internal::CaptureStderr();
  auto answer = call("analytics_record_exception", Json{{"message", message}});
  call("analytics_record_exception", Json{{"message", "boom"}, {"stack", "at f (x.js:1)"}, {"screen", "history"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(err, "[analytics] page exception screen= message=" + message + " stack=\n" +
                     "[analytics] page exception screen=history message=boom stack=at f (x.js:1)\n");
  auto sent = uploads();
  ASSERT_EQ(sent.size(), 2u);
  const Json& p = sent[0]["events"][0]["params"];
  EXPECT_EQ(sent[0]["events"][0]["name"], "js_error");
  EXPECT_EQ(p["message"], std::string(100, 'm'));
  EXPECT_EQ(p["screen"], "");
  EXPECT_EQ(p["has_stack"], false);
  EXPECT_EQ(sent[1]["events"][0]["params"]["has_stack"], true);
  EXPECT_EQ(sent[1].dump().find("x.js"), std::string::npos);  // the stack itself is never sent

  // Off: the line is still printed, nothing is sent.
  call("analytics_set_enabled", Json{{"enabled", false}});
  ::testing::internal::CaptureStderr();
  // Null and missing texts both stand for an empty one; a number, as for stack below, is refused.
  call("analytics_record_exception", Json{{"message", nullptr}, {"screen", "about"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[analytics] page exception screen=about message= stack=\n");
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_FALSE(call("analytics_record_exception", Json{{"stack", 1}}).first);
}

}  // namespace
}  // namespace zavo
