#pragma once
// The reminder threads with their Linux adapters (X11 foreground window, desktop entries,
// logind / screen saver / DPMS), owned together for the life of the process. The tray texts go
// to the tray icon "main-tray" (looked up once, at start).
#include <expected>
#include <memory>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/ports/event_sink.hpp"
#include "core/reminders/installed_apps.hpp"
#include "core/reminders/timer_thread.hpp"
#include "core/reminders/whitelist.hpp"
#include "host/linux/linux_session_source.hpp"
#include "host/linux/x11_foreground_probe.hpp"
#include "host/tray/tray_icons.hpp"

namespace zavo {

class StoreRegistry;

class ReminderHost {
 public:
  // `package_name`: the build context's package name, left out of the installed programs.
  // The threads' events go to `events`; the settings are read from `stores`.
  ReminderHost(Clock& clock, Executor& executor, EventSink& events, StoreRegistry& stores, TrayIcons& trays,
               std::string package_name);
  ~ReminderHost();  // stops both threads; destroy it before the application's event loop goes away

  // Starts "timer-thread" and "lock-monitor-thread" on `state`; the error is setup's fatal text.
  std::expected<void, std::string> start(TimerState& state);
  InstalledApps& installed_apps() { return apps_; }

 private:
  Clock& clock_;
  Executor& executor_;
  EventSink& events_;
  StoreRegistry& stores_;
  TrayIcons& trays_;
  X11ForegroundProbe probe_;
  InstalledApps apps_;
  ForegroundWhitelist whitelist_;
  LinuxSessionSource session_;
  std::unique_ptr<ReminderThreads> threads_;
};

}  // namespace zavo
