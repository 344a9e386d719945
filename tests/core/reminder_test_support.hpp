/*
 * Lets reminder sessions run without real windows, keys or waiting. SessionFixture connects one
 * ReminderSessions to the fakes; its events pass through listening_, which records them in events_
 * and hands closings to ReminderHistory, so a test can check both the event and the stored totals.
 * Tests steer the fakes through public fields and read back what was logged.
 */
#pragma once
// Fakes of the reminder tests: displays with windows, the Esc key, recorded analytics events,
// and a fixture that builds ReminderSessions on the virtual clock and scheduler.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/reminders/app_events.hpp"
#include "core/reminders/reminder_history.hpp"
#include "core/reminders/reminder_session.hpp"
#include "core/reminders/reminder_windows.hpp"
#include "drink_test_support.hpp"
#include "timer_test_support.hpp"

namespace zavo::reminder_test {

// monitor is the index passed in when the window was last shown or built, not a lasting identity
// of the display.
struct FakeWindow {
  bool visible = false;
  std::size_t monitor = 0;
  LogicalRect rect;
};

// Keeps windows by label and logs hide, show and build in call order, so a test can check the
// sequence as well as the final state. Failures are switched on with the two flags.
class FakeDisplay final : public ReminderDisplay {
 public:
  std::expected<std::vector<Monitor>, std::string> monitors() override {
    if (monitors_fail) return std::unexpected(std::string("no monitors"));
    return screens;
  }
  std::optional<Monitor> primary_monitor() override { return primary; }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& [label, w] : windows) labels.push_back(label);
    return labels;
  }
  // The request is logged even if no such window exists; only an existing one changes.
  void hide_window(std::string_view label) override {
    log.push_back("hide " + std::string(label));
    if (auto it = windows.find(std::string(label)); it != windows.end()) it->second.visible = false;
  }
  // Returning false tells the caller that there is no window to reuse, and nothing is logged. An
  // existing window takes over the new monitor and rectangle, which is how it follows a changed
  // layout.
  bool show_existing(std::string_view label, std::size_t index, const Monitor&, const LogicalRect& rect) override {
    auto it = windows.find(std::string(label));
    if (it == windows.end()) return false;
    log.push_back("show " + std::string(label));
    it->second = FakeWindow{true, index, rect};
    return true;
  }
  std::expected<void, std::string> build_window(std::string_view label, std::size_t index, const Monitor&,
                                                const LogicalRect& rect) override {
    // A failed build leaves neither a log entry nor a window.
    if (fail_builds) return std::unexpected(std::string("no web view"));
    log.push_back("build " + std::string(label));
    windows[std::string(label)] = FakeWindow{true, index, rect};
    return {};
  }
  // Labels come in the map's text order, in which "reminder_10" stands before "reminder_2".
  std::vector<std::string> visible() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) {
      if (w.visible) out.push_back(label);
    }
    return out;
  }

  std::vector<Monitor> screens{{"HDMI-1", 1920, 1080, 0, 0, 1.0}};
  // A separate copy, not a link into screens: a test that changes the screens has to set the
  // primary as well.
  std::optional<Monitor> primary = Monitor{"HDMI-1", 1920, 1080, 0, 0, 1.0};
  bool monitors_fail = false;
  bool fail_builds = false;
  std::map<std::string, FakeWindow> windows;  // "main" may sit here too
  std::vector<std::string> log;
};

// Being registered means having a handler, so a press after unregistering does nothing.
class FakeEsc final : public EscShortcut {
 public:
  bool is_registered() override { return handler != nullptr; }
  // A new handler replaces the old one, and the count reveals a needless second registration.
  std::expected<void, std::string> register_shortcut(Handler h) override {
    ++registrations;
    handler = std::move(h);
    return {};
  }
  std::expected<void, std::string> unregister_shortcut() override {
    // Counts attempts, including those refused because nothing was registered.
    ++unregistrations;
    if (!handler) return std::unexpected(std::string("not registered"));
    handler = nullptr;
    return {};
  }
  void press() {
    if (handler) handler(true);
  }
  void release() {
    if (handler) handler(false);
  }
  Handler handler;
  int registrations = 0;
  int unregistrations = 0;
};

struct TrackedEvent {
  std::string name;
  Json params;
};

class SessionFixture : public testing_support::DrinkFixture {
 public:
  void SetUp() override {
    DrinkFixture::SetUp();
    // The timer sends its events straight to events_, while the sessions below go through
    // listening_.
    timer_.attach(&events_, &executor_);
    sessions_ = std::make_unique<ReminderSessions>(
        ReminderSessionPorts{*stores_, clock_, executor_, timer_, listening_, windows_, esc_,
                             [this](std::string_view name, const Json& params) {
                               // tracked_names() takes the same lock, so names can be read while
                               // events are still being added.
                               std::lock_guard lock(tracked_mutex_);
                               tracked_.push_back({std::string(name), params});
                             }});
    history_ = std::make_unique<ReminderHistory>(*stores_);
    // Has to be in place before the first session closes, or that closing would be missing from
    // the stored day.
    listening_.listen(kReminderSessionClosedEvent,
                      [this](std::string_view payload) { history_->on_reminder_session_closed(payload); });
  }
  void TearDown() override {
    // The sessions go first, while the timer, the fakes and the base fixture they work with still
    // exist.
    sessions_.reset();
    DrinkFixture::TearDown();
  }

  // Running the ready work shows the windows and sends the first tick, 30. The result is empty if
  // no session is open afterwards.
  std::string open_session() {
    EXPECT_TRUE(sessions_->call_reminder().value_or(false));
    executor_.run_ready();
    return sessions_->get_reminder_session().value().value_or("");
  }

  std::vector<Json> closed_payloads() const {
    std::vector<Json> out;
    for (const auto& e : events_.named(kReminderSessionClosedEvent)) out.push_back(e.payload);
    return out;
  }
  std::vector<std::int64_t> countdowns() const {
    std::vector<std::int64_t> out;
    for (const auto& e : events_.named(kCountdownEvent)) out.push_back(e.payload.get<std::int64_t>());
    return out;
  }
  // An event with an outcome is written as name:outcome, such as "reminder_outcome:skipped";
  // others give the bare name.
  std::vector<std::string> tracked_names() {
    std::lock_guard lock(tracked_mutex_);
    std::vector<std::string> out;
    for (const auto& t : tracked_)
      out.push_back(t.name + (t.params.contains("outcome") ? ":" + t.params["outcome"].get<std::string>() : ""));
    return out;
  }
  // Null means that nothing is stored for that day.
  Json reminder_day(const std::string& key) {
    auto store = stores_->open(kReminderHistoryStoreFile, StoreOptions::manual());
    return (*store)->get(key).value_or(Json());
  }

  TimerState timer_;
  timer_test::RecordingEvents events_{&clock_};
  ListeningEventSink listening_{events_};
  FakeDisplay display_;
  // The scope is fetched through the lambda, so a test can change scope_ between two reminders.
  ReminderWindows windows_{display_, [this] { return scope_; }};
  FullScreenScope scope_ = FullScreenScope::All;
  FakeEsc esc_;
  std::mutex tracked_mutex_;
  std::vector<TrackedEvent> tracked_;
  std::unique_ptr<ReminderHistory> history_;
  std::unique_ptr<ReminderSessions> sessions_;
};

}  // namespace zavo::reminder_test
