#pragma once
// The reminder threads with their Linux adapters (X11 foreground window, desktop entries,
// logind / screen saver / DPMS), owned together for the life of the process. The tray texts go
// to the application's tray icon "main-tray" (looked up once, at start).
#include <expected>
#include <memory>
#include <string>

#include "core/reminders/installed_apps.hpp"
#include "core/reminders/timer_thread.hpp"
#include "core/reminders/whitelist.hpp"
#include "host/linux/linux_session_source.hpp"
#include "host/linux/x11_foreground_probe.hpp"

namespace zavo {

class Application;

class ReminderHost {
 public:
  // `package_name`: the build context's package name, left out of the installed programs.
  ReminderHost(Application& app, std::string package_name);
  ~ReminderHost();  // stops both threads; destroy it before the application's event loop goes away

  // Starts "timer-thread" and "lock-monitor-thread" on `state`; the error is setup's fatal text.
  std::expected<void, std::string> start(TimerState& state);
  InstalledApps& installed_apps() { return apps_; }

 private:
  Application& app_;
  X11ForegroundProbe probe_;
  InstalledApps apps_;
  ForegroundWhitelist whitelist_;
  LinuxSessionSource session_;
  std::unique_ptr<ReminderThreads> threads_;
};

}  // namespace zavo
