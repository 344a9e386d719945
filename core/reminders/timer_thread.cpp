/*
 * Runs the reminder countdown on its own thread, and starts and stops that thread together with
 * the lock monitor's. timer_thread_main polls `running`; while it is set, tick makes one-second
 * passes that read the settings afresh, measure the elapsed time, publish the phase through
 * PassRecord and write the tray. A finished countdown clears `running` before sending its event,
 * and the next one starts once a flag setter or a re-sync sets it again. A false answer from the
 * waiter ends both loops.
 */
#include "core/reminders/timer_thread.hpp"

#include <limits>

#include "core/app/localization.hpp"
#include "core/base/executor.hpp"
#include "core/base/log.hpp"
#include "core/reminders/tray_text.hpp"

namespace zavo {

namespace {

using std::chrono::seconds;

constexpr auto kPass = seconds(1);
constexpr auto kIdlePoll = std::chrono::milliseconds(100);

// Saturates instead of overflowing: 1,000 ms now and 60 s left give 61,000, while a product or sum
// beyond the int64 maximum gives that maximum. A clock before 1970 counts as 0.
std::int64_t due_time(std::int64_t now_ms, std::uint64_t remaining) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (now_ms < 0) now_ms = 0;
  const std::uint64_t add =
      remaining > static_cast<std::uint64_t>(kMax) / 1000 ? static_cast<std::uint64_t>(kMax) : remaining * 1000;
  if (add > static_cast<std::uint64_t>(kMax - now_ms)) return kMax;
  return now_ms + static_cast<std::int64_t>(add);
}

// Cuts fractions, so 1.9 s gives 1. A negative span gives 0, since the unsigned cast could turn it
// into a huge elapsed time.
std::uint64_t whole_seconds(std::chrono::nanoseconds span) {
  return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(span).count());
}

// The due time is made from the whole seconds left, so from pass to pass it wavers within one.
constexpr std::int64_t kDueWaverMs = 2000;

// Writes what each pass finds into `TimerState` and, once it is in place, announces
// "zavo:sync-state-changed" when the pages would see a change: another phase, or (counting) a due
// time that moved by more than its rounding (a new interval, the wall clock set). The flag
// setters announce at once, before a pass has seen the flag; this is the word that follows.
class PassRecord {
 public:
  explicit PassRecord(TimerState& state) : state_(state) {}

  void phase(TimerPhase now) {
    state_.phase.store(now);
    if (now == told_) return;
    told_ = now;
    state_.emit_sync_state_changed();
  }

  void counting(std::int64_t due) {
    state_.next_reminder_at.exchange(due);
    state_.phase.store(TimerPhase::Counting);
    // Both are at least 0: the difference cannot overflow.
    const std::int64_t moved = due > told_due_ ? due - told_due_ : told_due_ - due;
    // The comparison is with the last announced due time, not the last pass's, so slow drift is
    // still reported: after 100,000 was announced, 101,000 stays silent and 102,001 is announced.
    if (told_ == TimerPhase::Counting && moved <= kDueWaverMs) return;
    told_ = TimerPhase::Counting;
    told_due_ = due;
    state_.emit_sync_state_changed();
  }

 private:
  TimerState& state_;
  // Matches the initial phase in TimerState, so a first idle pass announces nothing.
  TimerPhase told_ = TimerPhase::Idle;
  std::int64_t told_due_ = 0;
};

TickEnd tick(TimerPorts& p, PassRecord& record);

}  // namespace

bool StoppableWaiter::wait(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a stop() that came earlier ends the wait at once,
  // and a spurious wake-up does not end it.
  cv_.wait_for(lock, duration, [this] { return stop_; });
  return !stop_;
}

void StoppableWaiter::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a waiter between testing `stop_` and falling asleep cannot miss the
    // notification.
    stop_ = true;
  }
  cv_.notify_all();
}

bool StoppableWaiter::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

TickEnd timer_tick(TimerPorts& p) {
  PassRecord record(p.state);
  return tick(p, record);
}

namespace {

TickEnd tick(TimerPorts& p, PassRecord& record) {
  auto start = p.clock.monotonic();
  // Seconds counted before `start` was last moved; the elapsed time is the time since `start` plus
  // this.
  std::uint64_t carry = 0;
  bool settings_failed = false;
  for (;;) {
    if (!p.state.running.load()) return TickEnd::Stopped;

    auto loaded = p.settings();
    if (!loaded) {
      // Counts as a pass that does not count; the next pass reads again.
      if (!settings_failed) log_err("the timer could not read the settings: " + loaded.error());
      // Keeps a run of failed reads to one log line; the next good read clears it.
      settings_failed = true;
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      continue;
    }
    settings_failed = false;
    const AppSettings& s = *loaded;

    const bool below_goal = s.today_drink_amount < s.gold;
    const bool counts = s.is_work_day && !s.is_paused && s.is_in_time_range && below_goal;
    if (!counts) {
      record.phase(s.is_paused ? TimerPhase::Paused : TimerPhase::Idle);
      // Being outside the hours alone does not restart the interval. With a gap of 1200 s and 600
      // s elapsed when the hours end, a return one hour later finds 4200 s elapsed and the
      // interval over. A day off, a settings pause or a reached goal restarts from zero.
      if (!(s.is_work_day && !s.is_paused && below_goal)) {
        start = p.clock.monotonic();
        carry = 0;
      }
      TrayTexts texts = tray_status_text(s, p.state, p.clock);
      set_tray_countdown(p.tray, texts.title, texts.tooltip);
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      continue;
    }

    // Measured on the monotonic clock rather than by counting passes, so slow passes lose no time
    // and setting the wall clock changes nothing.
    const std::uint64_t elapsed = whole_seconds(p.clock.monotonic() - start) + carry;
    const bool whitelisted = p.whitelist.check_whitelist(s);

    if (whitelisted && s.whitelist_behavior == WhitelistBehavior::Pause) {
      record.phase(TimerPhase::Paused);
      set_tray_countdown(p.tray, tr("tray.whitelist_paused.title"), tr("tray.whitelist_paused.tooltip"));
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      // Moving `start` past the wait keeps the paused second out: with 300 s elapsed, the next
      // pass begins again at about 300. An interval already over is held here until the program
      // leaves the foreground.
      start = p.clock.monotonic();
      carry = elapsed;
      continue;
    }

    const std::uint64_t remaining = elapsed >= s.gap ? 0 : s.gap - elapsed;
    record.counting(due_time(unix_millis(p.clock.now()), remaining));

    // set_suppressed(true) also clears `running`; this catches a flag set after the check at the
    // top of the pass, and the next pass then normally ends as Stopped.
    if (p.state.suppressed.load()) {
      set_tray_countdown(p.tray, "", "");
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      continue;
    }

    if (s.is_show_countdown) {
      const std::string left = format_countdown(remaining);
      set_tray_countdown(p.tray, left, countdown_tooltip(left));
    } else {
      set_tray_countdown(p.tray, "", "");
    }

    if (elapsed < s.gap) {
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      continue;
    }

    // Asked again because the flag may have been set during the tray write, and no reminder may go
    // out then.
    if (p.state.suppressed.load()) {
      set_tray_countdown(p.tray, "", "");
      if (!p.waiter.wait(kPass)) return TickEnd::Shutdown;
      continue;
    }

    // Until the reminder is answered and the next interval starts.
    record.phase(TimerPhase::Idle);
    // Must come before the event: a page may answer at once with start_timer, and clearing
    // `running` afterwards would undo that start.
    p.state.stop_timer();
    try {
      if (!p.events.emit_to("main", kTimerCompleteEvent, Json{{"reason", whitelisted ? "whitelist" : "timer"}})) {
        // Nobody answers the event, so nothing would start the next interval.
        log_err("sending the reminder event failed: the main window's page did not take the event");
        p.state.stop_timer_and_resync();
      }
    } catch (const std::exception& e) {
      // Restart the interval rather than stop reminding for good.
      log_err(std::string("sending the reminder event failed: ") + e.what());
      p.state.stop_timer_and_resync();
    } catch (...) {
      log_err("sending the reminder event failed: unknown error");
      p.state.stop_timer_and_resync();
    }
    // Also the result when sending failed; the re-sync then sets `running` again after a second if
    // no flag is set.
    return TickEnd::Completed;
  }
}

}  // namespace

void timer_thread_main(TimerPorts& p) {
  // One record for all countdowns, so it remembers what the pages were last told from one to the
  // next.
  PassRecord record(p.state);
  // While idle, the tray says why (paused, locked), written once per change.
  std::optional<TrayTexts> idle_shown;
  for (;;) {
    if (p.state.running.load()) {
      // The countdown overwrites the tray, so the same idle text must be written again afterwards.
      idle_shown.reset();
      if (tick(p, record) == TickEnd::Shutdown) return;
      continue;
    }
    record.phase(p.state.manual_pause.load() || p.state.locked.load() ? TimerPhase::Paused : TimerPhase::Idle);
    if (auto texts = idle_tray_text(p.state); texts && texts != idle_shown) {
      set_tray_countdown(p.tray, texts->title, texts->tooltip);
      idle_shown = std::move(texts);
    }
    if (!p.waiter.wait(kIdlePoll)) return;
  }
}

ReminderThreads::ReminderThreads(TimerState& state, Clock& clock, SettingsSource settings, WhitelistCheck& whitelist,
                                 TraySink* tray, EventSink& events, SessionSource& session)
    : ports_{state, clock, waiter_, std::move(settings), whitelist, tray, events}, session_(session), monitor_(state) {}

ReminderThreads::~ReminderThreads() { stop(); }

std::expected<void, std::string> ReminderThreads::start() {
  try {
    timer_thread_ = std::thread([this] {
      set_current_thread_name("timer-thread");
      timer_thread_main(ports_);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("cannot start the timer thread: ") + e.what());
  }
  try {
    lock_thread_ = std::thread([this] {
      set_current_thread_name("lock-monitor-thread");
      lock_monitor_thread_main(session_, monitor_);
    });
  } catch (const std::system_error& e) {
    // The timer thread is already running here, so the caller must stop or destroy the object.
    return std::unexpected(std::string("cannot start the lock monitor thread: ") + e.what());
  }
  return {};
}

void ReminderThreads::stop() {
  // Both threads are told to end before either is joined; joining first would wait on loops that
  // nobody has stopped. The destructor calls this again after an explicit stop(), and then the
  // joins are skipped.
  waiter_.stop();
  if (ports_.tray != nullptr) ports_.tray->shutdown();
  session_.stop();
  if (timer_thread_.joinable()) timer_thread_.join();
  if (lock_thread_.joinable()) lock_thread_.join();
}

std::expected<std::unique_ptr<ReminderThreads>, std::string> start_reminder_threads(
    TimerState& state, Clock& clock, Executor& runtime, EventSink& events, SettingsSource settings,
    WhitelistCheck& whitelist, TraySink* tray, SessionSource& session) {
  // Attached before the threads start, so that the first pass's announcement already finds its
  // sink.
  state.attach(&events, &runtime);
  // The threads capture the object's address and `ports_` refers to its own waiter, so it must not
  // move; passing on the unique_ptr leaves it in place.
  auto threads = std::make_unique<ReminderThreads>(state, clock, std::move(settings), whitelist, tray, events, session);
  if (auto started = threads->start(); !started) return std::unexpected(started.error());
  return threads;
}

}  // namespace zavo
