/*
 * Binds command names to calls on the shared timer state and the program list. The handlers
 * capture those objects by reference, so both must outlive the dispatcher's use of them. Commands
 * that change the timer answer JSON null; the two that query answer data.
 */
#include "core/reminders/timer_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/reminders/installed_apps.hpp"
#include "core/reminders/timer_state.hpp"

namespace zavo {

void wire_timer_commands(Dispatcher& dispatcher, TimerState& timer) {
  dispatcher.wire("start_timer", [&timer](const CommandArgs&) -> CommandResult {
    // Lifts the manual pause alone: while `locked` or `suppressed` is set, `running` stays false
    // and no countdown starts.
    timer.clear_manual_pause();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("pause_timer", [&timer](const CommandArgs&) -> CommandResult {
    timer.set_manual_pause();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("reset_timer", [&timer](const CommandArgs&) -> CommandResult {
    timer.stop_timer_and_resync();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("sync_set_suppressed", [&timer](const CommandArgs& args) -> CommandResult {
    timer.set_suppressed(args.boolean("suppressed"));
    return OrderedJson(nullptr);
  });

  dispatcher.wire("sync_set_remote_reminder", [&timer](const CommandArgs& args) -> CommandResult {
    // No recompute or event here, as `running` does not depend on this time. A nextAt of -5 stores
    // 0.
    timer.remote_reminder_at.exchange(remote_reminder_value(args.i64("nextAt")));
    return OrderedJson(nullptr);
  });

  dispatcher.wire("sync_desktop_state",
                  [&timer](const CommandArgs&) -> CommandResult { return sync_desktop_state(timer); });
}

void wire_installed_apps_commands(Dispatcher& dispatcher, InstalledApps& apps) {
  dispatcher.wire("get_installed_apps",
                  [&apps](const CommandArgs&) -> CommandResult { return OrderedJson(apps.list_installed_apps()); });
}

}  // namespace zavo
