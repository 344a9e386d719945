#pragma once
// The process-wide reminder flags and times. Every field is an atomic read without locking; the
// setters recompute `running` from the three pause flags under one mutex, so after the last
// setter `running` always equals "no flag set".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/ports/event_sink.hpp"

namespace zavo {

inline constexpr std::string_view kSyncStateChangedEvent = "zavo:sync-state-changed";

// What the timer does, for the pages that tell when the next reminder comes.
enum class TimerPhase : std::uint8_t {
  // Not counting for a reason of the settings or the day: outside the reminder hours, not a
  // reminder day, the goal reached, a reminder on screen.
  Idle,
  // Counting towards `next_reminder_at`.
  Counting,
  // Held by a pause: the manual one, the timed one, a whitelisted program, the locked session.
  Paused,
};

class TimerState {
 public:
  // True while the timer counts towards the next reminder.
  std::atomic<bool> running{true};
  std::atomic<bool> manual_pause{false};
  // The session is locked or the display is off.
  std::atomic<bool> locked{false};
  // Another device reminds in this one's place.
  std::atomic<bool> suppressed{false};
  // Due time of the countdown, ms since the Unix epoch; 0 for none. Written by the timer only.
  std::atomic<std::int64_t> next_reminder_at{0};
  // Next reminder of the device that reminds in this one's place, ms since the Unix epoch; 0 for none.
  std::atomic<std::int64_t> remote_reminder_at{0};
  // Written by the timer on each pass; `next_reminder_at` holds only while Counting.
  std::atomic<TimerPhase> phase{TimerPhase::Idle};

  // Where events and the re-sync task go. Until attached, no event is sent, and a re-sync
  // recomputes at once.
  void attach(EventSink* events, Executor* runtime);

  void set_manual_pause() { set_flag(manual_pause, true); }
  void clear_manual_pause() { set_flag(manual_pause, false); }
  void set_locked(bool value) { set_flag(locked, value); }
  void set_suppressed(bool value) { set_flag(suppressed, value); }

  // Clears `running` alone; no event.
  void stop_timer() { running.exchange(false); }
  // Clears `running` and starts the re-sync task on the runtime; returns at once.
  void stop_timer_and_resync();
  // The re-sync's middle step: `running` = no flag set.
  void recompute_running();
  void emit_sync_state_changed();

  static constexpr std::chrono::milliseconds kResyncDelay{1000};
  static constexpr std::chrono::milliseconds kResyncEventDelay{500};

 private:
  void set_flag(std::atomic<bool>& flag, bool value);

  std::mutex recompute_mutex_;
  std::atomic<EventSink*> events_{nullptr};
  std::atomic<Executor*> runtime_{nullptr};
};

// The shared instance, created on first use.
inline TimerState& timer_state() {
  static TimerState state;
  return state;
}

// The answer of `sync_desktop_state`: {available, reason, nextReminderAt, remoteReminderAt, timer}.
// Reasons, first match: "locked", "manual_pause", "suppressed" (available true), "active".
// `timer`: "paused" (the manual pause and the lock at once, else as the timer last saw it),
// "counting" (`nextReminderAt` is the next reminder) or "idle".
OrderedJson sync_desktop_state(const TimerState& state);

}  // namespace zavo
