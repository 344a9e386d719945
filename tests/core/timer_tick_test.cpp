/*
 * Runs the reminder timer on virtual time and checks what it writes to the tray, which events it
 * sends and when. timer_tick works through one interval in passes a second apart: it reads the
 * settings, decides whether the pass counts, updates the tray and the state, then sleeps, until
 * the interval completes, the timer is stopped or the waiter ends the run. timer_thread_main wraps
 * it and polls while the timer is stopped. Expected times therefore follow from counting passes,
 * the first of which runs at second 0. The last tests check the tray's text functions on their
 * own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/app/localization.hpp"
#include "core/reminders/timer_thread.hpp"
#include "core/reminders/tray_text.hpp"
#include "timer_test_support.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;
using namespace timer_test;

// 2026-06-09 08:00:00 UTC, a Tuesday; the clock's zone is UTC.
const SystemTime kTuesday8am{std::chrono::seconds(1'780'992'000)};

// Holds one full set of fakes for the timer. Tests that need a second run from second 0 build
// their own local set, because the fixture's clock and recorders carry on from the previous run.
class TimerTickTest : public ::testing::Test {
 protected:
  // The language is a global shared by the whole test process, so it is set before each test and
  // put back to 0 afterwards.
  void SetUp() override { CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::EnUs); }
  void TearDown() override { CURRENT_LANGUAGE = 0; }

  TimerPorts ports() {
    return TimerPorts{state_,
                      clock_,
                      waiter_,
                      [this]() -> std::expected<AppSettings, std::string> {
                        // Looked up on each read, so a test can install `settings_fn_` or edit
                        // `settings_` and the next pass picks it up.
                        if (settings_fn_) return settings_fn_();
                        return settings_;
                      },
                      whitelist_,
                      &tray_,
                      events_};
  }
  // Runs the thread's loop until "timer-complete" (or the waiter's limit).
  void run_until_complete() {
    // Setting `stop` from inside the event makes the next wait return false, which ends the loop.
    // Without it the loop would go on to wait for another interval until the waiter's limit.
    events_.on_event = [this](const SentEvent& e) {
      if (e.name == kTimerCompleteEvent) waiter_.stop = true;
    };
    auto p = ports();
    timer_thread_main(p);
  }
  std::vector<SentEvent> completions() const { return events_.named(kTimerCompleteEvent); }
  std::string title_at_write(std::size_t i) const { return tray_.writes.at(i).first; }

  // Must stay ahead of `waiter_` and `events_`: members are built in declaration order and both of
  // those take the clock.
  VirtualClock clock_{kTuesday8am, 0};
  // The limit bounds a run that does not complete, so a broken timer fails the test instead of
  // hanging it.
  ScriptedWaiter waiter_{clock_, 20'000};
  TimerState state_;
  AppSettings settings_ = counting_settings(1200);
  std::function<std::expected<AppSettings, std::string>()> settings_fn_;
  FakeWhitelist whitelist_;
  RecordingTray tray_;
  RecordingEvents events_{&clock_};
};

TEST_F(TimerTickTest, TwentyMinutesCountDownInMonospaceDigitsAndCompleteAtExactly1200s) {
  auto p = ports();
  EXPECT_EQ(timer_tick(p), TickEnd::Completed);

  // Passes run at seconds 0 to 1200 with both ends included, which gives 1201 writes: the first
  // shows the whole interval and the last shows 0:00.
  ASSERT_EQ(tray_.writes.size(), 1201u);
  for (std::size_t i = 0; i <= 1200; ++i) {
    EXPECT_EQ(tray_.writes[i].first, monospace_title(format_countdown(1200 - i))) << i;
    // Classic trays show only the tooltip: the same time in plain digits.
    EXPECT_EQ(tray_.writes[i].second, "Next reminder in " + format_countdown(1200 - i)) << i;
  }
  // The loop above computes its expected titles with monospace_title itself, so this literal
  // checks the first title independently of that function.
  EXPECT_EQ(tray_.writes.front().first, "\xF0\x9D\x9F\xB8\xF0\x9D\x9F\xB6\xE2\x88\xB6\xF0\x9D\x9F\xB6\xF0\x9D\x9F\xB6");
  EXPECT_EQ(tray_.writes[1200].second, "Next reminder in 0:00");
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0].at_seconds, 1200);
  EXPECT_EQ(completions()[0].window, "main");
  EXPECT_EQ(completions()[0].payload, Json({{"reason", "timer"}}));
  // Completing stops the timer; it does not start the next interval by itself.
  EXPECT_FALSE(state_.running);
  // The due time is wall-clock milliseconds: the start plus 1200 s.
  EXPECT_EQ(state_.next_reminder_at, unix_millis(kTuesday8am) + 1'200'000);
}

TEST_F(TimerTickTest, PassesThatDoNotCountShowTheStatusAndResetOrKeepTheElapsedTime) {
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> change;
    TrayTexts texts;
    bool keeps_elapsed;  // outside the window on a work day only
  };
  // The elapsed time is lost in every row except the last. A goal of zero counts as reached, since
  // 0 of 0 is not below the goal.
  const Case cases[] = {
      {"not a work day", [](AppSettings& s) { s.is_work_day = false; }, {"", "No reminders today"}, false},
      {"settings pause",
       [](AppSettings& s) { s.is_paused = true; },
       {"Paused", "Reminders paused. Choose “Restart timer” in the tray menu to resume."},
       false},
      {"goal reached",
       [](AppSettings& s) { s.today_drink_amount = s.gold; },
       {"Goal reached", "Great job — keep it up!"},
       false},
      {"goal of zero",
       [](AppSettings& s) { s.gold = 0, s.today_drink_amount = 0; },
       {"Goal reached", "Great job — keep it up!"},
       false},
      {"outside the window", [](AppSettings& s) { s.is_in_time_range = false; }, {"", "Outside active hours"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimerState state;
    VirtualClock clock(kTuesday8am, 0);
    ScriptedWaiter waiter(clock, 1'000'000);
    RecordingTray tray;
    RecordingEvents events(&clock);
    AppSettings held = counting_settings(600);
    c.change(held);
    // Held for an hour, then the plan allows counting again.
    TimerPorts p{state,
                 clock,
                 waiter,
                 [&]() -> std::expected<AppSettings, std::string> {
                   // Passes 0 to 3599 see the held settings and pass 3600 is the first that may
                   // count. With a reset at 3599 the interval of 600 s ends at 4199. With the
                   // elapsed time kept, 3600 s already exceed the 600 s gap, so that same pass
                   // completes.
                   return waiter.seconds_now() < 3600 ? held : counting_settings(600);
                 },
                 whitelist_,
                 &tray,
                 events};
    events.on_event = [&](const SentEvent&) { waiter.stop = true; };
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
    // A held pass writes its status each time, so 3600 held passes give at least 3600 writes.
    ASSERT_GE(tray.writes.size(), 3600u);
    EXPECT_EQ(tray.writes[0].first, monospace_title(c.texts.title));
    EXPECT_EQ(tray.writes[0].second, c.texts.tooltip);
    ASSERT_EQ(events.named(kTimerCompleteEvent).size(), 1u);
    // A window that opens after a full interval reminds at its first pass; anything else counts
    // a whole interval from the last reset (the pass before counting begins).
    EXPECT_EQ(events.named(kTimerCompleteEvent)[0].at_seconds, c.keeps_elapsed ? 3600 : 3599 + 600);
  }
}

TEST_F(TimerTickTest, WhitelistPauseFreezesTheRemainingTimeAndNotifyCompletesWithWhitelist) {
  settings_ = counting_settings(60);
  settings_.whitelist_behavior = WhitelistBehavior::Pause;
  // Both ends are included, so 21 passes are paused, at seconds 10 to 30. They push completion
  // from 60 to 81, and passes 0 to 81 make the 82 writes checked below.
  whitelist_.answer = [this] { return waiter_.seconds_now() >= 10 && waiter_.seconds_now() <= 30; };
  auto p = ports();
  EXPECT_EQ(timer_tick(p), TickEnd::Completed);
  ASSERT_EQ(tray_.writes.size(), 82u);
  EXPECT_EQ(title_at_write(9), monospace_title("0:51"));
  for (std::size_t i = 10; i <= 30; ++i) {
    EXPECT_EQ(tray_.writes[i],
              std::make_pair(std::string("Paused"), std::string("A whitelisted app is in the foreground")));
  }
  // The title continues one second below the 0:51 of pass 9: at second 31, less the 21 paused
  // passes, 10 s have elapsed and 50 remain.
  EXPECT_EQ(title_at_write(31), monospace_title("0:50"));
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0].at_seconds, 81);
  EXPECT_EQ(completions()[0].payload, Json({{"reason", "timer"}}));

  // Notify: the countdown runs through; the completing pass names the whitelist.
  TimerState state;
  // A fresh set of fakes starts this run at second 0 and keeps its events apart from those of the
  // first run.
  VirtualClock clock(kTuesday8am, 0);
  ScriptedWaiter waiter(clock, 10'000);
  RecordingTray tray;
  RecordingEvents events(&clock);
  FakeWhitelist always;
  always.answer = [] { return true; };
  // `whitelist_behavior` is left at its default here, unlike in the first half.
  AppSettings notify = counting_settings(60);
  TimerPorts q{state,  clock, waiter, [&]() -> std::expected<AppSettings, std::string> { return notify; },
               always, &tray, events};
  EXPECT_EQ(timer_tick(q), TickEnd::Completed);
  ASSERT_EQ(events.named(kTimerCompleteEvent).size(), 1u);
  EXPECT_EQ(events.named(kTimerCompleteEvent)[0].at_seconds, 60);
  // The reason changes from "timer" to "whitelist" although the interval has its normal length, so
  // a receiver can tell the two completions apart.
  EXPECT_EQ(events.named(kTimerCompleteEvent)[0].payload, Json({{"reason", "whitelist"}}));
}

TEST_F(TimerTickTest, LockWithThreeMinutesLeftThenUnlockStartsAFullInterval) {
  // The script runs inside the timer's wait, so a lock set at 1021 is seen by the loop before it
  // counts that second.
  waiter_.on_second = [this](std::int64_t s) {
    if (s == 1021) state_.set_locked(true);
    if (s == 1500) state_.set_locked(false);
  };
  run_until_complete();
  ASSERT_EQ(completions().size(), 1u);
  // The unlock is seen by the 100 ms idle poll: a whole interval from then on.
  EXPECT_EQ(completions()[0].at_seconds, 1500 + 1200);
  // While locked the tray said so once (not on every idle poll), then counted from 20:00.
  EXPECT_EQ(title_at_write(1020), monospace_title("3:00"));
  EXPECT_EQ(tray_.writes.at(1021),
            std::make_pair(std::string(), std::string("Screen locked. The timer starts again when you unlock.")));
  EXPECT_EQ(title_at_write(1022), monospace_title("20:00"));
}

TEST_F(TimerTickTest, ShortAndChangedIntervals) {
  {
    SCOPED_TRACE("a gap of 0 completes at the first counting pass");
    // Zero elapsed seconds already satisfy a gap of zero, so the first pass completes without a
    // sleep.
    settings_ = counting_settings(0);
    auto p = ports();
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
    EXPECT_EQ(completions().at(0).at_seconds, 0);
  }
  {
    SCOPED_TRACE("lowering the gap below the elapsed time completes at the next pass");
    TimerState state;
    VirtualClock clock(kTuesday8am, 0);
    ScriptedWaiter waiter(clock, 10'000);
    RecordingEvents events(&clock);
    // The tray pointer is null here, so this also covers a timer that runs with no tray at all.
    TimerPorts p{state,
                 clock,
                 waiter,
                 [&]() -> std::expected<AppSettings, std::string> {
                   // The gap is read again on each pass. At second 300 the elapsed 300 s exceed
                   // the new 120 s, so completion comes then, not at 120 and not 120 s after the
                   // change.
                   return counting_settings(waiter.seconds_now() < 300 ? 1200 : 120);
                 },
                 whitelist_,
                 nullptr,
                 events};
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
    EXPECT_EQ(events.named(kTimerCompleteEvent).at(0).at_seconds, 300);
  }
  {
    SCOPED_TRACE("without the countdown both texts stay empty");
    TimerState state;
    VirtualClock clock(kTuesday8am, 0);
    ScriptedWaiter waiter(clock, 10'000);
    RecordingEvents events(&clock);
    RecordingTray tray;
    AppSettings hidden = counting_settings(5);
    hidden.is_show_countdown = false;
    TimerPorts p{state,      clock, waiter, [&]() -> std::expected<AppSettings, std::string> { return hidden; },
                 whitelist_, &tray, events};
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
    // Writing is allowed, but title and tooltip must both be blank, which clears any text left
    // from before.
    for (const auto& w : tray.writes) EXPECT_EQ(w, std::make_pair(std::string(), std::string()));
  }
}

TEST_F(TimerTickTest, SuppressionSeenDuringAPassBlanksTheTrayAndNeverCompletes) {
  settings_ = counting_settings(10);
  state_.suppressed = true;  // as the pass sees it; the setter would also have cleared `running`
  // The limit of 30 covers three whole gaps of 10 s, enough for a completion to show up if
  // suppression did not hold it back.
  ScriptedWaiter short_waiter(clock_, 30);
  TimerPorts p{
      state_,     clock_, short_waiter, [this]() -> std::expected<AppSettings, std::string> { return settings_; },
      whitelist_, &tray_, events_};
  // Shutdown is the result when the waiter ends the run; the tick has no other way out here, as it
  // must not complete.
  EXPECT_EQ(timer_tick(p), TickEnd::Shutdown);
  EXPECT_TRUE(completions().empty());
  for (const auto& w : tray_.writes) EXPECT_EQ(w, std::make_pair(std::string(), std::string()));
  // The due time is still published while suppressed; only the tray and the completion are held
  // back.
  EXPECT_GT(state_.next_reminder_at, 0);
}

TEST_F(TimerTickTest, FailedCompletionEventRestartsTheInterval) {
  // A sink that throws, and one that reports the event as not delivered (no page took it).
  for (const bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "throws" : "not delivered");
    VirtualExecutor executor(clock_);
    state_.attach(&events_, &executor);
    // Each round starts running, so the false checked after the tick shows that the tick stopped
    // the timer.
    state_.running = true;
    events_.fail_emit_to = throws;
    events_.undelivered_emit_to = !throws;
    settings_ = counting_settings(5);
    // The failure is reported on stderr only: the tick still returns Completed, and the exception
    // does not leave it.
    testing::internal::CaptureStderr();
    auto p = ports();
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(throws ? "sending the reminder event failed: window main is gone"
                              : "sending the reminder event failed: the main window's page"),
              std::string::npos)
        << err;
    EXPECT_FALSE(state_.running);
    // One second is the delay after which a reset recomputes `running`. With no flag set, that
    // recompute starts the timer again.
    executor.advance(1s);
    EXPECT_TRUE(state_.running);  // the next interval runs instead of stopping reminders for good
    // The executor lives only for this round while `state_` outlives it, so the state must let go
    // of it before the scope ends.
    state_.attach(nullptr, nullptr);
  }
}

TEST_F(TimerTickTest, UnreadableSettingsSkipThePassAndTheNextPassRetries) {
  settings_ = counting_settings(10);
  settings_fn_ = [this]() -> std::expected<AppSettings, std::string> {
    // Applies to the passes at seconds 0 to 3. They neither write to the tray nor end the tick.
    if (waiter_.seconds_now() < 4) return std::unexpected(std::string("config_store.json: permission denied"));
    return settings_;
  };
  testing::internal::CaptureStderr();
  auto p = ports();
  EXPECT_EQ(timer_tick(p), TickEnd::Completed);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("permission denied"), std::string::npos);
  // Passes 4 to 10 are the seven that write.
  EXPECT_EQ(tray_.writes.size(), 7u);  // nothing written while unreadable
  // The unreadable seconds count towards the interval: it ends at 10, not at 14.
  EXPECT_EQ(completions().at(0).at_seconds, 10);
}

// The real settings reader: started at 08:00 with a 09:00-18:00 window on a work day, the
// first reminder comes within one pass of 09:00.
TEST_F(TimerTickTest, WindowOpeningRemindsAtOnceWithTheRealSettingsReader) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer rather than
  // a temporary's c_str().
  std::string pattern = (fs::temp_directory_path() / "zavo-timer-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  {
    // The inner scope closes the file, so its content is flushed before the reader opens it.
    std::ofstream config(dir / "config_store.json");
    // `gold` and `gap` are stored as strings, which the reader has to convert. The weekday list
    // includes the clock's Tuesday, so only the time window keeps the timer from counting at
    // 08:00.
    config << R"({"alert": {"gold": "2000", "gap": "20", "weekdays": [1, 2, 3, 4, 5],
                  "timeStart": "09:00", "timeEnd": "18:00"},
                  "general": {"isCountDown": true}})";
  }
  {
    // The scope destroys the stores before the directory is removed below.
    VirtualExecutor executor(clock_);
    StoreRegistry stores(dir, executor, clock_);
    TimerPorts p{state_,     clock_, waiter_, [&] { return load_app_settings(stores, clock_); },
                 whitelist_, &tray_, events_};
    EXPECT_EQ(timer_tick(p), TickEnd::Completed);
  }
  fs::remove_all(dir);
  ASSERT_EQ(completions().size(), 1u);
  // 3600 s after 08:00 is 09:00. The hour spent outside the window counts as elapsed, so the first
  // pass inside it completes instead of beginning an interval.
  EXPECT_EQ(completions()[0].at_seconds, 3600);
  EXPECT_EQ(tray_.writes.front(), std::make_pair(std::string(), std::string("Outside active hours")));
}

TEST_F(TimerTickTest, IdleTimerShowsWhyInTheTrayOncePerChange) {
  state_.set_manual_pause();  // not attached: no events, `running` follows the flags
  ASSERT_FALSE(state_.running);
  waiter_.on_second = [this](std::int64_t second) {
    if (second == 3) {
      // Locking before clearing the pause leaves no moment with all flags clear, so `running`
      // stays false and the tray goes straight from one reason to the other.
      state_.set_locked(true);
      state_.clear_manual_pause();
    }
    // With the last flag gone the timer starts a new interval, and its first title is the whole
    // 20:00.
    if (second == 6) state_.set_locked(false);  // counting again
    if (second == 8) waiter_.stop = true;
  };
  auto p = ports();
  timer_thread_main(p);
  // At least three, because the counting passes after the unlock go on writing.
  ASSERT_GE(tray_.writes.size(), 3u);
  // 30 idle polls while paused, 30 while locked: one write each.
  EXPECT_EQ(tray_.writes[0],
            std::make_pair(std::string("Paused"),
                           std::string("Reminders paused. Choose “Restart timer” in the tray menu to resume.")));
  EXPECT_EQ(tray_.writes[1],
            std::make_pair(std::string(), std::string("Screen locked. The timer starts again when you unlock.")));
  EXPECT_EQ(title_at_write(2), monospace_title("20:00"));
}

// What the desktop state answers the pages about the timer: the next reminder only while the
// timer counts, paused for every pause it knows, idle for the rest.
TEST_F(TimerTickTest, DesktopStateTellsWhatTheTimerDoes) {
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> change;
    bool whitelisted;
    const char* timer;
  };
  const Case cases[] = {
      {"counting", [](AppSettings&) {}, false, "counting"},
      {"timed pause", [](AppSettings& s) { s.is_paused = true; }, false, "paused"},
      {"whitelisted program", [](AppSettings& s) { s.whitelist_behavior = WhitelistBehavior::Pause; }, true, "paused"},
      {"outside the window", [](AppSettings& s) { s.is_in_time_range = false; }, false, "idle"},
      {"not a work day", [](AppSettings& s) { s.is_work_day = false; }, false, "idle"},
      {"goal reached", [](AppSettings& s) { s.today_drink_amount = s.gold; }, false, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimerState state;
    VirtualClock clock(kTuesday8am, 0);
    // Passes run at seconds 0 to 4; the wait that reaches 5 returns false. That is the Shutdown
    // below, and the clock then stands five seconds past the start of the interval.
    ScriptedWaiter waiter(clock, 5);
    RecordingTray tray;
    RecordingEvents events(&clock);
    // A local fake, so the answer refers to the current row and not to one from an earlier round.
    FakeWhitelist whitelist;
    whitelist.answer = [&c] { return c.whitelisted; };
    AppSettings s = counting_settings(1200);
    c.change(s);
    TimerPorts p{state,     clock, waiter, [&]() -> std::expected<AppSettings, std::string> { return s; },
                 whitelist, &tray, events};
    EXPECT_EQ(timer_tick(p), TickEnd::Shutdown);
    const OrderedJson answer = sync_desktop_state(state);
    EXPECT_EQ(answer["timer"], c.timer);
    if (std::string_view(c.timer) == "counting") {
      // The interval began five passes before the clock stopped: 1195 s to go from there.
      EXPECT_EQ(answer["nextReminderAt"], unix_millis(clock.now()) + 1'195'000);
    }
  }

  // The tray's pause and the lock count at once, before the timer's next pass sees them.
  TimerState state;
  // Sets the phase by hand, without a tick, to show that the flags are looked at first. The
  // setters leave the phase alone, so clearing the pause brings "counting" straight back.
  state.phase.store(TimerPhase::Counting);
  state.set_manual_pause();
  EXPECT_EQ(sync_desktop_state(state)["timer"], "paused");
  state.clear_manual_pause();
  EXPECT_EQ(sync_desktop_state(state)["timer"], "counting");
  state.set_locked(true);
  EXPECT_EQ(sync_desktop_state(state)["timer"], "paused");
}

// The pages hear of every change of what the timer does, and what `sync_desktop_state` answers
// them then already tells it: the last announcement after each change names the new state.
TEST_F(TimerTickTest, EveryChangeOfWhatTheTimerDoesIsAnnouncedWithTheNewState) {
  VirtualExecutor executor(clock_);
  state_.attach(&events_, &executor);
  struct Told {
    std::int64_t second;
    std::string timer;
    std::int64_t next;
  };
  std::vector<Told> told;
  // Asks for the state from inside the announcement, as a page would. An event sent before the new
  // state was stored would record the old answer here.
  events_.on_event = [&](const SentEvent& e) {
    if (e.name != kSyncStateChangedEvent) return;
    const OrderedJson answer = sync_desktop_state(state_);
    told.push_back({e.at_seconds, answer["timer"].get<std::string>(), answer["nextReminderAt"].get<std::int64_t>()});
  };
  bool timed_pause = false;
  bool whitelisted = false;
  // Reads the two switches at call time, so a step that flips one takes effect at the next pass.
  // The whitelist behaviour is Pause for the whole run, and only the foreground answer changes.
  settings_fn_ = [&]() -> std::expected<AppSettings, std::string> {
    AppSettings s = settings_;
    s.is_paused = timed_pause;
    s.whitelist_behavior = WhitelistBehavior::Pause;
    return s;
  };
  whitelist_.answer = [&] { return whitelisted; };
  struct Step {
    std::int64_t second;
    const char* what;
    std::function<void()> change;
    const char* timer;
  };
  // The steps reach the timer by four routes: flag setters, settings, the whitelist answer and the
  // wall clock. All of them fall within 100 s, far below the 1200 s gap, so no completion gets in
  // between.
  const std::vector<Step> steps = {
      {10, "paused in the tray", [&] { state_.set_manual_pause(); }, "paused"},
      {20, "restarted in the tray", [&] { state_.clear_manual_pause(); }, "counting"},
      {30, "locked", [&] { state_.set_locked(true); }, "paused"},
      {40, "unlocked", [&] { state_.set_locked(false); }, "counting"},
      {50, "a timed pause", [&] { timed_pause = true; }, "paused"},
      {60, "the timed pause over", [&] { timed_pause = false; }, "counting"},
      {70, "a whitelisted program in front", [&] { whitelisted = true; }, "paused"},
      {80, "the program gone", [&] { whitelisted = false; }, "counting"},
      {90, "the wall clock set back 25 minutes", [&] { clock_.set_now(clock_.now() - 25min); }, "counting"},
  };
  constexpr std::int64_t kEnd = 100;
  waiter_.on_second = [&](std::int64_t second) {
    // Runs between passes, so a step due at second 50 is in force for the pass of second 50.
    for (const Step& step : steps) {
      if (step.second == second) step.change();
    }
    if (second == kEnd) waiter_.stop = true;
  };
  auto p = ports();
  timer_thread_main(p);
  // `executor` is local to this test while `state_` belongs to the fixture, so the state must drop
  // it before the test returns.
  state_.attach(nullptr, nullptr);

  // Holds pointers into `told`, which is valid because the timer has finished and `told` grows no
  // further.
  std::vector<const Told*> last;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].what);
    // Each step owns the span up to the next one, e.g. seconds 10 to 19 for the first; the last
    // step owns 90 to 99.
    const std::int64_t until = i + 1 < steps.size() ? steps[i + 1].second : kEnd;
    const Told* found = nullptr;
    for (const Told& t : told) {
      // Overwrites earlier matches, so the last announcement in the span remains. Interim
      // announcements with another state are tolerated.
      if (t.second >= steps[i].second && t.second < until) found = &t;
    }
    // An ASSERT, since `found` is dereferenced right after.
    ASSERT_NE(found, nullptr) << "nothing announced";
    EXPECT_EQ(found->timer, steps[i].timer);
    // Entries 7 and 8 are the steps at 80 and 90. Between them the due time must fall by 25
    // minutes, or 1,500,000 ms, with 2 s of tolerance for pass timing.
    last.push_back(found);
  }
  // The jump of the wall clock moved the due time with it.
  EXPECT_NEAR(static_cast<double>(last[8]->next - last[7]->next), -25 * 60 * 1000.0, 2000.0);
  // A pass of counting without a change says nothing: one word per change, not one per second.
  EXPECT_LT(told.size(), 3 * steps.size());
}

TEST(TrayTextTest, CountdownFormatAndDigitMapping) {
  // Minutes are not carried into hours, so 7200 s read 120:00. Seconds are padded to two digits,
  // minutes are not.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {1200, "20:00"}, {65, "1:05"}, {0, "0:00"}, {7200, "120:00"}, {59, "0:59"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(format_countdown(seconds), text);
  EXPECT_EQ(monospace_title("0123456789:"),
            "\xF0\x9D\x9F\xB6\xF0\x9D\x9F\xB7\xF0\x9D\x9F\xB8\xF0\x9D\x9F\xB9\xF0\x9D\x9F\xBA"
            "\xF0\x9D\x9F\xBB\xF0\x9D\x9F\xBC\xF0\x9D\x9F\xBD\xF0\x9D\x9F\xBE\xF0\x9D\x9F\xBF\xE2\x88\xB6");
  // Only digits and the colon are mapped; letters, spaces and the multi-byte dot pass through
  // unchanged.
  EXPECT_EQ(monospace_title("Phone · 9:05"), "Phone · \xF0\x9D\x9F\xBF\xE2\x88\xB6\xF0\x9D\x9F\xB6\xF0\x9D\x9F\xBB");
  RecordingTray tray;
  set_tray_countdown(&tray, "", "tip 1:00");
  // A null tray is ignored, which is why only the first call leaves a write.
  set_tray_countdown(nullptr, "1:00", "");
  ASSERT_EQ(tray.writes.size(), 1u);
  EXPECT_EQ(tray.writes[0], std::make_pair(std::string(), std::string("tip 1:00")));  // tooltips keep their digits
}

TEST(TrayTextTest, StatusPrecedence) {
  // This test does not use the fixture, so it sets the language itself and puts it back at the
  // end.
  CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::EnUs);
  VirtualClock clock(kTuesday8am, 3600);  // UTC+1
  struct Case {
    const char* name;
    bool suppressed;
    std::int64_t remote;
    std::function<void(AppSettings&)> change;
    TrayTexts expected;
  };
  // 35 minutes after 08:00 UTC is 08:35 UTC, which the clock's zone turns into 09:35. A text built
  // without the offset would read 8:35.
  const std::int64_t remote = unix_millis(kTuesday8am) + 35 * 60 * 1000;  // 09:35 at UTC+1
  // Several rows set two conditions at once to pin the order: suppression wins over a pause, a
  // reached goal over a pause, and a pause over a day without reminders. A remote time of 0 means
  // none is known, and the text then leaves it out.
  const Case cases[] = {
      {"suppressed with a time",
       true,
       remote,
       [](AppSettings& s) { s.is_paused = true; },
       {"Phone · 9:35 AM", "Phone · 9:35 AM"}},
      {"suppressed without a time", true, 0, [](AppSettings&) {}, {"Reminders on phone", "Reminders on phone"}},
      {"goal before pause",
       false,
       0,
       [](AppSettings& s) { s.is_paused = true, s.today_drink_amount = 5000; },
       {"Goal reached", "Great job — keep it up!"}},
      {"pause",
       false,
       0,
       [](AppSettings& s) { s.is_paused = true, s.is_work_day = false; },
       {"Paused", "Reminders paused. Choose “Restart timer” in the tray menu to resume."}},
      {"out of range", false, 0, [](AppSettings& s) { s.is_in_time_range = false; }, {"", "Outside active hours"}},
      {"not a work day", false, 0, [](AppSettings& s) { s.is_work_day = false; }, {"", "No reminders today"}},
  };
  for (const auto& c : cases) {
    TimerState state;
    state.suppressed = c.suppressed;
    state.remote_reminder_at = c.remote;
    AppSettings s = counting_settings(1200);
    c.change(s);
    // The texts are compared with plain digits; the change to monospace digits happens when the
    // title is written to the tray.
    EXPECT_EQ(tray_status_text(s, state, clock), c.expected) << c.name;
  }
  // The language is read on each call, so switching the global is enough to change the next text.
  CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::ZhCn);
  TimerState state;
  AppSettings s = counting_settings(1200);
  s.is_work_day = false;
  EXPECT_EQ(tray_status_text(s, state, clock), (TrayTexts{"", "今天不是提醒日"}));
  CURRENT_LANGUAGE = 0;
}

}  // namespace
}  // namespace zavo
