#pragma once
// The reminder windows on Qt (displays from QGuiApplication, one full-screen web view per chosen
// display) and the object that owns the whole full-screen reminder road for the application:
// sessions, windows, the Esc grab and the reminder history listener.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <QObject>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/ports/ui_thread.hpp"
#include "core/reminders/app_events.hpp"
#include "core/reminders/reminder_history.hpp"
#include "core/reminders/reminder_session.hpp"
#include "core/reminders/reminder_windows.hpp"
#include "host/app_windows.hpp"
#include "host/linux/x11_esc_grab.hpp"

namespace zavo {

class StoreRegistry;

class QtReminderDisplay final : public ReminderDisplay {
 public:
  QtReminderDisplay(UiThread& ui, AppWindows& windows) : ui_(ui), windows_(windows) {}

  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  std::vector<std::string> window_labels() override;
  void hide_window(std::string_view label) override;
  bool show_existing(std::string_view label, std::size_t index, const Monitor& monitor,
                     const LogicalRect& rect) override;
  std::expected<void, std::string> build_window(std::string_view label, std::size_t index, const Monitor& monitor,
                                                const LogicalRect& rect) override;

  // Later calls do nothing (the application is going away).
  void shutdown() { stopped_ = true; }

 private:
  // A hidden reminder window is released (its page with it) this long after it hid, unless it
  // was shown again meanwhile; the next reminder builds it anew.
  static constexpr int kReleaseDelayMs = 60'000;

  UiThread& ui_;
  AppWindows& windows_;
  // The context of the release timers: they go with the display.
  QObject timers_;
  std::atomic<bool> stopped_{false};
  std::set<std::string> built_;  // event-loop thread only
  // Per label, counts the hides and shows; a release goes ahead only if none came after it.
  std::map<std::string, std::uint64_t> turns_;  // event-loop thread only
};

// What the full-screen reminders use of the application.
struct ReminderWindowsPorts {
  UiThread& ui;
  AppWindows& windows;
  // The sessions' events: to the pages and the core's listeners.
  EventSink& events;
  StoreRegistry& stores;
  Clock& clock;
  Executor& executor;
  // An analytics event (nothing when analytics is off).
  std::function<void(std::string_view name, const Json& params)> track_event;
};

class ReminderWindowsHost {
 public:
  explicit ReminderWindowsHost(const ReminderWindowsPorts& ports);
  ~ReminderWindowsHost();

  ReminderSessions& sessions() { return sessions_; }
  // The sink whose "reminder-session-closed" reaches the reminder history.
  EventSink& events() { return events_; }
  // Setup's step: the core's listener of "reminder-session-closed" (never removed).
  void listen_reminder_session_closed();
  // Releases Esc and stops touching windows; call before the windows go.
  void shutdown();

 private:
  QtReminderDisplay display_;
  X11EscGrab esc_;
  ListeningEventSink events_;
  ReminderWindows windows_;
  ReminderHistory history_;
  ReminderSessions sessions_;
  std::atomic<bool> stopped_{false};
};

}  // namespace zavo
