#pragma once
// "timer-thread": counts the reminder interval once a second while `running` is set, writes the
// tray texts and the due time, and sends "timer-complete" to "main" when the interval is over.
// Also "lock-monitor-thread", and the object that starts both and stops them at exit.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app/settings.hpp"
#include "core/base/clock.hpp"
#include "core/ports/event_sink.hpp"
#include "core/ports/session_source.hpp"
#include "core/ports/tray_sink.hpp"
#include "core/reminders/lock_monitor.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/reminders/whitelist.hpp"

namespace zavo {

inline constexpr std::string_view kTimerCompleteEvent = "timer-complete";
inline constexpr std::string_view kMainTrayId = "main-tray";

// How the timer thread waits between passes. False once the thread is asked to stop.
class PassWaiter {
 public:
  virtual ~PassWaiter() = default;
  virtual bool wait(std::chrono::nanoseconds duration) = 0;
};

// Sleeps on the clock (a virtual clock moves at once); never asked to stop.
class ClockWaiter final : public PassWaiter {
 public:
  explicit ClockWaiter(Clock& clock) : clock_(clock) {}
  bool wait(std::chrono::nanoseconds duration) override {
    clock_.sleep_for(duration);
    return true;
  }

 private:
  Clock& clock_;
};

// Real time: waits on a condition variable, so stop() ends a wait at once.
class StoppableWaiter final : public PassWaiter {
 public:
  bool wait(std::chrono::nanoseconds duration) override;
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
};

using SettingsSource = std::function<std::expected<AppSettings, std::string>()>;

// What one countdown uses. `tray` may be null (no tray icon "main-tray").
struct TimerPorts {
  TimerState& state;
  const Clock& clock;
  PassWaiter& waiter;
  SettingsSource settings;
  WhitelistCheck& whitelist;
  TraySink* tray;
  EventSink& events;
};

enum class TickEnd {
  Stopped,    // a pass found `running` clear
  Completed,  // the interval elapsed; "timer-complete" was sent
  Shutdown,   // the waiter was stopped
};

// One countdown from zero to completion or stop.
TickEnd timer_tick(TimerPorts& ports);

// The thread's loop: a countdown while `running` is set, else a 100 ms wait; until shutdown.
void timer_thread_main(TimerPorts& ports);

// Both named threads. Destroying it (or stop()) ends them without waiting for a pass.
class ReminderThreads {
 public:
  ReminderThreads(TimerState& state, Clock& clock, SettingsSource settings, WhitelistCheck& whitelist, TraySink* tray,
                  EventSink& events, SessionSource& session);
  ~ReminderThreads();
  ReminderThreads(const ReminderThreads&) = delete;
  ReminderThreads& operator=(const ReminderThreads&) = delete;

  // Starts "timer-thread" and "lock-monitor-thread"; the error is the fatal start-up message.
  std::expected<void, std::string> start();
  void stop();

 private:
  StoppableWaiter waiter_;
  TimerPorts ports_;
  SessionSource& session_;
  LockMonitor monitor_;
  std::thread timer_thread_;
  std::thread lock_thread_;
};

// Setup's step: attaches the event sink and the runtime to the timer state, then starts both
// threads. Keep the answer for the life of the process; destroying it stops the threads.
std::expected<std::unique_ptr<ReminderThreads>, std::string> start_reminder_threads(
    TimerState& state, Clock& clock, Executor& runtime, EventSink& events, SettingsSource settings,
    WhitelistCheck& whitelist, TraySink* tray, SessionSource& session);

}  // namespace zavo
