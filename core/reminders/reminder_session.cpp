/*
 * Runs one full-screen reminder from opening to closing. call_reminder opens a session, stops the
 * timer, shows the windows, takes Esc and starts a countdown that ticks through tasks on the
 * runtime. A command, Esc or the last tick ends it through close_reminder_session, which takes the
 * session out under session_mutex_, so of several competing endings just one gets true and does
 * the follow-up work. The countdown has its own lock and a shared cancel signal, and carries the
 * session id, which keeps a late countdown from closing a newer reminder.
 */
#include "core/reminders/reminder_session.hpp"

#include <unistd.h>

#include "core/app/localization.hpp"
#include "core/base/log.hpp"
#include "core/drinks/drink_recording.hpp"

namespace zavo {
namespace {

// Indexed by the numeric value of Outcome in both directions, so the order must follow the enum:
// index 2 is both "timedOut" and Outcome::TimedOut.
constexpr std::string_view kOutcomeNames[] = {"confirmed", "skipped", "timedOut"};

std::expected<Outcome, std::string> outcome_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOutcomeNames); ++i) {
    if (kOutcomeNames[i] == name) return static_cast<Outcome>(i);
  }
  return std::unexpected("unknown variant `" + std::string(name) +
                         "`, expected one of `confirmed`, `skipped`, `timedOut`");
}

Json desktop_params(std::optional<std::string_view> outcome) {
  Json params = Json::object();
  if (outcome) params["outcome"] = std::string(*outcome);
  params["trigger"] = "desktop";
  return params;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) { return kOutcomeNames[static_cast<std::size_t>(outcome)]; }

std::expected<Outcome, std::string> outcome_from_json(const Json& value) {
  if (value.is_string()) return outcome_from_name(value.get_ref<const std::string&>());
  // The size is tested before begin() is dereferenced, since an empty object has no first member.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return outcome_from_name(value.begin().key());
  }
  return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected enum Outcome");
}

Json to_json(const ClosedSession& closed) {
  Json payload = Json::object();
  payload["day"] = closed.day;
  payload["outcome"] = std::string(outcome_name(closed.outcome));
  payload["displaySeconds"] = closed.display_seconds;
  return payload;
}

std::uint64_t display_seconds_of(std::chrono::nanoseconds elapsed) {
  // A zero or negative span gives 0, which also keeps the cast to unsigned from turning it into a
  // huge number. Fractions are cut off: 12.9 seconds give 12, and 45 seconds give 30.
  if (elapsed.count() <= 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  return std::min(seconds, kMaxDisplaySeconds);
}

void ReminderSessions::CountdownSignal::fire() {
  // The flag is set before pending is cancelled under the mutex. A schedule_tick that held the
  // mutex first has stored its task, which is cancelled here; one that comes later sees the flag
  // and posts nothing.
  ended.store(true);
  std::lock_guard lock(mutex);
  pending.cancel();
}

void ReminderSessions::track(std::string_view name, Json params) {
  if (!p_.track) return;
  try {
    p_.track(name, params);
  } catch (...) {
    // Analytics never fails a reminder.
  }
}

void ReminderSessions::send_event(std::string_view event, const Json& payload) {
  try {
    p_.events.emit_all(event, payload);
  } catch (const std::exception& e) {
    log_err("emit " + std::string(event) + " failed: " + e.what());
  }
}

void ReminderSessions::unregister_esc() {
  try {
    (void)p_.esc.unregister_shortcut();
  } catch (...) {
  }
}

// Throws when the session lock is unusable, which call_reminder turns into its error text. False
// means a reminder is already open and was left as it is.
bool ReminderSessions::begin_reminder_session() {
  auto guard = session_mutex_.lock();
  if (!guard) throw std::runtime_error(std::string(tr(kReminderStateUnavailable)));
  if (session_) return false;
  const auto since_epoch = p_.clock.now().time_since_epoch().count();
  ReminderSession session;
  session.id = std::to_string(::getpid()) + "-" + std::to_string(since_epoch > 0 ? since_epoch : 0);
  // The day is fixed at the start, so a reminder opened at 23:59:50 and closed after midnight
  // counts for the earlier day. The duration comes from the monotonic clock, which changes of the
  // wall clock do not shift.
  session.day = day_key(p_.clock.local_now());
  session.started = p_.clock.monotonic();
  session.drank = false;
  session_ = std::move(session);
  return true;
}

std::expected<bool, std::string> ReminderSessions::call_reminder() {
  try {
    // A second call while a reminder is open also answers true, without restarting its countdown.
    // The session must exist before the later steps, because start_reminder_countdown reads its
    // id.
    if (!begin_reminder_session()) return true;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  log_out("call_reminder");
  p_.timer.stop_timer();
  p_.windows.show_reminder();
  register_reminder_esc();
  start_reminder_countdown();
  return true;
}

std::expected<std::optional<std::string>, std::string> ReminderSessions::get_reminder_session() {
  auto guard = session_mutex_.lock();
  if (!guard) return std::unexpected(std::string(tr(kReminderStateUnavailable)));
  if (!session_) return std::optional<std::string>();
  return std::optional<std::string>(session_->id);
}

std::expected<DrinkRecordResult, std::string> ReminderSessions::record_reminder_drink(std::uint64_t amount,
                                                                                      std::string_view session) {
  std::expected<DrinkRecordResult, std::string> recorded;
  {
    // The lock stays held across the write, so no ending can slip in between the id check and the
    // setting of drank. A close that waited for it then sees the drink.
    auto guard = session_mutex_.lock();
    if (!guard) return std::unexpected(std::string(tr(kReminderStateUnavailable)));
    if (!session_ || session_->id != session) return std::unexpected(std::string(tr(kReminderSessionEnded)));
    // The history lock is taken inside, while the session lock is held: session, then history.
    recorded = record_drink_entry(p_.stores, amount, std::string(kReminderRequestPrefix) + session_->id,
                                  drink_type_word(DrinkType::Water), p_.clock.local_now());
    if (!recorded) return std::unexpected(recorded.error());
    session_->drank = true;
  }
  // The windows learn of the drink from the drink history's own event; the reminder window plays
  // its sound itself.
  return *recorded;
}

bool ReminderSessions::close_reminder_session(std::optional<std::string_view> expected, Outcome outcome) {
  ClosedSession closed;
  {
    auto guard = session_mutex_.lock();
    if (!guard) {
      log_err(std::string(tr(kReminderStateUnavailable)));
      return false;
    }
    // An empty expected matches whichever session is open; a given id must match, so a late
    // request for an earlier reminder changes nothing.
    if (!session_ || (expected && *expected != session_->id)) return false;
    ReminderSession session = std::move(*session_);
    session_.reset();
    closed.day = std::move(session.day);
    // A recorded drink outranks the way the reminder ended: a session with a drink that then times
    // out is reported as Confirmed.
    closed.outcome = session.drank ? Outcome::Confirmed : outcome;
    closed.display_seconds = display_seconds_of(p_.clock.monotonic() - session.started);
  }
  // The session is already gone and the lock released, so window and event work does not block the
  // other session commands.
  p_.windows.hide_all_reminder_windows();
  unregister_esc();
  send_event(kReminderAlreadyHiddenEvent, Json(nullptr));
  send_event(kReminderSessionClosedEvent, to_json(closed));
  return true;
}

std::expected<void, std::string> ReminderSessions::hide_reminder_windows(std::optional<Outcome> outcome,
                                                                         std::optional<std::string> expected_session) {
  // close_reminder_session answers false both for an unusable lock and for no matching session, so
  // the first case is told apart here to become an error.
  if (session_mutex_.poisoned()) return std::unexpected(std::string(tr(kReminderStateUnavailable)));
  const std::optional<std::string_view> expected =
      expected_session ? std::optional<std::string_view>(*expected_session) : std::nullopt;
  // The countdown is stopped only when this call closed the session, so a stale id neither ends
  // nor silences the reminder that replaced it.
  if (close_reminder_session(expected, outcome.value_or(Outcome::Skipped))) {
    p_.timer.stop_timer_and_resync();
    fire_countdown_slot();
  }
  return {};
}

void ReminderSessions::fire_countdown_slot() {
  std::shared_ptr<CountdownSignal> handle;
  {
    std::lock_guard lock(countdown_mutex_);
    // Moving the handle out empties the slot, so a second call finds nothing to fire. Firing waits
    // until countdown_mutex_ is released.
    handle = std::move(countdown_cancel_slot_);
  }
  if (handle) handle->fire();
}

void ReminderSessions::hold_reminder_countdown() { fire_countdown_slot(); }

std::expected<void, std::string> ReminderSessions::hide_reminder_window(std::string_view label) {
  if (!is_reminder_label(label)) {
    return std::unexpected("hide_reminder_window: `" + std::string(label) + "` is not a reminder window");
  }
  unregister_esc();
  send_event(kReminderAlreadyHiddenEvent, Json(nullptr));
  p_.windows.hide_window_by_label(label);
  return {};
}

void ReminderSessions::start_reminder_countdown() {
  std::optional<std::string> id;
  // If the id cannot be read it stays empty, and the final close then accepts any open session.
  if (auto current = get_reminder_session(); current) id = *current;
  fire_countdown_slot();
  auto signal = std::make_shared<CountdownSignal>();
  {
    std::lock_guard lock(countdown_mutex_);
    // A handle that appeared meanwhile is dropped: its countdown ends with it.
    if (countdown_cancel_slot_) countdown_cancel_slot_->fire();
    countdown_cancel_slot_ = signal;
  }
  // The task keeps signal alive by sharing it but holds this as a plain pointer, so the object
  // must outlive its posted tasks.
  p_.runtime.post([this, id, signal] {
    if (signal->ended.load()) return;
    send_event(kCountdownEvent, Json(kCountdownSeconds));
    schedule_tick(id, signal, kCountdownSeconds);
  });
}

void ReminderSessions::schedule_tick(std::optional<std::string> id, std::shared_ptr<CountdownSignal> signal,
                                     std::int32_t count) {
  std::lock_guard lock(signal->mutex);
  if (signal->ended.load()) return;
  signal->pending =
      p_.runtime.post_after(std::chrono::seconds(1), [this, id, signal, count] { countdown_step(id, signal, count); });
}

void ReminderSessions::countdown_step(std::optional<std::string> id, std::shared_ptr<CountdownSignal> signal,
                                      std::int32_t count) {
  if (signal->ended.load()) return;
  // With kCountdownSeconds at 30, the first step sends 29 after one second, and the step called
  // with count 1 sends 0 and goes on to close the session.
  const std::int32_t left = count - 1;
  send_event(kCountdownEvent, Json(left));
  if (left > 0) {
    schedule_tick(std::move(id), std::move(signal), left);
    return;
  }
  const std::optional<std::string_view> expected = id ? std::optional<std::string_view>(*id) : std::nullopt;
  if (close_reminder_session(expected, Outcome::TimedOut)) {
    track("reminder_outcome", desktop_params("timedOut"));
    track("fullscreen_timeout", desktop_params(std::nullopt));
    p_.timer.stop_timer_and_resync();
  }
}

void ReminderSessions::register_reminder_esc() {
  try {
    if (p_.esc.is_registered()) return;
    if (auto registered = p_.esc.register_shortcut([this](bool pressed) { on_reminder_esc(pressed); }); !registered) {
      log_err("register Esc failed: " + registered.error());
    }
  } catch (...) {
  }
}

void ReminderSessions::on_reminder_esc(bool pressed) {
  // Acts on the press and ignores the release, so one keystroke closes once. The work is posted
  // because closing unregisters the shortcut, which should not happen inside its own callback.
  if (!pressed) return;
  p_.runtime.post([this] { reminder_esc_task(); });
}

void ReminderSessions::reminder_esc_task() {
  if (close_reminder_session(std::nullopt, Outcome::Skipped)) {
    p_.timer.stop_timer_and_resync();
    track("reminder_outcome", desktop_params("skipped"));
    track("fullscreen_skip", desktop_params(std::nullopt));
    return;
  }
  // Nothing was closed, so close_reminder_session did not reach its own unregistering; Esc is
  // given back here.
  unregister_esc();
}

}  // namespace zavo
