#pragma once
// The reminder-session commands on the dispatcher.
namespace zavo {

class Dispatcher;
class ReminderSessions;

// call_reminder, get_reminder_session, record_reminder_drink, hide_reminder_windows,
// hold_reminder_countdown and hide_reminder_window.
void wire_reminder_commands(Dispatcher& dispatcher, ReminderSessions& sessions);

}  // namespace zavo
