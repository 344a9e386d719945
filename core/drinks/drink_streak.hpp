#pragma once
// Drinking streaks over the day totals of the drink history, with milestones (7, 30, 100 days)
// and one make-up card per calendar month. State of its own: "streak_store.json" with
// `celebrated` and `makeups`.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

using CalendarDay = std::chrono::sys_days;
using DayTotals = std::map<CalendarDay, std::uint64_t>;
using MakeupSet = std::set<CalendarDay>;

struct MakeupCandidate {
  CalendarDay date;
  std::uint64_t total = 0;
  std::uint64_t missing = 0;
  std::uint32_t resulting_current = 0;
  friend bool operator==(const MakeupCandidate&, const MakeupCandidate&) = default;
};

struct StreakSummary {
  std::uint32_t current = 0;
  std::uint32_t best = 0;
  bool today_completed = false;
  std::uint32_t milestone = 0;
  std::uint32_t cards_left = 0;
  MakeupSet makeups;
  std::vector<MakeupCandidate> candidates;  // newest first, at most three
  friend bool operator==(const StreakSummary&, const StreakSummary&) = default;
};

// "YYYY-MM-DD" of a real calendar date, and back.
std::optional<CalendarDay> parse_streak_date(std::string_view text);
std::string format_streak_date(CalendarDay day);
CalendarDay calendar_day(const LocalDateTime& local);

// Totals of every key that is a "%Y%m%d" date and whose value is a non-negative integer or an
// object with such a `total`; everything else is skipped.
DayTotals day_totals_from_entries(const Json& history);

std::uint32_t current_streak(const DayTotals& totals, const MakeupSet& makeups, CalendarDay today, std::uint64_t goal);
std::uint32_t makeup_cards_left(const MakeupSet& makeups, CalendarDay day);
StreakSummary compute_streak_summary(const DayTotals& totals, const MakeupSet& makeups, CalendarDay today,
                                     std::uint64_t goal, std::uint32_t celebrated);

OrderedJson serialize_makeup_candidate(const MakeupCandidate& candidate);
OrderedJson serialize_streak_summary(const StreakSummary& summary);

// The streak store, read without failing: no make-ups and 0 when it cannot be read.
MakeupSet read_makeups(StoreRegistry& stores);
std::uint32_t read_celebrated(StoreRegistry& stores);
// Sets `makeups` to the whole set and saves; a failed save puts the previous value back.
std::expected<void, std::string> write_makeups(StoreRegistry& stores, const MakeupSet& makeups);

std::expected<StreakSummary, std::string> load_streak_summary(StoreRegistry& stores, const Clock& clock);
// Rejections: "invalid_date", "out_of_window", "already_completed", "no_cards_left", or the store
// facility's text.
std::expected<StreakSummary, std::string> apply_makeup(StoreRegistry& stores, const Clock& clock,
                                                       std::string_view date);
std::expected<void, std::string> store_celebrated(StoreRegistry& stores, std::uint32_t days);

// Commands `get_streak`, `ack_streak` {days}, `ack_makeup` {date}.
std::expected<OrderedJson, std::string> get_streak(StoreRegistry& stores, const Clock& clock);
std::expected<Json, std::string> ack_streak(StoreRegistry& stores, std::uint32_t days);
std::expected<OrderedJson, std::string> ack_makeup(StoreRegistry& stores, const Clock& clock, std::string_view date);

}  // namespace zavo
