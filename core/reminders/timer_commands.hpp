#pragma once
// The timer's commands on the dispatcher: the countdown (start, pause, reset), the suppression a
// page reports, the reminder another device announces, the desktop state, and the installed
// programs for the whitelist page.
#include <cstdint>

namespace zavo {

class Dispatcher;
class InstalledApps;
class TimerState;

// The last millisecond of 2099 (UTC); later, zero and negative times mean none.
inline constexpr std::int64_t kLastRemoteReminderAt = 4'102'444'799'999;

// `nextAt` when 1 <= nextAt <= kLastRemoteReminderAt, else 0.
constexpr std::int64_t remote_reminder_value(std::int64_t next_at) {
  return static_cast<std::uint64_t>(next_at) - 1 < static_cast<std::uint64_t>(kLastRemoteReminderAt) ? next_at : 0;
}

// start_timer, pause_timer, reset_timer, sync_set_suppressed, sync_set_remote_reminder and
// sync_desktop_state.
void wire_timer_commands(Dispatcher& dispatcher, TimerState& timer);

// get_installed_apps.
void wire_installed_apps_commands(Dispatcher& dispatcher, InstalledApps& apps);

}  // namespace zavo
