#pragma once
// The one open full-screen reminder: its session, the 30-second countdown with its cancel slot,
// the Esc shortcut, the session commands, and the close procedure that every ending shares.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/base/poisonable_mutex.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/ports/event_sink.hpp"
#include "core/ports/global_shortcut.hpp"
#include "core/reminders/reminder_windows.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/store/store.hpp"

namespace zavo {

inline constexpr std::string_view kCountdownEvent = "countdown";
inline constexpr std::string_view kReminderAlreadyHiddenEvent = "reminder_already_hidden";
inline constexpr std::string_view kReminderSessionClosedEvent = "reminder-session-closed";
inline constexpr std::string_view kReminderRequestPrefix = "reminder:";
// Dictionary keys of the session's error texts (shown in the user's language).
inline constexpr std::string_view kReminderStateUnavailable = "err.reminder_state_unavailable";
inline constexpr std::string_view kReminderSessionEnded = "err.reminder_session_ended";
inline constexpr std::int32_t kCountdownSeconds = 30;
inline constexpr std::uint64_t kMaxDisplaySeconds = 30;

enum class Outcome : std::uint8_t { Confirmed, Skipped, TimedOut };

std::string_view outcome_name(Outcome outcome);
// "confirmed", "skipped", "timedOut", or the one-key object {"skipped": null}.
std::expected<Outcome, std::string> outcome_from_json(const Json& value);

// Payload of "reminder-session-closed".
struct ClosedSession {
  std::string day;
  Outcome outcome = Outcome::Skipped;
  std::uint64_t display_seconds = 0;

  friend bool operator==(const ClosedSession&, const ClosedSession&) = default;
};

// {"day", "outcome", "displaySeconds"}.
Json to_json(const ClosedSession& closed);

// Whole seconds on screen, at most 30.
std::uint64_t display_seconds_of(std::chrono::nanoseconds elapsed);

struct ReminderSession {
  std::string id;                       // "<pid>-<UTC nanoseconds>"
  std::string day;                      // "%Y%m%d" when it began
  std::chrono::nanoseconds started{0};  // monotonic
  bool drank = false;
};

// Records one analytics event; an empty function drops them.
using TrackEvent = std::function<void(std::string_view name, const Json& params)>;

struct ReminderSessionPorts {
  StoreRegistry& stores;
  const Clock& clock;
  Executor& runtime;
  TimerState& timer;
  EventSink& events;  // "reminder-session-closed" reaches the core's listener through it
  ReminderWindows& windows;
  EscShortcut& esc;
  TrackEvent track;
};

class ReminderSessions {
 public:
  explicit ReminderSessions(ReminderSessionPorts ports) : p_(std::move(ports)) {}
  ReminderSessions(const ReminderSessions&) = delete;
  ReminderSessions& operator=(const ReminderSessions&) = delete;

  // Commands. The error is the rejection text.
  std::expected<bool, std::string> call_reminder();
  std::expected<std::optional<std::string>, std::string> get_reminder_session();
  std::expected<DrinkRecordResult, std::string> record_reminder_drink(std::uint64_t amount, std::string_view session);
  std::expected<void, std::string> hide_reminder_windows(std::optional<Outcome> outcome,
                                                         std::optional<std::string> expected_session);
  void hold_reminder_countdown();
  // Hides one reminder window (the page's move check); the session stays open.
  std::expected<void, std::string> hide_reminder_window(std::string_view label);

  // Core operations.
  bool begin_reminder_session();
  bool close_reminder_session(std::optional<std::string_view> expected, Outcome outcome);
  void start_reminder_countdown();
  void register_reminder_esc();
  void on_reminder_esc(bool pressed);

 private:
  struct CountdownSignal {
    std::atomic<bool> ended{false};
    std::mutex mutex;
    TaskHandle pending;
    void fire();
  };

  void reminder_esc_task();
  void countdown_step(std::optional<std::string> id, std::shared_ptr<CountdownSignal> signal, std::int32_t count);
  void schedule_tick(std::optional<std::string> id, std::shared_ptr<CountdownSignal> signal, std::int32_t count);
  void fire_countdown_slot();
  void track(std::string_view name, Json params);
  void unregister_esc();
  void send_event(std::string_view event, const Json& payload);

  ReminderSessionPorts p_;
  PoisonableMutex session_mutex_;
  std::optional<ReminderSession> session_;
  std::mutex countdown_mutex_;
  std::shared_ptr<CountdownSignal> countdown_cancel_slot_;
};

}  // namespace zavo
