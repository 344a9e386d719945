/*
 * Derives `running` from the three pause flags and announces changes to the pages. A setter
 * changes its flag and `running` as one step and announces afterwards; a re-sync clears `running`
 * first, then recomputes and announces in two delayed steps. sync_desktop_state reads the same
 * atomics without the mutex.
 */
#include "core/reminders/timer_state.hpp"

namespace zavo {

void TimerState::attach(EventSink* events, Executor* runtime) {
  events_.store(events);
  runtime_.store(runtime);
}

void TimerState::set_flag(std::atomic<bool>& flag, bool value) {
  {
    // Without the lock, two setters could interleave and the one that read older flags could write
    // `running` last.
    std::lock_guard lock(recompute_mutex_);
    flag.exchange(value);
    const bool held = manual_pause.load() || locked.load() || suppressed.load();
    running.exchange(!held);
  }
  // Sent after the lock is released: a handler calling a setter on this thread would otherwise
  // lock a mutex it already holds.
  emit_sync_state_changed();
}

void TimerState::recompute_running() {
  std::lock_guard lock(recompute_mutex_);
  const bool held = manual_pause.load() || locked.load() || suppressed.load();
  running.exchange(!held);
}

void TimerState::emit_sync_state_changed() {
  EventSink* events = events_.load();
  if (events == nullptr) return;
  try {
    events->emit_all(kSyncStateChangedEvent, Json(nullptr));
  } catch (...) {
    // A failed announcement is dropped; the state change stands.
  }
}

void TimerState::stop_timer_and_resync() {
  running.exchange(false);
  Executor* runtime = runtime_.load();
  if (runtime == nullptr) {
    recompute_running();
    emit_sync_state_changed();
    return;
  }
  // `running` is decided after 1000 ms and the event follows at 1500 ms. The tasks hold raw
  // pointers, so this state and the executor must outlive them.
  runtime->post_after(kResyncDelay, [this, runtime] {
    recompute_running();
    runtime->post_after(kResyncEventDelay, [this] { emit_sync_state_changed(); });
  });
}

OrderedJson sync_desktop_state(const TimerState& state) {
  // Each flag is loaded once, so `reason` and `timer` cannot disagree about a flag that changes
  // meanwhile.
  const bool locked = state.locked.load();
  const bool manual_pause = state.manual_pause.load();
  const bool suppressed = state.suppressed.load();
  OrderedJson answer = OrderedJson::object();
  if (locked) {
    answer["available"] = false;
    answer["reason"] = "locked";
  } else if (manual_pause) {
    answer["available"] = false;
    answer["reason"] = "manual_pause";
  } else if (suppressed) {
    answer["available"] = true;
    answer["reason"] = "suppressed";
  } else {
    answer["available"] = true;
    answer["reason"] = "active";
  }
  answer["nextReminderAt"] = state.next_reminder_at.load();
  answer["remoteReminderAt"] = state.remote_reminder_at.load();
  // The pause flags at once: the timer sees them only on its next pass.
  const TimerPhase phase = locked || manual_pause ? TimerPhase::Paused : state.phase.load();
  answer["timer"] = phase == TimerPhase::Counting ? "counting" : phase == TimerPhase::Paused ? "paused" : "idle";
  return answer;
}

}  // namespace zavo
