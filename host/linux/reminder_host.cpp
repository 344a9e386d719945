/*
 * Connects the reminder threads to the application's services and to the whitelist and session
 * source held here, and stops them on destruction.
 */
#include "host/linux/reminder_host.hpp"

#include "core/app/settings.hpp"
#include "host/application.hpp"
#include "host/tray/tray_icon.hpp"

namespace zavo {

ReminderHost::ReminderHost(Application& app, std::string package_name)
    : app_(app),
      apps_(default_application_dirs(), std::move(package_name)),
      whitelist_(probe_, apps_) {}

ReminderHost::~ReminderHost() {
  // threads_ is null unless start() succeeded.
  if (threads_) threads_->stop();
}

std::expected<void, std::string> ReminderHost::start(TimerState& state) {
  Application& app = app_;
  TraySink* tray = app.tray(kMainTrayId);
  // Settings go in as a callback, so each use calls load_app_settings again.
  auto started = start_reminder_threads(
      state, app.clock(), app.executor(), app, [&app] { return load_app_settings(app.stores(), app.clock()); },
      whitelist_, tray, session_);
  if (!started) return std::unexpected(started.error());
  threads_ = std::move(*started);
  return {};
}

}  // namespace zavo
