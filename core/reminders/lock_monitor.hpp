#pragma once
// Holds the timer while nobody can see the screen: the session is locked (login manager or
// screen saver) or the display is off. Hands (session locked or display off) to `set_locked`.
#include <atomic>
#include <string>

#include "core/ports/session_source.hpp"
#include "core/reminders/timer_state.hpp"

namespace zavo {

// "Off", "On", "Dim" or "Unknown(v)".
std::string display_state_name(DisplayState state);

class LockMonitor final : public SessionEvents {
 public:
  explicit LockMonitor(TimerState& state) : state_(state) {}

  // A lock signal: the session counts as locked while the login manager or the screen saver says
  // so. `set_locked` follows each change of that union.
  void lock_changed(LockSignal source, bool locked) override;
  // Off and On switch `display_off`; Dim and unknown states change nothing.
  void display_changed(DisplayState state) override;
  void set_display_off(bool off);

 private:
  TimerState& state_;
  std::atomic<bool> manager_locked_{false};
  std::atomic<bool> screen_saver_active_{false};
  std::atomic<bool> session_locked_{false};
  std::atomic<bool> display_off_{false};
};

// The body of "lock-monitor-thread": runs the source until it is stopped.
void lock_monitor_thread_main(SessionSource& source, LockMonitor& monitor);

}  // namespace zavo
