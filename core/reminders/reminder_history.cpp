/*
 * Keeps per-day totals of how reminders ended, fed by the text payload of each closed session. A
 * payload is parsed into a ClosedSession, the stored value for its day is read into a DaySummary,
 * the closing is counted in, and the result is written back and saved. Reading, counting and
 * saving run under one mutex plus the store's own update lock, so these steps must stay together.
 * Parsing and reading return error texts instead of partial results, and the event entry point
 * turns failures into a log line.
 */
#include "core/reminders/reminder_history.hpp"

#include <array>
#include <limits>
#include <optional>

#include "core/app/store_files.hpp"
#include "core/base/log.hpp"

namespace zavo {

std::mutex REMINDER_HISTORY_LOCK;

namespace {

// The order is shared with field() and with the array form of a stored day: index 3 is timedOut in
// each. Adding or moving a key means changing field() too.
constexpr std::array<std::string_view, 5> kSummaryKeys = {"completed", "confirmed", "skipped", "timedOut",
                                                          "displaySeconds"};

// Describes a value the way the error texts name it.
std::string unexpected_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return value.type_name();
  }
}

std::expected<std::uint64_t, std::string> counter(const Json& value) {
  if (auto v = json_u64(value)) return *v;
  return std::unexpected("invalid type: " + unexpected_text(value) + ", expected u64");
}

// Returns a reference into the summary, so assigning to the result changes it. Index 4 and
// anything above lands on display_seconds, so callers keep i below the number of keys.
std::uint64_t& field(DaySummary& s, std::size_t i) {
  switch (i) {
    case 0:
      return s.completed;
    case 1:
      return s.confirmed;
    case 2:
      return s.skipped;
    case 3:
      return s.timed_out;
    default:
      return s.display_seconds;
  }
}

// Compares against max - b, which cannot wrap, instead of testing a sum that already has. With a
// at the maximum and b = 1, a > max - 1 holds and the maximum is returned, so a full counter stays
// put rather than restarting at 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<DaySummary, std::string> read_day_summary(const Json& value) {
  DaySummary summary;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kSummaryKeys.size(); ++i) {
      const Json* member = json_member(value, kSummaryKeys[i]);
      // An absent key leaves its counter at the default 0, while a present one that is not a count
      // fails the whole read.
      if (member == nullptr) continue;
      auto v = counter(*member);
      if (!v) return std::unexpected(v.error());
      field(summary, i) = *v;
    }
    return summary;
  }
  if (value.is_array()) {
    if (value.size() > kSummaryKeys.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct DaySummary with 5 elements");
    }
    // A short array fills from the front: [4, 3] gives completed 4, confirmed 3 and 0 for the
    // rest.
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto v = counter(value[i]);
      if (!v) return std::unexpected(v.error());
      field(summary, i) = *v;
    }
    return summary;
  }
  return std::unexpected("invalid type: " + unexpected_text(value) + ", expected struct DaySummary");
}

Json to_json(const DaySummary& s) {
  Json out = Json::object();
  // These names must match kSummaryKeys; a key spelled differently would be skipped on the next
  // read and its count would come back as 0.
  out["completed"] = s.completed;
  out["confirmed"] = s.confirmed;
  out["skipped"] = s.skipped;
  out["timedOut"] = s.timed_out;
  out["displaySeconds"] = s.display_seconds;
  return out;
}

std::expected<ClosedSession, std::string> parse_closed_session(std::string_view text) {
  JsonParseOptions options;
  options.reject_duplicate_keys = true;
  auto parsed = parse_json(text, options);
  if (!parsed) return std::unexpected(parsed.error());
  const Json& value = *parsed;

  // These point into parsed, which lives to the end of the function. Both accepted forms set all
  // three or return, so they can be dereferenced below without a null test.
  const Json* day = nullptr;
  const Json* outcome = nullptr;
  const Json* seconds = nullptr;
  if (value.is_object()) {
    day = json_member(value, "day");
    outcome = json_member(value, "outcome");
    seconds = json_member(value, "displaySeconds");
    if (day == nullptr) return std::unexpected(std::string("missing field `day`"));
    if (outcome == nullptr) return std::unexpected(std::string("missing field `outcome`"));
    if (seconds == nullptr) return std::unexpected(std::string("missing field `displaySeconds`"));
  } else if (value.is_array()) {
    if (value.size() != 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct ClosedSession with 3 elements");
    }
    day = &value[0];
    outcome = &value[1];
    seconds = &value[2];
  } else {
    return std::unexpected("invalid type: " + unexpected_text(value) + ", expected struct ClosedSession");
  }

  ClosedSession closed;
  if (!day->is_string()) return std::unexpected("invalid type: " + unexpected_text(*day) + ", expected a string");
  closed.day = day->get<std::string>();
  auto o = outcome_from_json(*outcome);
  if (!o) return std::unexpected(o.error());
  closed.outcome = *o;
  auto s = counter(*seconds);
  if (!s) return std::unexpected(s.error());
  closed.display_seconds = *s;
  return closed;
}

DaySummary add_closing(DaySummary summary, const ClosedSession& closed) {
  // Each closing raises completed and one outcome counter, so completed remains the sum of the
  // three outcomes if it was so before and nothing saturates.
  summary.completed = saturating_add(summary.completed, 1);
  switch (closed.outcome) {
    case Outcome::Confirmed:
      summary.confirmed = saturating_add(summary.confirmed, 1);
      break;
    case Outcome::Skipped:
      summary.skipped = saturating_add(summary.skipped, 1);
      break;
    case Outcome::TimedOut:
      summary.timed_out = saturating_add(summary.timed_out, 1);
      break;
  }
  // The cap is applied here as well because the payload arrives as text and may carry more than
  // display_seconds_of yields. A total of 70 plus a closing of 45 becomes 100, not 115.
  summary.display_seconds =
      saturating_add(summary.display_seconds, std::min(closed.display_seconds, kMaxDisplaySeconds));
  return summary;
}

std::expected<void, std::string> ReminderHistory::add(std::string_view payload) {
  // Parsing comes before the locks, so a malformed payload fails without touching the store or
  // holding up other writers.
  auto closed = parse_closed_session(payload);
  if (!closed) return std::unexpected(closed.error());

  std::lock_guard lock(REMINDER_HISTORY_LOCK);
  auto store = stores_.open(kReminderHistoryStoreFile, StoreOptions::manual());
  if (!store) return std::unexpected(store.error());
  const auto updating = (*store)->lock_updates();
  // Read before the change because it serves twice: as the base for the new totals and as the
  // value put back when the save fails.
  const std::optional<Json> previous = (*store)->get(closed->day);

  DaySummary summary;
  if (previous) {
    auto read = read_day_summary(*previous);
    // An unreadable day stops here with nothing written; starting from zeros instead would
    // overwrite what is stored.
    if (!read) return std::unexpected(read.error());
    summary = *read;
  }
  summary = add_closing(summary, *closed);

  if (auto set = (*store)->set(closed->day, to_json(summary)); !set) return std::unexpected(set.error());
  if (auto saved = (*store)->save(); !saved) {
    // Memory goes back to what the file still holds.
    if (previous) {
      (void)(*store)->set(closed->day, *previous);
    } else {
      (*store)->remove(closed->day);
    }
    return std::unexpected(saved.error());
  }
  return {};
}

void ReminderHistory::on_reminder_session_closed(std::string_view payload) {
  try {
    if (auto added = add(payload); !added) log_err("saving the reminder statistics failed: " + added.error());
  } catch (const std::exception& e) {
    log_err(std::string("saving the reminder statistics failed: ") + e.what());
  }
}

}  // namespace zavo
