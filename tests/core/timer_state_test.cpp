/*
 * Tests the rules that tie the three pause flags to `running`, and the JSON that tells the pages
 * about them. A setter changes one flag, derives `running` again from all three and emits a change
 * event once a sink is attached. A reset stops the timer at once but leaves the recompute and the
 * event to delayed tasks, so that test moves a virtual clock by hand. The last test calls the
 * setters from real threads, with no sink attached.
 */
#include "core/reminders/timer_state.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "timer_test_support.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;
using timer_test::RecordingEvents;

TEST(TimerStateTest, SyncDesktopStatePrecedence) {
  struct Case {
    bool locked, manual_pause, suppressed, running;
    bool available;
    const char* reason;
  };
  // Locked outranks manual pause, which outranks suppressed; the rows with several flags set pin
  // that order. Suppressed alone still reports available, and its timer reads idle rather than
  // paused.
  const Case cases[] = {
      {false, false, false, true, true, "active"},
      {false, false, false, false, true, "active"},  // stopped for a reminder on screen
      {true, false, false, false, false, "locked"},
      {true, true, true, false, false, "locked"},
      {false, true, false, false, false, "manual_pause"},
      {false, true, true, false, false, "manual_pause"},
      {false, false, true, false, true, "suppressed"},
  };
  for (const auto& c : cases) {
    TimerState state;
    state.locked = c.locked;
    state.manual_pause = c.manual_pause;
    state.suppressed = c.suppressed;
    state.running = c.running;
    state.next_reminder_at = 1'781'000'123'000;
    state.remote_reminder_at = 42;
    const std::string expected = std::string(R"({"available":)") + (c.available ? "true" : "false") + R"(,"reason":")" +
                                 c.reason + R"(","nextReminderAt":1781000123000,"remoteReminderAt":42,"timer":")" +
                                 (c.locked || c.manual_pause ? "paused" : "idle") + R"("})";
    EXPECT_EQ(sync_desktop_state(state).dump(), expected) << c.reason;
  }
  TimerState fresh;
  EXPECT_EQ(sync_desktop_state(fresh).dump(),
            R"({"available":true,"reason":"active","nextReminderAt":0,"remoteReminderAt":0,"timer":"idle"})");
}

TEST(TimerStateTest, SettersKeepRunningEqualToNoFlagAndAnnounceEveryCall) {
  TimerState state;
  RecordingEvents events;
  state.set_manual_pause();  // before attach: no event, but the state changes
  EXPECT_FALSE(state.running);
  EXPECT_TRUE(events.events.empty());
  state.attach(&events, nullptr);

  state.set_locked(true);
  state.clear_manual_pause();  // still locked
  EXPECT_FALSE(state.running);
  state.set_locked(false);
  EXPECT_TRUE(state.running);
  state.set_suppressed(true);
  EXPECT_FALSE(state.running);
  state.set_suppressed(false);
  state.set_suppressed(false);  // no change, still recomputed and announced
  EXPECT_TRUE(state.running);

  // A stop without flags is undone by the next setter (a new countdown begins).
  state.stop_timer();
  EXPECT_FALSE(state.running);
  state.clear_manual_pause();
  EXPECT_TRUE(state.running);

  // Seven setter calls follow attach. stop_timer adds no event, and neither does the setter called
  // before attach.
  const auto sent = events.named(kSyncStateChangedEvent);
  EXPECT_EQ(sent.size(), 7u);
  for (const auto& e : sent) {
    EXPECT_EQ(e.window, "*");
    // With a null payload, a listener has to ask for the new state itself.
    EXPECT_TRUE(e.payload.is_null());
  }
}

TEST(TimerStateTest, ResetRecomputesAfterOneSecondAndAnnouncesAfterOneAndAHalf) {
  VirtualClock clock;
  VirtualExecutor executor(clock);
  RecordingEvents events(&clock);
  TimerState state;
  state.attach(&events, &executor);

  state.stop_timer_and_resync();
  EXPECT_FALSE(state.running);
  executor.advance(999ms);
  EXPECT_FALSE(state.running);
  executor.advance(1ms);
  EXPECT_TRUE(state.running);
  // The recompute at 1000 ms is silent; the event is due 500 ms later.
  EXPECT_TRUE(events.events.empty());
  executor.advance(500ms);
  EXPECT_EQ(events.named(kSyncStateChangedEvent).size(), 1u);

  // While paused the re-sync keeps the timer held but still announces.
  state.set_manual_pause();
  // Drops the event of set_manual_pause, so the count below holds only those of the two resets.
  events.events.clear();
  state.stop_timer_and_resync();
  executor.advance(200ms);
  state.stop_timer_and_resync();  // a second reset 200 ms later: two re-syncs, two events
  executor.advance(3s);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(events.named(kSyncStateChangedEvent).size(), 2u);
}

TEST(TimerStateTest, ConcurrentSettersEndWithRunningMatchingTheFlags) {
  for (int round = 0; round < 20; ++round) {
    TimerState state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&state, t, round] {
        // Seeds differ by round and thread, e.g. round 2, thread 3 gives 65. The operations repeat
        // from run to run, though their interleaving may not.
        std::mt19937 rng(static_cast<unsigned>(round * 31 + t));
        for (int i = 0; i < 2000; ++i) {
          switch (rng() % 7) {
            case 0:
              state.set_manual_pause();
              break;
            case 1:
              state.clear_manual_pause();
              break;
            case 2:
              state.set_locked(true);
              break;
            case 3:
              state.set_locked(false);
              break;
            case 4:
              state.set_suppressed(true);
              break;
            case 5:
              state.set_suppressed(false);
              break;
            default:
              state.recompute_running();
          }
        }
      });
    }
    // Joining first keeps the reads below free of races and lets the ASSERT return without
    // destroying a joinable thread.
    for (auto& th : threads) th.join();
    // A flag change and its recompute must act as one step: if two setters could interleave
    // between them, a stale `running` might be stored last.
    const bool held = state.manual_pause || state.locked || state.suppressed;
    ASSERT_EQ(state.running.load(), !held) << "round " << round;
  }
}

}  // namespace
}  // namespace zavo
