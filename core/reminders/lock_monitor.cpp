/*
 * Merges three signals, the login manager's lock, the screen saver and the display's power state,
 * into the one locked flag of the timer state. The thread body passes the monitor to the session
 * source as its event receiver. Lock signals are first joined into a session flag, which is then
 * combined with the display flag on every hand-over.
 */
#include "core/reminders/lock_monitor.hpp"

#include "core/base/log.hpp"

namespace zavo {

namespace {

void action_line(const char* event, const char* action) {
  log_out(std::string("session ") + event + ", timer " + action);
}

}  // namespace

std::string display_state_name(DisplayState state) {
  switch (state.value) {
    case DisplayState::kOff:
      return "Off";
    case DisplayState::kOn:
      return "On";
    case DisplayState::kDim:
      return "Dim";
    default:
      return "Unknown(" + std::to_string(state.value) + ")";
  }
}

void LockMonitor::lock_changed(LockSignal source, bool locked) {
  (source == LockSignal::SessionManager ? manager_locked_ : screen_saver_active_).exchange(locked);
  const bool session = manager_locked_.load() || screen_saver_active_.load();
  // Stops repeats and overlaps: if the screen saver starts while the manager already reports a
  // lock, the union stays true and nothing is sent. It turns false only after both have cleared.
  if (session_locked_.load() == session) return;
  if (session) {
    log_out("[event] session locked");
    session_locked_.exchange(true);
    state_.set_locked(session_locked_.load() || display_off_.load());
    action_line("locked", "stopped");
  } else {
    log_out("[event] session unlocked");
    session_locked_.exchange(false);
    // Unlocking while the display is off still hands over true.
    state_.set_locked(session_locked_.load() || display_off_.load());
    action_line("unlocked", "started");
  }
}

void LockMonitor::display_changed(DisplayState state) {
  log_out("handle_power_setting: " + display_state_name(state));
  switch (state.value) {
    case DisplayState::kOff:
      log_out("[event] display off");
      set_display_off(true);
      break;
    case DisplayState::kOn:
      log_out("[event] display on");
      set_display_off(false);
      break;
    case DisplayState::kDim:
      log_out("[event] display dimmed");
      break;
    default:
      log_out("[event] unknown display state: " + std::to_string(state.value));
  }
}

// Unlike lock_changed, this does not filter repeats: each call hands the combined value over
// again.
void LockMonitor::set_display_off(bool off) {
  display_off_.exchange(off);
  const bool session = session_locked_.load();
  state_.set_locked(session || display_off_.load());
  if (off) {
    action_line("display off", "stopped");
  } else {
    action_line("display on", "started");
  }
}

void lock_monitor_thread_main(SessionSource& source, LockMonitor& monitor) {
  auto result = source.run(monitor);
  // Reached once run returns; a failure is logged and the thread's work ends without a retry.
  if (!result) log_out("listening for session changes failed: " + result.error());
}

}  // namespace zavo
