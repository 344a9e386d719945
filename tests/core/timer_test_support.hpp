/*
 * Replaces the timer's surroundings with recorders and scripted answers, so a test can run hours
 * of virtual time in one call. The waiter drives it all: the timer's sleep advances the virtual
 * clock, which fires the test's per-second script, and the sinks store what the timer sends
 * between sleeps. The waiter and the event recorder refer to the clock without owning it, so the
 * clock must outlive them.
 */
#pragma once
// Fakes shared by the timer tests.
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/ports/event_sink.hpp"
#include "core/ports/tray_sink.hpp"
#include "core/reminders/timer_thread.hpp"
#include "core/reminders/whitelist.hpp"

namespace zavo::timer_test {

struct SentEvent {
  std::string window;  // "*" for every window
  std::string name;
  Json payload;
  // Stays 0 when the recorder has no clock; fractions of a second are cut off.
  std::int64_t at_seconds;  // virtual monotonic time of the emit
};

class RecordingEvents final : public EventSink {
 public:
  explicit RecordingEvents(const Clock* clock = nullptr) : clock_(clock) {}
  void emit_all(std::string_view event, const Json& payload) override { record("*", event, payload); }
  bool emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    // Both failure switches act before recording, so a failed emit leaves no entry and does not
    // reach `on_event`. emit_all ignores them.
    if (fail_emit_to) throw std::runtime_error("window main is gone");
    if (undelivered_emit_to) return false;
    record(window, event, payload);
    return true;
  }
  std::vector<SentEvent> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<SentEvent> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  bool fail_emit_to = false;
  bool undelivered_emit_to = false;  // the window or its page is missing
  std::function<void(const SentEvent&)> on_event;
  std::vector<SentEvent> events;

 private:
  void record(std::string_view window, std::string_view event, const Json& payload) {
    SentEvent sent{std::string(window), std::string(event), payload,
                   clock_ ? std::chrono::duration_cast<std::chrono::seconds>(clock_->monotonic()).count() : 0};
    {
      std::lock_guard lock(mutex_);
      events.push_back(sent);
    }
    // Called after the lock is released, so the callback may use named(), which takes the same
    // non-recursive mutex.
    if (on_event) on_event(sent);
  }
  const Clock* clock_;
  mutable std::mutex mutex_;
};

class RecordingTray final : public TraySink {
 public:
  void set_title_tooltip(std::string_view title, std::string_view tooltip) override {
    writes.push_back({std::string(title), std::string(tooltip)});
  }
  std::vector<std::pair<std::string, std::string>> writes;
};

class FakeWhitelist final : public WhitelistCheck {
 public:
  bool check_whitelist(const AppSettings&) override { return answer ? answer() : false; }
  std::function<bool()> answer;
};

// Sleeps on the virtual clock; runs `on_second` after each whole second of virtual time and
// stops the thread once `stop` is set or the limit is reached.
class ScriptedWaiter final : public PassWaiter {
 public:
  // The limit is a reading of the clock, not a span: on a clock already at 25, a limit of 30
  // leaves 5 seconds.
  ScriptedWaiter(VirtualClock& clock, std::int64_t limit_seconds) : clock_(clock), limit_(limit_seconds) {}
  bool wait(std::chrono::nanoseconds duration) override {
    const auto before = seconds_now();
    clock_.advance(duration);
    const auto after = seconds_now();
    // Ten waits of 100 ms cross into a new second once, while a single wait of 2 s runs the script
    // twice, both times with the clock already at its end.
    for (auto s = before + 1; s <= after; ++s) {
      if (on_second) on_second(s);
    }
    // Checked after the script has run, so a `stop` set there ends this very wait.
    return !stop && after < limit_;
  }
  std::int64_t seconds_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.monotonic()).count();
  }
  std::function<void(std::int64_t)> on_second;
  bool stop = false;

 private:
  VirtualClock& clock_;
  std::int64_t limit_;
};

// A work day inside the window, goal not reached, no pause, countdown shown.
inline AppSettings counting_settings(std::uint64_t gap_seconds) {
  AppSettings s;
  s.gold = 1500;
  s.gap = gap_seconds;
  s.today_drink_amount = 300;
  s.is_work_day = true;
  s.is_in_time_range = true;
  s.is_show_countdown = true;
  s.is_paused = false;
  return s;
}

}  // namespace zavo::timer_test
