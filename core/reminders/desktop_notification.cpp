/*
 * Turns a drink reminder into a desktop notification and carries the user's answer back into the
 * program. Server callbacks hand their work to the runtime executor, where answers are logged,
 * tracked and recorded as drinks. A reminder's answer ends in handle_answer, which sends a
 * session-closed event built from the day and start time captured at sending. A reminder that
 * cannot be shown, or is lost with its server, goes to the full-screen window instead. The
 * callbacks hold a plain pointer to the notifier, so it must outlive every notification and posted
 * task.
 */
#include "core/reminders/desktop_notification.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "core/app/figures.hpp"
#include "core/app/localization.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/reminders/encouragement.hpp"

namespace zavo {

namespace fs = std::filesystem;

namespace {

// `text` with its first "{}" replaced by `value`.
std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  // Only the first placeholder is replaced, so nested calls fill several from left to right:
  // "+{}ml, {}ml today" filled with 200 and then 900 becomes "+200ml, 900ml today". An inner value
  // must not contain "{}" itself, or the outer call would fill that one. Text without a
  // placeholder comes back unchanged.
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

std::vector<NotificationAction> reminder_actions(std::span<const std::uint64_t> amounts, std::string_view skip_label) {
  std::vector<NotificationAction> actions;
  for (std::uint64_t n : amounts) {
    // Zeros are dropped before the limit is checked, so they use up no button: 0, 100, 200, 300,
    // 400, 500 gives buttons for 100 to 400.
    if (n == 0) continue;
    if (actions.size() == kMaxDrinkActions) break;
    // The id keeps plain digits because drink_action_amount parses it back; only the label is
    // formatted for the language.
    actions.push_back(
        {std::string(kDrinkActionPrefix) + std::to_string(n), "+" + format_number(current_language(), n) + " ml"});
  }
  actions.push_back({std::string(kSkipActionId), std::string(skip_label)});
  return actions;
}

double progress_ratio(std::uint64_t total, std::uint64_t goal) {
  // A goal of zero counts as reached, which also avoids dividing by zero. Otherwise 500 of 2000
  // gives 0.25, and 2500 of 2000 is capped at 1.0.
  if (goal == 0) return 1.0;
  return std::min(1.0, static_cast<double>(total) / static_cast<double>(goal));
}

std::optional<std::uint64_t> drink_action_amount(std::string_view action_id) {
  if (!action_id.starts_with(kDrinkActionPrefix)) return std::nullopt;
  std::string_view rest = action_id.substr(kDrinkActionPrefix.size());
  // Just one plus is removed: "drink-+250" gives 250, while "drink-++250" fails at the second plus
  // in the digit loop.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying: value * 10 + digit fits exactly when value is at most (UINT64_MAX
    // - digit) / 10. Without this an overlong number could wrap round into the accepted range.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // Zero and amounts above the limit are well-formed but refused, so "drink-0" and "drink-10001"
  // end up as unknown actions in handle_answer.
  if (value < 1 || value > kMaxActionAmount) return std::nullopt;
  return value;
}

std::string_view notification_status(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::Allowed:
      return "granted";
    case NotificationPermission::TurnedOff:
      return "denied";
    // Leaves the switch to share the final "unknown", since without a server there is no
    // permission to report.
    case NotificationPermission::NoServer:
      break;
  }
  return "unknown";
}

void append_notification_line(const fs::path& file, const LocalDateTime& at, std::string_view message) {
  char stamp[32];
  // The casts make each argument the int that %d expects, as a variadic call does not check the
  // field types. A four-digit year gives 20 characters including the closing space, which fits the
  // buffer; snprintf would cut off anything longer.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", static_cast<int>(at.year),
                static_cast<int>(at.month), static_cast<int>(at.day), static_cast<int>(at.hour),
                static_cast<int>(at.minute), static_cast<int>(at.second));
  const std::string line = stamp + std::string(message);
  log_err("[notification] " + line);
  // Standard error already has the line, so an unresolved log folder costs only the copy in the
  // file.
  if (file.empty()) return;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // The size is checked before writing, so the file can pass the limit by one line and is emptied
  // on the next call. All old lines go, not just the oldest. A file that does not exist yet sets
  // ec, skips this step and is created by the stream below.
  if (!ec && size > kNotificationLogMaxBytes) fs::resize_file(file, 0, ec);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) return;
  out << line << '\n';
}

// ---- DesktopNotifier ----

void DesktopNotifier::ensure_log_path() {
  std::lock_guard lock(log_mutex_);
  if (log_file_) return;
  std::optional<fs::path> dir = p_.log_dir ? p_.log_dir() : std::nullopt;
  // Nothing is stored when the folder cannot be resolved, so the next call asks again; only a
  // found path is final.
  if (!dir || dir->empty()) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  // Kept even if creating the folder failed: append_notification_line then cannot open the file
  // and still writes to standard error.
  log_file_ = *dir / kNotificationLogName;
}

std::optional<fs::path> DesktopNotifier::log_path() {
  std::lock_guard lock(log_mutex_);
  return log_file_;
}

void DesktopNotifier::append_log(std::string_view message) {
  // log_path takes the lock only to copy the path, so no file is written while log_mutex_ is held.
  // Before ensure_log_path has found a folder, the path is empty and the line goes to standard
  // error alone.
  const fs::path file = log_path().value_or(fs::path());
  append_notification_line(file, p_.clock.local_now(), message);
}

void DesktopNotifier::track(std::string_view name, Json params) {
  if (p_.track) p_.track(name, params);
}

void DesktopNotifier::send_event(std::string_view event, const Json& payload, std::string_view failure) {
  // A broadcast that throws is logged here, so the caller's remaining steps still run. `failure`
  // needs one "{}" for the error text.
  try {
    p_.events.emit_all(event, payload);
  } catch (const std::exception& e) {
    append_log(fill(failure, e.what()));
  }
}

OrderedJson DesktopNotifier::get_desktop_notification_state() {
  OrderedJson state = OrderedJson::object();
  state["status"] = std::string(notification_status(p_.server.permission()));
  state["bundleId"] = p_.bundle_id;
  state["settingsUrl"] = p_.server.settings_target();
  return state;
}

std::expected<void, std::string> DesktopNotifier::open_desktop_notification_settings() {
  auto opened = p_.server.open_settings();
  if (!opened)
    return std::unexpected(format_message(tr("err.open_notification_settings"), {{"error", opened.error()}}));
  return {};
}

std::shared_future<std::optional<std::string>> DesktopNotifier::send_desktop_test_notification() {
  ensure_log_path();
  // Shared because std::function needs copyable callables and a promise can only be moved.
  auto outcome = std::make_shared<std::promise<std::optional<std::string>>>();
  std::shared_future<std::optional<std::string>> answer = outcome->get_future().share();
  p_.runtime.post_after(kTestDelay, [this, outcome] {
    NotificationContent content;
    content.title = std::string(tr("notification.test.title"));
    content.body = std::string(tr("notification.test.body"));
    NotificationServer::Callbacks callbacks;
    callbacks.shown = [this, outcome](std::optional<std::string> error) {
      // The promise is set last, so the log line is written before a waiting command continues. It
      // can be set only once: a second call of this callback would make set_value throw.
      p_.runtime.post([this, outcome, error = std::move(error)] {
        if (error) {
          append_log(fill("test notification failed: {}", *error));
        } else {
          append_log("test notification sent");
          track("notification_shown", Json{{"trigger", "test"}});
        }
        outcome->set_value(error);
      });
    };
    p_.server.show(std::move(content), std::move(callbacks));
  });
  return answer;
}

void DesktopNotifier::send_desktop_reminder_notification(std::span<const std::uint64_t> amounts) {
  ensure_log_path();
  const auto [total, goal] = read_today_total(p_.stores, p_.clock);
  const double ratio = progress_ratio(total, goal);

  NotificationContent content;
  content.title = std::string(tr("notification.title"));
  content.body = std::string(pick_encouragement(ratio, p_.clock));
  const Language language = current_language();
  const std::string total_text = format_number(language, total);
  const std::string goal_text = format_number(language, goal);
  const std::string percent_text = format_percent(language, progress_percent(total, goal));
  content.subtitle = format_message(tr("notification.progress"),
                                    {{"total", total_text}, {"goal", goal_text}, {"percent", percent_text}});
  content.actions = reminder_actions(amounts, tr("notification.skip_action"));
  content.default_label = std::string(tr("notification.open_action"));
  content.app_id = p_.bundle_id;
  content.resident = true;
  // An unanswered reminder gives way to this one instead of piling up beside it.
  content.replace_tag = std::string(kReminderNotificationTag);

  // Both values are fixed at sending: a reminder sent before midnight and answered after it still
  // closes under the first day. The monotonic clock keeps the display time right when the wall
  // clock is changed.
  auto pending = std::make_shared<Pending>(Pending{day_key(p_.clock.local_now()), p_.clock.monotonic()});
  // The count includes the skip button, so three amounts are logged as 4 actions. The line comes
  // before the server's verdict; a refusal adds its own line later.
  append_log(fill("reminder notification sent ({} actions)", std::to_string(content.actions.size())));

  NotificationServer::Callbacks callbacks;
  // Everything that follows writes files: off the server's thread.
  callbacks.shown = [this](std::optional<std::string> error) {
    p_.runtime.post([this, error = std::move(error)] {
      if (error) {
        append_log(fill("sending the notification failed: {}", *error));
        track("notification_shown_failed", Json{{"trigger", "desktop"}, {"reason", "send_failed"}});
        remind_full_screen("no notification could be shown");
        return;
      }
      track("notification_shown", Json{{"trigger", "desktop"}});
    });
  };
  callbacks.lost = [this](std::string error) {
    p_.runtime.post([this, error = std::move(error)] {
      append_log(fill("waiting for the notification answer failed: {}",
                      fill("failed to get notification response: {}", error)));
      // The notification went with its server: the reminder is not lost.
      remind_full_screen("the notification was lost");
    });
  };
  callbacks.answered = [this, pending](NotificationAnswer answer) {
    // The answer is moved into the task and the pending data is shared with it, so both stay valid
    // after the server's callback has returned.
    p_.runtime.post([this, pending, answer = std::move(answer)] { handle_answer(*pending, answer); });
  };
  p_.server.show(std::move(content), std::move(callbacks));
}

void DesktopNotifier::send_history_unreadable_notification() {
  ensure_log_path();
  NotificationContent content;
  content.title = std::string(tr("notification.history_unreadable.title"));
  content.body = std::string(tr("notification.history_unreadable.body"));
  content.default_label = std::string(tr("notification.open_action"));
  content.app_id = p_.bundle_id;
  // Stays until the user answers it: at login they may not be looking yet.
  content.resident = true;
  append_log("history-unreadable notification sent");
  NotificationServer::Callbacks callbacks;
  callbacks.shown = [this](std::optional<std::string> error) {
    // Only a failure is worth a task here; this notification has no tracking and no full-screen
    // substitute.
    if (!error) return;
    p_.runtime.post([this, error = std::move(*error)] {
      append_log(fill("sending the history-unreadable notification failed: {}", error));
    });
  };
  callbacks.answered = [this](NotificationAnswer answer) {
    // Other answers need no follow-up: this is not a reminder, so there is no session to close.
    if (answer.kind != NotificationAnswer::Kind::BodyClicked) return;
    p_.runtime.post([this] {
      if (p_.show_main_window) {
        if (auto shown = p_.show_main_window(); !shown) {
          append_log(fill("showing the settings window failed: {}", shown.error()));
        }
      }
      send_event(kOpenDrinkHistoryEvent, Json(nullptr), "broadcasting the open-history event failed: {}");
    });
  };
  p_.server.show(std::move(content), std::move(callbacks));
}

void DesktopNotifier::handle_answer(const Pending& pending, const NotificationAnswer& answer) {
  // Every branch below leads to the closing event, so each answer closes its reminder. What does
  // not set an outcome counts as skipped: a click on the body, the skip button, an unknown action
  // and Kind::Other.
  Outcome outcome = Outcome::Skipped;
  switch (answer.kind) {
    case NotificationAnswer::Kind::BodyClicked: {
      track("notification_opened", Json{{"cold_start", false}});
      if (p_.show_main_window) {
        if (auto shown = p_.show_main_window(); !shown) {
          append_log(fill("showing the settings window failed: {}", shown.error()));
        }
      }
      // Sent even when the main window could not be shown; that failure is only logged.
      send_event(kOpenDrinkHistoryEvent, Json(nullptr), "broadcasting the open-history event failed: {}");
      break;
    }
    case NotificationAnswer::Kind::Action: {
      const std::string& id = answer.text;
      append_log(fill("notification action: {}", id));
      // Amounts are tried first: "drink-200" yields 200 and confirms the reminder, while "skip"
      // lacks the prefix and falls to the next test.
      if (auto amount = drink_action_amount(id)) {
        drink(*amount);
        outcome = Outcome::Confirmed;
      } else if (id == kSkipActionId) {
        track("notification_skipped", Json::object());
      } else {
        append_log(fill("unknown notification action: {}", id));
      }
      break;
    }
    case NotificationAnswer::Kind::Expired:
      // The server's own time-out: the user did not choose to skip.
      append_log(fill("notification expired ({})", answer.text));
      outcome = Outcome::TimedOut;
      break;
    case NotificationAnswer::Kind::Replaced:
      // Left unanswered until the next reminder took its place: timed out like an expired one.
      append_log("reminder notification replaced by the next one unanswered");
      outcome = Outcome::TimedOut;
      break;
    case NotificationAnswer::Kind::Other:
      break;
  }
  const ClosedSession closed{pending.day, outcome, display_seconds_of(p_.clock.monotonic() - pending.started)};
  send_event(kReminderSessionClosedEvent, to_json(closed), "broadcasting the reminder statistics event failed: {}");
}

void DesktopNotifier::remind_full_screen(std::string_view why) {
  // Without this port there is no substitute, and the reminder ends with the failure already
  // logged.
  if (!p_.show_reminder_window) return;
  auto shown = p_.show_reminder_window();
  if (!shown) {
    append_log(fill("showing the full-screen reminder failed: {}", shown.error()));
    return;
  }
  append_log(fill("reminder shown full screen instead: {}", why));
}

void DesktopNotifier::drink(std::uint64_t amount) {
  const std::uint64_t counter = action_counter_.fetch_add(1);
  // A clock set before 1970 would give negative milliseconds; they become 0 so that the id holds
  // no minus sign.
  const std::int64_t ms = std::max<std::int64_t>(0, unix_millis(p_.clock.now()));
  // The counter keeps ids apart when the same amount is chosen twice within one millisecond: at
  // 5000 ms, 200 ml could give "manual:notification:5000:200:3" and then
  // "manual:notification:5000:200:4".
  const std::string request_id =
      "manual:notification:" + std::to_string(ms) + ":" + std::to_string(amount) + ":" + std::to_string(counter);
  auto recorded = record_notification_drink(p_.stores, p_.clock, amount, request_id);
  if (!recorded) {
    append_log(fill(fill("drink from the notification failed +{}ml: {}", std::to_string(amount)), recorded.error()));
    // The drink is lost unless the user hears of it.
    NotificationContent notice;
    notice.title = std::string(tr("notification.drink_failed.title"));
    notice.body =
        format_message(tr("notification.drink_failed.body"), {{"amount", format_number(current_language(), amount)}});
    notice.app_id = p_.bundle_id;
    // Sent without callbacks, so neither its display nor an answer to it is followed up. Returning
    // here leaves the timer alone and sends no drink event.
    p_.server.show(std::move(notice), {});
    return;
  }
  const DrinkRecordResult& r = *recorded;
  track("notification_action_drink", Json{{"amount", amount},
                                          {"source", "notification"},
                                          {"today_total_after", r.total},
                                          {"goal_reached_after", r.goal_reached}});
  if (p_.track_drink) p_.track_drink(amount, r);
  append_log(fill(fill("drink from the notification recorded +{}ml, {}ml today", std::to_string(amount)),
                  std::to_string(r.total)));
  // Runs only after the drink is recorded, and before the payload is built, so a receipt that
  // cannot be written does not hold it back.
  p_.timer.stop_timer_and_resync();
  Json payload;
  // The drink is already recorded at this point; a failure here costs only the broadcast to the
  // pages.
  try {
    payload = drink_recorded_payload(r);
  } catch (const std::exception& e) {
    append_log(fill("writing the drink receipt failed: {}", e.what()));
    return;
  }
  send_event(kDrinkRecordedEvent, payload, "broadcasting the drink event failed: {}");
}

// The handlers keep a reference, so the notifier must live as long as the dispatcher can run them.
void wire_desktop_notification_commands(Dispatcher& dispatcher, DesktopNotifier& notifier) {
  dispatcher.wire("get_desktop_notification_state", [&notifier](const CommandArgs&) -> CommandResult {
    return notifier.get_desktop_notification_state();
  });
  dispatcher.wire("open_desktop_notification_settings", [&notifier](const CommandArgs&) -> CommandResult {
    auto opened = notifier.open_desktop_notification_settings();
    if (!opened) return std::unexpected(opened.error());
    return OrderedJson(nullptr);
  });
  // Answers once the server showed the notification or refused it, never "sent" for a failure.
  dispatcher.wire("send_desktop_test_notification", [&notifier](const CommandArgs&) -> CommandResult {
    auto answer = notifier.send_desktop_test_notification();
    // The wait covers the delay before showing plus the time for the answer, 30.8 seconds at most.
    // The promise is set by a task on the runtime, so this thread must not be one the runtime
    // needs to run that task.
    if (answer.wait_for(DesktopNotifier::kTestDelay + DesktopNotifier::kTestAnswerWait) != std::future_status::ready)
      return std::unexpected(std::string("the notification server did not answer"));
    // An empty optional means the server showed the notification; a value is its error.
    if (const auto& error = answer.get())
      return std::unexpected(format_message(tr("err.test_notification_failed"), {{"error", *error}}));
    return OrderedJson(nullptr);
  });
  dispatcher.wire("send_desktop_reminder_notification", [&notifier](const CommandArgs& args) -> CommandResult {
    // Answers without waiting for the server: a notification that fails later shows up in the log
    // and as the full-screen reminder, not in this result.
    notifier.send_desktop_reminder_notification(args.u64_array("amounts"));
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
