/*
 * Drives a LockMonitor with scripted lock and display signals and checks what reaches the
 * TimerState it was built on. The table-driven test replays sequences through run(), comparing the
 * timer's flags after each step. The next test attaches a recorder and captures stdout, to count
 * timer changes and match log lines. The last one passes a fake session source to the thread body,
 * once delivering a lock and once failing to start.
 */
#include "core/reminders/lock_monitor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timer_test_support.hpp"

namespace zavo {
namespace {

// One step of a sequence and the `locked` flag of the timer after it.
struct Step {
  enum Kind { Lock, Unlock, SaverOn, SaverOff, Display } kind;
  // Read only for Display steps. The rows are filled by position, so the other kinds pass 0 here
  // just to reach locked_after.
  std::uint32_t display = DisplayState::kOn;
  bool locked_after;
};

// State and monitor are new for each call but shared by its steps, so an expectation depends on
// all the steps before it. The flags must be opposite after every step: locked means not running.
void run(const std::vector<Step>& steps, const char* name) {
  TimerState state;
  LockMonitor monitor(state);
  int i = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Lock:
        monitor.lock_changed(LockSignal::SessionManager, true);
        break;
      case Step::Unlock:
        monitor.lock_changed(LockSignal::SessionManager, false);
        break;
      case Step::SaverOn:
        monitor.lock_changed(LockSignal::ScreenSaver, true);
        break;
      case Step::SaverOff:
        monitor.lock_changed(LockSignal::ScreenSaver, false);
        break;
      case Step::Display:
        monitor.display_changed(DisplayState{step.display});
        break;
    }
    EXPECT_EQ(state.locked.load(), step.locked_after) << name << ", step " << i;
    EXPECT_EQ(state.running.load(), !step.locked_after) << name << ", step " << i;
    ++i;
  }
}

TEST(LockMonitorTest, LockedFollowsSessionOrDisplay) {
  using S = Step;
  run({{S::Lock, 0, true}, {S::Unlock, 0, false}}, "lock, unlock");
  run({{S::Display, DisplayState::kOff, true},
       {S::Lock, 0, true},
       {S::Display, DisplayState::kOn, true},
       {S::Unlock, 0, false}},
      "display off, lock, display on, unlock");
  // Either cause alone keeps the timer locked. The unlock at step 2 changes nothing because the
  // display is still off; only the display coming on at step 3 releases it.
  run({{S::Lock, 0, true},
       {S::Display, DisplayState::kOff, true},
       {S::Unlock, 0, true},
       {S::Display, DisplayState::kOn, false}},
      "lock, display off, unlock, display on");
  run({{S::Display, DisplayState::kDim, false},
       {S::Display, 7, false},
       {S::Lock, 0, true},
       {S::Display, DisplayState::kDim, true},
       {S::Display, 7, true}},
      "dim and unknown change nothing");
  run({{S::SaverOn, 0, true}, {S::Lock, 0, true}, {S::SaverOff, 0, true}, {S::Unlock, 0, false}},
      "screen saver and login manager together");
  // Locks from one source are not counted, so a single unlock undoes both. The SaverOff between
  // them has no SaverOn to end and must not release the session manager's lock.
  run({{S::Lock, 0, true}, {S::Lock, 0, true}, {S::SaverOff, 0, true}, {S::Unlock, 0, false}}, "repeated signals");
}

TEST(LockMonitorTest, OnlyChangesOfTheSessionReachTheTimerAndLinesNameTheEvents) {
  TimerState state;
  timer_test::RecordingEvents events;
  state.attach(&events, nullptr);
  LockMonitor monitor(state);
  testing::internal::CaptureStdout();
  monitor.lock_changed(LockSignal::SessionManager, false);  // initial state: unlocked, nothing to do
  monitor.lock_changed(LockSignal::SessionManager, true);
  monitor.lock_changed(LockSignal::ScreenSaver, true);  // the same lock seen twice
  monitor.lock_changed(LockSignal::ScreenSaver, false);
  monitor.lock_changed(LockSignal::SessionManager, false);
  monitor.display_changed(DisplayState{7});
  monitor.display_changed(DisplayState{DisplayState::kDim});
  monitor.display_changed(DisplayState{DisplayState::kOff});
  const std::string out = testing::internal::GetCapturedStdout();
  // Eight calls give three events, since a call counts only if the combined state flips. The
  // screen saver pair falls inside the session manager's lock, and 7 and dim leave the state
  // alone.
  EXPECT_EQ(events.named(kSyncStateChangedEvent).size(), 3u);  // lock, unlock, display off
  // Each string must appear unbroken, which fixes the order of the lines within it, but not the
  // order of the strings.
  for (const char* line : {"[event] session locked\nsession locked, timer stopped\n",
                           "[event] session unlocked\nsession unlocked, timer started\n",
                           "handle_power_setting: Unknown(7)\n[event] unknown display state: 7\n",
                           "handle_power_setting: Dim\n[event] display dimmed\n",
                           "handle_power_setting: Off\n[event] display off\nsession display off, timer stopped\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- in ---\n" << out;
  }
}

// Its run() returns at once instead of waiting for signals, so the thread body can be called
// directly on the test's thread and stop() has nothing to end.
class ScriptedSource final : public SessionSource {
 public:
  std::expected<void, std::string> run(SessionEvents& events) override {
    // A non-empty error fails the start before any signal is delivered.
    if (!error.empty()) return std::unexpected(error);
    events.lock_changed(LockSignal::SessionManager, true);  // locked at start
    return {};
  }
  void stop() override {}
  std::string error;
};

TEST(LockMonitorTest, ThreadBodyReadsTheInitialStateAndReportsASourceThatCannotStart) {
  TimerState state;
  LockMonitor monitor(state);
  ScriptedSource source;
  lock_monitor_thread_main(source, monitor);
  EXPECT_TRUE(state.locked);

  source.error = "no session bus and no display";
  testing::internal::CaptureStdout();
  lock_monitor_thread_main(source, monitor);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "listening for session changes failed: no session bus and no display"),
            std::string::npos);
}

}  // namespace
}  // namespace zavo
