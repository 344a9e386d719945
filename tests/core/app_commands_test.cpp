/*
 * Sends commands by name through a Dispatcher and checks both the JSON answer and what the command
 * left behind in the fakes, the timer state and the store files. The fixture wires five groups of
 * commands onto one dispatcher whose UI thread runs work at once and whose executor is driven by
 * hand, so call() can run what is due and return the one answer. The services refer to fixture
 * members, so a test changes timer_, app_ or system_ between calls and the next answer reflects
 * it. Two tests work without the fixture, on os-release parsing and on the facts of the running
 * machine.
 */
#include "core/app/app_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/analytics/analytics_commands.hpp"
#include "core/analytics/desktop_analytics.hpp"
#include "core/app/localization.hpp"
#include "core/app/posix_system_info.hpp"
#include "core/app/store_files.hpp"
#include "core/base/atomic_file.hpp"
#include "core/google_signin/google_signin_commands.hpp"
#include "core/reminders/installed_apps.hpp"
#include "core/reminders/timer_commands.hpp"
#include "core/reminders/timer_state.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

// Runs posted work before post returns and claims to be the UI thread, so no event loop is needed.
class FakeUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool is_ui_thread() const override { return true; }
};

// Records exit statuses instead of ending the test process.
class FakeAppControl final : public AppControl {
 public:
  void exit(int status) override { exits.push_back(status); }
  std::optional<PhysicalSize> window_inner_size(std::string_view label) override {
    // Any label but "main" counts as a window that does not exist.
    if (label != "main") return std::nullopt;
    return main_size;
  }
  std::vector<int> exits;
  // A test resets this to play a main window whose size cannot be read.
  std::optional<PhysicalSize> main_size = PhysicalSize{760, 540};
};

class FakeSystemInfo final : public SystemInfo {
 public:
  OsFacts os_facts() const override { return facts; }
  std::expected<fs::path, std::string> executable_path() const override { return program; }
  // Public and copied out on each call, so a test can swap the facts between two commands.
  OsFacts facts{"linux", "Debian GNU/Linux 12 (bookworm)", "aarch64"};
  fs::path program = "/opt/Zavo App/zavo";
};

class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template must be a writable string, and it holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "zavo-app-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    stores_ = std::make_unique<StoreRegistry>(dir_ / "data", executor_, clock_);
    autostart_ = std::make_unique<Autostart>(dir_ / "autostart" / "com.zavo.app.desktop", system_);
    // Built after stores_ and autostart_, since both are dereferenced here. It gets timer_.running
    // itself, so later changes of the flag reach the commands.
    services_ = std::make_unique<AppServices>(
        AppServices{*stores_, clock_, timer_.running, app_, system_, *autostart_, "0.6.5-beta.1+7"});
    analytics_ = std::make_unique<DesktopAnalytics>(AnalyticsSetup{dir_ / "data"}, clock_, executor_, system_);
    fs::create_directories(dir_ / "applications");
    std::ofstream(dir_ / "applications" / "b.desktop") << "[Desktop Entry]\nType=Application\nName=Zoom\nExec=zoom\n";
    std::ofstream(dir_ / "applications" / "a.desktop") << "[Desktop Entry]\nType=Application\nName=Zavo\nExec=zavo\n";
    // One of the two entries carries the name given here, the application's own;
    // get_installed_apps is later expected to list only the other.
    installed_apps_ = std::make_unique<InstalledApps>(std::vector<fs::path>{dir_ / "applications"}, "Zavo");
    // The commands the host wires from the application and the timer's features.
    wire_app_commands(dispatcher_, *services_);
    // The null pointer means no Google registration, which makes google_oauth_available answer
    // false.
    wire_google_signin_commands(dispatcher_, nullptr);
    wire_analytics_commands(dispatcher_, *analytics_);
    wire_timer_commands(dispatcher_, timer_);
    wire_installed_apps_commands(dispatcher_, *installed_apps_);
  }
  void TearDown() override {
    // The stores go while their folder still exists.
    stores_.reset();
    fs::remove_all(dir_);
  }

  // Dispatches one command as window "main", runs the executor and returns the answer as success
  // flag and JSON text. The answer has to come by the end of run_ready, because the callback
  // writes to locals of this method.
  std::pair<bool, std::string> call(std::string name, Json args = Json::object()) {
    // A list rather than a single slot, so that a command answering twice is noticed as well as
    // one that does not answer.
    std::vector<std::pair<bool, std::string>> answers;
    std::mutex mutex;
    EXPECT_TRUE(
        dispatcher_.dispatch(CommandCall{std::move(name), std::move(args), "main"}, [&](bool ok, std::string payload) {
          std::lock_guard lock(mutex);
          answers.emplace_back(ok, std::move(payload));
        }));
    executor_.run_ready();
    EXPECT_EQ(answers.size(), 1u);
    // With no answer, the failed check above is followed by a plain failure value, since front()
    // on an empty vector is undefined.
    return answers.empty() ? std::pair{false, std::string()} : answers.front();
  }

  fs::path dir_;
  VirtualClock clock_{SystemTime{std::chrono::seconds(1'781'000'000)}, 0};
  // Built on clock_, which therefore has to be declared before it.
  VirtualExecutor executor_{clock_};
  FakeUiThread ui_;
  FakeAppControl app_;
  FakeSystemInfo system_;
  TimerState timer_;
  std::unique_ptr<StoreRegistry> stores_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<DesktopAnalytics> analytics_;
  std::unique_ptr<InstalledApps> installed_apps_;
  // Declared last and so destroyed first, before the services and stores its handlers work on.
  Dispatcher dispatcher_{ui_, executor_};
};

TEST_F(AppCommandsTest, WiredCommandsSoFar) {
  const std::vector<std::string_view> wired = {"quit",
                                               "setting",
                                               "get_app_runtime_info",
                                               "enable_silent_autostart",
                                               "google_oauth_available",
                                               "sync_set_remote_reminder",
                                               "analytics_log",
                                               "analytics_is_enabled",
                                               "analytics_set_enabled",
                                               "analytics_sync_properties",
                                               "analytics_record_exception",
                                               "start_timer",
                                               "pause_timer",
                                               "reset_timer",
                                               "sync_desktop_state",
                                               "sync_set_suppressed",
                                               "get_installed_apps"};
  // Vectors compare in order, so a newly wired command has to be added at its place in the list,
  // not just anywhere.
  EXPECT_EQ(dispatcher_.wired(), wired);
  for (const auto& entry : command_table()) {
    // Commands that declare arguments are skipped because call() sends an empty object here, and a
    // missing key has a rejection text of its own.
    if (dispatcher_.is_wired(entry.name) || !entry.args.empty()) continue;
    auto [ok, payload] = call(std::string(entry.name));
    EXPECT_FALSE(ok) << entry.name;
    EXPECT_EQ(payload, rejection_payload(std::string(entry.name) + " is not available yet"));
  }
}

TEST_F(AppCommandsTest, RuntimeInfoOnAFreshInstallation) {
  timer_.running = false;
  auto [ok, payload] = call("get_app_runtime_info");
  ASSERT_TRUE(ok) << payload;
  // ordered_json keeps the keys as they stand in the text, which lets the test check their order
  // too.
  auto info = nlohmann::ordered_json::parse(payload);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"is_running", "app_settings", "version", "os_version", "os_arch", "chip_info"}));
  EXPECT_EQ(info["is_running"], false);
  EXPECT_EQ(info["version"], "0.6.5-beta.1+7");
  // The distribution's name and the architecture, joined by a space.
  EXPECT_EQ(info["os_version"], "Debian GNU/Linux 12 (bookworm) aarch64");
  EXPECT_EQ(info["os_arch"], "aarch64");
  EXPECT_EQ(info["chip_info"], "Unknown");
  EXPECT_EQ(info["app_settings"]["gold"], 1500);
  EXPECT_EQ(info["app_settings"]["gap"], 1200);
  EXPECT_TRUE(info["app_settings"].contains("meta"));
  // The empty settings store was filled and saved before the answer.
  auto saved = read_file(dir_ / "data" / std::string(kConfigStoreFile));
  ASSERT_TRUE(saved) << saved.error();
  auto config = parse_json(*saved);
  ASSERT_TRUE(config);
  // The store holds the number as the string "1500", while the answer above gives it as the number
  // 1500.
  EXPECT_EQ((*config)["alert"]["gold"], "1500");

  // No rewiring is needed for the change to show: the services refer to the flag and do not hold a
  // copy.
  timer_.running = true;
  EXPECT_EQ(nlohmann::ordered_json::parse(call("get_app_runtime_info").second)["is_running"], true);

  // Without a distribution name the family stands in.
  system_.facts = {"linux", "", "x86_64"};
  EXPECT_EQ(nlohmann::ordered_json::parse(call("get_app_runtime_info").second)["os_version"], "linux x86_64");
}

TEST_F(AppCommandsTest, RuntimeInfoRejectsWhenTheStoreCannotOpen) {
  // The data folder is a file: the settings store cannot be read.
  stores_.reset();
  fs::create_directories(dir_);
  { std::ofstream(dir_ / "blocked") << "x"; }
  // Nothing can be opened below a path that is a regular file, so each access to the settings
  // store fails.
  stores_ = std::make_unique<StoreRegistry>(dir_ / "blocked", executor_, clock_);
  services_ =
      std::make_unique<AppServices>(AppServices{*stores_, clock_, timer_.running, app_, system_, *autostart_, "1.0.0"});
  // The assignment above destroyed the services that the handlers were wired with, so the commands
  // must be wired to the new ones before the next call.
  wire_app_commands(dispatcher_, *services_);
  auto [ok, payload] = call("get_app_runtime_info");
  EXPECT_FALSE(ok);
  EXPECT_EQ(payload, rejection_payload(tr("err.store_unavailable")));
}

TEST_F(AppCommandsTest, SettingQuitAndGoogle) {
  testing::internal::CaptureStdout();
  auto setting = call("setting");
  // A missing window changes only the printed line; the answer stays the same.
  app_.main_size.reset();
  auto without_window = call("setting");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(setting, (std::pair<bool, std::string>{true, R"({"screen":2})"}));
  EXPECT_EQ(without_window, setting);
  EXPECT_EQ(out,
            "main_window_size: PhysicalSize { width: 760, height: 540 }\n"
            "main_window_size: unavailable\n");

  // No Google registration in this build: sign-in is not offered.
  EXPECT_EQ(call("google_oauth_available", Json{{"ignored", 1}}), (std::pair<bool, std::string>{true, "false"}));

  // Checked just before the call, so the single 0 below can only come from quit.
  EXPECT_TRUE(app_.exits.empty());
  EXPECT_EQ(call("quit"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(app_.exits, std::vector<int>{0});
}

TEST_F(AppCommandsTest, SyncSetRemoteReminderKeepsOnlyTimesUpTo2099) {
  // Values from 1 to 4102444799999, the last millisecond of 2099 in UTC, are stored as they are.
  // One more, zero, negative numbers and both 64-bit extremes are accepted but stored as 0.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"4102444799999", 4102444799999},
      {"4102444800000", 0},
      {"0", 0},
      {"-1", 0},
      {"1", 1},
      {"1781000000000", 1781000000000},
      {"-9223372036854775808", 0},
      {"9223372036854775807", 0},
  };
  for (const auto& [text, stored] : cases) {
    // Set anew for each case: 77 is none of the expected values, so a call that stored nothing
    // cannot pass for one that stored 0.
    timer_.remote_reminder_at = 77;
    auto [ok, payload] = call("sync_set_remote_reminder", Json{{"nextAt", *parse_json(text)}});
    EXPECT_TRUE(ok) << text;
    EXPECT_EQ(payload, "null");
    EXPECT_EQ(timer_.remote_reminder_at.load(), stored) << text;
  }
  timer_.remote_reminder_at = 77;
  // A fraction, a string, null and a missing key are refused, unlike the integers out of range
  // above, and the stored time stays 77.
  for (const char* bad : {R"({"nextAt": 1.5})", R"({"nextAt": "5"})", R"({"nextAt": null})", R"({})"}) {
    auto [ok, payload] = call("sync_set_remote_reminder", *parse_json(bad));
    EXPECT_FALSE(ok) << bad;
    // The payload is itself a JSON string, hence the quote at its start.
    EXPECT_TRUE(payload.starts_with(R"("invalid args `nextAt` for command `sync_set_remote_reminder`: )")) << payload;
    EXPECT_EQ(timer_.remote_reminder_at.load(), 77) << bad;
  }
  EXPECT_EQ(call("sync_set_remote_reminder", Json::object()).second,
            rejection_payload("invalid args `nextAt` for command `sync_set_remote_reminder`: command "
                              "sync_set_remote_reminder missing required key nextAt"));
}

TEST(AppCommandsOs, OsReleaseValues) {
  // Covers double, single and no quotes, a CRLF line end, escapes, an empty value, a comment and a
  // key that merely begins like another.
  const std::string text =
      "NAME=\"Debian GNU/Linux\"\n"
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "ID=debian\n"
      "VERSION='12 (bookworm)'\r\n"
      "QUOTED=\"a \\\"b\\\" \\$c \\\\ d\"\n"
      "ID_LIKE=\n"
      "# PRETTY_NAME=\"commented\"\n"
      "PRETTY_NAME_EXTRA=x\n";
  EXPECT_EQ(os_release_value(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_value(text, "ID"), "debian");
  // Both the single quotes and the carriage return before the newline are dropped.
  EXPECT_EQ(os_release_value(text, "VERSION"), "12 (bookworm)");
  EXPECT_EQ(os_release_value(text, "QUOTED"), "a \"b\" $c \\ d");
  // A key with nothing after the equals sign gives an empty string, while an absent key gives
  // nullopt.
  EXPECT_EQ(os_release_value(text, "ID_LIKE"), "");
  EXPECT_EQ(os_release_value(text, "VARIANT"), std::nullopt);
}

TEST(AppCommandsOs, ThisMachine) {
  std::string pattern = (fs::temp_directory_path() / "zavo-os-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  ASSERT_TRUE(write_file_atomic(dir / "os-release", "NAME=Plain\nPRETTY_NAME=\"Plain OS 3\"\n"));
  // The second path does not exist; the first file alone must be enough, and its PRETTY_NAME is
  // chosen over its NAME.
  PosixSystemInfo info(dir / "os-release", dir / "missing");
  OsFacts facts = info.os_facts();
  EXPECT_EQ(facts.family, "linux");
  EXPECT_EQ(facts.name, "Plain OS 3");
  EXPECT_FALSE(facts.arch.empty());
  // With neither file the name is empty and no error is raised, the case in which
  // get_app_runtime_info falls back to the family.
  EXPECT_EQ(PosixSystemInfo(dir / "missing", dir / "missing").os_facts().name, "");
  auto exe = info.executable_path();
  ASSERT_TRUE(exe) << exe.error();
  // Tied to the name of the test binary: renaming that target breaks this check.
  EXPECT_EQ(exe->filename(), "zavo_core_tests");
  // Compares the identity of the files, so different spellings of the path do not matter.
  EXPECT_TRUE(fs::equivalent(*exe, "/proc/self/exe"));
  fs::remove_all(dir);
}

TEST_F(AppCommandsTest, TimerCommandsDriveThePauseFlagsAndReportTheDesktopState) {
  // Gives the timer the virtual executor, so the delayed restart after reset_timer can be driven
  // by advance().
  timer_.attach(nullptr, &executor_);
  EXPECT_EQ(call("pause_timer"), std::make_pair(true, std::string("null")));
  EXPECT_FALSE(timer_.running);
  EXPECT_EQ(call("sync_desktop_state").second,
            R"({"available":false,"reason":"manual_pause","nextReminderAt":0,"remoteReminderAt":0,"timer":"paused"})");
  EXPECT_EQ(call("start_timer").second, "null");
  EXPECT_TRUE(timer_.running);
  EXPECT_EQ(call("sync_set_suppressed", Json{{"suppressed", true}}).second, "null");
  EXPECT_FALSE(timer_.running);
  // Suppression also stops the timer, yet reports available with an idle timer, where the manual
  // pause above reports unavailable and paused.
  EXPECT_EQ(call("sync_desktop_state").second,
            R"({"available":true,"reason":"suppressed","nextReminderAt":0,"remoteReminderAt":0,"timer":"idle"})");
  auto [ok, payload] = call("sync_set_suppressed", Json{{"suppressed", "yes"}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(payload.starts_with(R"("invalid args `suppressed` for command `sync_set_suppressed`: )")) << payload;
  EXPECT_TRUE(timer_.suppressed);  // a refused call changes nothing
  // Lifted before the reset, so that the restart below is not tested under suppression.
  call("sync_set_suppressed", Json{{"suppressed", false}});
  EXPECT_EQ(call("reset_timer").second, "null");
  EXPECT_FALSE(timer_.running);
  // reset_timer leaves the timer stopped and starts it again later; one virtual second is enough
  // for that, without real waiting.
  executor_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(timer_.running);
  testing::internal::CaptureStdout();
  EXPECT_EQ(call("get_installed_apps"), std::make_pair(true, std::string(R"(["Zoom"])")));
  // The captured text is thrown away; only the answer matters here.
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace zavo
