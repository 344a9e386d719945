/*
 * Hands the reminder threads the Linux adapters owned here and stops the threads on destruction,
 * before those adapters go.
 */
#include "host/reminder_host.hpp"

#include "core/app/settings.hpp"
#include "host/tray/tray_icon.hpp"

namespace zavo {

ReminderHost::ReminderHost(Clock& clock, Executor& executor, EventSink& events, StoreRegistry& stores, TrayIcons& trays,
                           std::string package_name)
    : clock_(clock),
      executor_(executor),
      events_(events),
      stores_(stores),
      trays_(trays),
      apps_(default_application_dirs(), std::move(package_name)),
      whitelist_(probe_, apps_) {}

ReminderHost::~ReminderHost() {
  // threads_ stays null unless start succeeded.
  if (threads_) threads_->stop();
}

std::expected<void, std::string> ReminderHost::start(TimerState& state) {
  TraySink* tray = trays_.tray(kMainTrayId);
  // Settings are passed as a callable, so each call loads them again.
  auto started = start_reminder_threads(
      state, clock_, executor_, events_, [this] { return load_app_settings(stores_, clock_); }, whitelist_, tray,
      session_);
  if (!started) return std::unexpected(started.error());
  threads_ = std::move(*started);
  return {};
}

}  // namespace zavo
