/*
 * Exposes the reminder sessions as named dispatcher commands. Each handler reads its arguments,
 * calls one session method and turns the outcome into JSON, passing a failure on as the command's
 * error.
 */
#include "core/reminders/reminder_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/reminders/reminder_session.hpp"

namespace zavo {

// The handlers keep a reference to sessions, so it must outlive any command dispatched to them.
void wire_reminder_commands(Dispatcher& dispatcher, ReminderSessions& sessions) {
  dispatcher.wire("call_reminder", [&sessions](const CommandArgs&) -> CommandResult {
    auto called = sessions.call_reminder();
    if (!called) return std::unexpected(called.error());
    return OrderedJson(*called);
  });

  dispatcher.wire("get_reminder_session", [&sessions](const CommandArgs&) -> CommandResult {
    auto id = sessions.get_reminder_session();
    if (!id) return std::unexpected(id.error());
    // Two layers are unwrapped: the outer one holds an error, the inner one is empty when there is
    // no session id, which is answered with null rather than an error.
    return *id ? OrderedJson(**id) : OrderedJson(nullptr);
  });

  dispatcher.wire("record_reminder_drink", [&sessions](const CommandArgs& args) -> CommandResult {
    auto result = sessions.record_reminder_drink(args.u64("amount"), args.text("session"));
    if (!result) return std::unexpected(result.error());
    return to_ordered_json(*result);
  });

  dispatcher.wire("hide_reminder_windows", [&sessions](const CommandArgs& args) -> CommandResult {
    std::optional<Outcome> outcome;
    // A missing outcome is passed on as empty. A name that can't be parsed returns its error
    // before any window is hidden.
    if (auto name = args.optional_outcome("outcome")) {
      auto parsed = outcome_from_json(Json(*name));
      if (!parsed) return std::unexpected(parsed.error());
      outcome = *parsed;
    }
    auto hidden = sessions.hide_reminder_windows(outcome, args.optional_text("expectedSession"));
    if (!hidden) return std::unexpected(hidden.error());
    return OrderedJson(nullptr);
  });

  dispatcher.wire("hold_reminder_countdown", [&sessions](const CommandArgs&) -> CommandResult {
    sessions.hold_reminder_countdown();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("hide_reminder_window", [&sessions](const CommandArgs& args) -> CommandResult {
    auto hidden = sessions.hide_reminder_window(args.text("label"));
    if (!hidden) return std::unexpected(hidden.error());
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
