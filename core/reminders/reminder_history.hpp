#pragma once
// "reminder_history_store.json": per local day, how that day's reminders ended. The core's
// listener of "reminder-session-closed" adds each closing to its day.
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/json.hpp"
#include "core/reminders/reminder_session.hpp"
#include "core/store/store.hpp"

namespace zavo {

// Serializes every read-modify-write of "reminder_history_store.json" in the core (the listener of
// closed sessions, the restore of a cloud snapshot, which also changes "config_store.json" under
// it), so that concurrent writers lose no counts.
extern std::mutex REMINDER_HISTORY_LOCK;

struct DaySummary {
  std::uint64_t completed = 0;
  std::uint64_t confirmed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t timed_out = 0;
  std::uint64_t display_seconds = 0;

  friend bool operator==(const DaySummary&, const DaySummary&) = default;
};

// A stored day: an object of optional non-negative integer counters (other keys ignored), or an
// array of at most five of them in field order.
std::expected<DaySummary, std::string> read_day_summary(const Json& value);
// The five keys.
Json to_json(const DaySummary& summary);

// The event's payload text: an object with "day", "outcome" and "displaySeconds" (each once,
// other keys skipped) or an array of the three, and nothing after it.
std::expected<ClosedSession, std::string> parse_closed_session(std::string_view text);

// One closing counted into a summary: completed, its outcome, and at most 30 seconds.
DaySummary add_closing(DaySummary summary, const ClosedSession& closed);

class ReminderHistory {
 public:
  explicit ReminderHistory(StoreRegistry& stores) : stores_(stores) {}

  // Adds the closing to its day and saves; a failure is one line on standard error and the
  // store's memory keeps the day as it was.
  void on_reminder_session_closed(std::string_view payload);

 private:
  std::expected<void, std::string> add(std::string_view payload);

  StoreRegistry& stores_;
};

}  // namespace zavo
