/*
 * Turns the day totals of the drink history and the made-up days into a streak summary, and keeps
 * the made-up days and the acknowledged milestone in a store of their own. The calculation works
 * on plain maps and sets and touches no store; the functions after it read goal, totals, make-ups
 * and milestone, pass them in and serialize the result. A make-up is checked first, saved next,
 * and only then answered with a new summary. The history is only read here: failing to open it
 * fails the request, while unreadable streak data counts as empty.
 */
#include "core/drinks/drink_streak.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "core/app/store_files.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/set_and_save.hpp"

namespace zavo {
namespace {

using std::chrono::days;

// Largest first, because compute_streak_summary stops at the first milestone that is reached and
// not yet celebrated.
constexpr std::uint32_t kMilestones[] = {100, 30, 7};
constexpr int kMakeupWindowDays = 3;

// A day without a total never counts unless it was made up, even at a goal of 0; that is what ends
// the backward walk in current_streak.
bool is_counted(const DayTotals& totals, const MakeupSet& makeups, CalendarDay day, std::uint64_t goal) {
  if (makeups.contains(day)) return true;
  const auto it = totals.find(day);
  return it != totals.end() && it->second >= goal;
}

std::uint64_t total_of(const DayTotals& totals, CalendarDay day) {
  const auto it = totals.find(day);
  return it == totals.end() ? 0 : it->second;
}

// Caps instead of wrapping, so a huge count cannot turn into a small one.
std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::expected<std::shared_ptr<Store>, std::string> open_streak_store(StoreRegistry& stores) {
  return stores.open(kStreakStoreFile);
}

// Sets one key and saves; when the save fails the previous value goes back into memory, so the
// deferred save cannot write a change that was reported as failed.
std::expected<void, std::string> set_and_save(Store& store, const std::string& key, Json value) {
  // Held from reading the previous value until the save is done, so the value put back after a
  // failure is not one that another holder of this lock has since replaced.
  const auto updating = store.lock_updates();
  auto saved = set_and_save_key(store, key, std::move(value), store.get(key));
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::expected<DayTotals, std::string> read_day_totals(StoreRegistry& stores) {
  auto history = open_drink_history(stores);
  if (!history) return std::unexpected(history.error());
  return (*history)->visit([](const Json& days) { return day_totals_from_entries(days); });
}

}  // namespace

std::optional<CalendarDay> parse_streak_date(std::string_view text) {
  // The length check comes first, since the fixed positions below are read without further bounds
  // checks.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto y = number(0, 4);
  const auto m = number(5, 2);
  const auto d = number(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  // Digits alone do not make a date: "2023-02-29" gets this far and is refused here.
  if (!date.ok()) return std::nullopt;
  return CalendarDay{date};
}

std::string format_streak_date(CalendarDay day) {
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// The result has no time zone: it is the local date taken as a plain day number, so day arithmetic
// is not disturbed by clock changes.
CalendarDay calendar_day(const LocalDateTime& local) {
  return CalendarDay{std::chrono::year{local.year} / std::chrono::month{static_cast<unsigned>(local.month)} /
                     std::chrono::day{static_cast<unsigned>(local.day)}};
}

DayTotals day_totals_from_entries(const Json& history) {
  DayTotals totals;
  if (!history.is_object()) return totals;
  for (const auto& [key, value] : history.items()) {
    const auto date = parse_day_key(key);
    if (!date) continue;
    // A legacy day is the bare number, a newer one an object with "total": 1500 and {"total":
    // 1500} give the same day total.
    std::optional<std::uint64_t> total = json_u64(value);
    if (!total) {
      if (const Json* member = json_member(value, "total")) total = json_u64(*member);
    }
    if (!total) continue;
    totals.emplace(CalendarDay{std::chrono::year{date->year} / std::chrono::month{static_cast<unsigned>(date->month)} /
                               std::chrono::day{static_cast<unsigned>(date->day)}},
                   *total);
  }
  return totals;
}

std::uint32_t current_streak(const DayTotals& totals, const MakeupSet& makeups, CalendarDay today, std::uint64_t goal) {
  // An unfinished today does not break the streak, it just adds nothing yet. With a goal of 2000,
  // 500 today and 2000 on each of the three days before, the walk starts yesterday and gives 3.
  CalendarDay day = is_counted(totals, makeups, today, goal) ? today : today - days{1};
  std::uint64_t count = 0;
  while (is_counted(totals, makeups, day, goal)) {
    ++count;
    day -= days{1};
  }
  return saturate_u32(count);
}

std::uint32_t makeup_cards_left(const MakeupSet& makeups, CalendarDay day) {
  const std::chrono::year_month_day ymd{day};
  const auto month_start = CalendarDay{ymd.year() / ymd.month() / 1};
  // Counting up to the first of the next month, exclusive, needs no month length, and adding a
  // month to December 1 rolls over to January 1 of the next year.
  const auto next_month = CalendarDay{(ymd.year() / ymd.month() / 1) + std::chrono::months{1}};
  // A card is counted by the date that was made up, not by the day on which the user did it, as
  // the set holds nothing else.
  const auto used = std::distance(makeups.lower_bound(month_start), makeups.lower_bound(next_month));
  return used >= 1 ? 0 : 1;
}

StreakSummary compute_streak_summary(const DayTotals& totals, const MakeupSet& makeups, CalendarDay today,
                                     std::uint64_t goal, std::uint32_t celebrated) {
  StreakSummary summary;
  summary.current = current_streak(totals, makeups, today, goal);

  // Joining both sources in one ordered set counts a day once even if it was made up and also
  // reached the goal, and lets the longest run be found in one pass.
  MakeupSet counted = makeups;
  for (const auto& [day, total] : totals) {
    if (total >= goal) counted.insert(day);
  }
  std::uint64_t run = 0;
  std::uint64_t best = 0;
  std::optional<CalendarDay> previous;
  for (const auto day : counted) {
    // Days 1, 2, 4, 5, 6 give runs of 1, 2, 1, 2, 3, so the best is 3.
    run = previous && day == *previous + days{1} ? run + 1 : 1;
    best = std::max(best, run);
    previous = day;
  }
  summary.best = std::max(saturate_u32(best), summary.current);

  summary.today_completed = makeups.contains(today) || total_of(totals, today) >= goal;
  for (const auto milestone : kMilestones) {
    // With a streak of 35 and 7 celebrated, 100 is not reached and 30 is reported; once 30 is
    // celebrated, the milestone stays 0 until the streak reaches 100.
    if (summary.current >= milestone && celebrated < milestone) {
      summary.milestone = milestone;
      break;
    }
  }
  summary.cards_left = makeup_cards_left(makeups, today);
  summary.makeups = makeups;

  for (int i = 1; i <= kMakeupWindowDays; ++i) {
    const CalendarDay day = today - days{i};
    // Days before the first recorded one are not offered, as the history had not begun then.
    if (!totals.empty() && day < totals.begin()->first) continue;
    if (makeups.contains(day)) continue;
    const std::uint64_t total = total_of(totals, day);
    if (total >= goal) continue;
    // Each day is tried alone on a copy, so one candidate's result never includes another's
    // make-up.
    MakeupSet with_day = makeups;
    with_day.insert(day);
    const std::uint32_t resulting = current_streak(totals, with_day, today, goal);
    // Only a day that lengthens the current streak is offered, and one that would stand alone is
    // not. With a goal of 2000, 2000 today, 1500 yesterday and 2000 on the two days before, the
    // streak goes from 1 to 4 and 500 is missing. The subtraction cannot wrap, since days at the
    // goal were skipped above.
    if (resulting > 1 && resulting > summary.current) {
      summary.candidates.push_back(MakeupCandidate{day, total, goal - total, resulting});
    }
  }
  return summary;
}

OrderedJson serialize_makeup_candidate(const MakeupCandidate& candidate) {
  OrderedJson out = OrderedJson::object();
  out["date"] = format_streak_date(candidate.date);
  out["total"] = candidate.total;
  out["missing"] = candidate.missing;
  out["resultingCurrent"] = candidate.resulting_current;
  return out;
}

// The keys are written in the order they are assigned here.
OrderedJson serialize_streak_summary(const StreakSummary& summary) {
  OrderedJson out = OrderedJson::object();
  out["current"] = summary.current;
  out["best"] = summary.best;
  out["todayCompleted"] = summary.today_completed;
  out["milestone"] = summary.milestone;
  out["cardsLeft"] = summary.cards_left;
  OrderedJson makeups = OrderedJson::array();
  for (const auto day : summary.makeups) makeups.push_back(format_streak_date(day));
  out["makeups"] = std::move(makeups);
  OrderedJson candidates = OrderedJson::array();
  for (const auto& candidate : summary.candidates) candidates.push_back(serialize_makeup_candidate(candidate));
  out["candidates"] = std::move(candidates);
  return out;
}

MakeupSet read_makeups(StoreRegistry& stores) {
  MakeupSet makeups;
  auto store = open_streak_store(stores);
  if (!store) return makeups;
  const auto value = (*store)->get("makeups");
  if (!value || !value->is_array()) return makeups;
  for (const auto& element : *value) {
    if (!element.is_string()) continue;
    // Elements that are no real date are dropped and duplicates merge; the next write_makeups
    // stores the set without them.
    if (auto day = parse_streak_date(element.get_ref<const std::string&>())) makeups.insert(*day);
  }
  return makeups;
}

std::uint32_t read_celebrated(StoreRegistry& stores) {
  auto store = open_streak_store(stores);
  if (!store) return 0;
  const auto value = (*store)->get("celebrated");
  const auto number = value ? json_u64(*value) : std::nullopt;
  // A number too large for the result reads as nothing celebrated instead of being cut to its low
  // bits.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*number);
}

std::expected<void, std::string> write_makeups(StoreRegistry& stores, const MakeupSet& makeups) {
  auto store = open_streak_store(stores);
  if (!store) return std::unexpected(store.error());
  Json texts = Json::array();
  for (const auto day : makeups) texts.push_back(format_streak_date(day));
  return set_and_save(**store, "makeups", std::move(texts));
}

std::expected<StreakSummary, std::string> load_streak_summary(StoreRegistry& stores, const Clock& clock) {
  const std::uint64_t goal = read_daily_goal(stores);
  auto totals = read_day_totals(stores);
  if (!totals) return std::unexpected(totals.error());
  const CalendarDay today = calendar_day(clock.local_now());
  const MakeupSet makeups = read_makeups(stores);
  const std::uint32_t celebrated = read_celebrated(stores);
  return compute_streak_summary(*totals, makeups, today, goal, celebrated);
}

std::expected<StreakSummary, std::string> apply_makeup(StoreRegistry& stores, const Clock& clock,
                                                       std::string_view date) {
  const auto day = parse_streak_date(date);
  if (!day) return std::unexpected(std::string("invalid_date"));
  const CalendarDay today = calendar_day(clock.local_now());
  // On the 10th, the 7th, 8th and 9th are accepted; today is refused because it can still be
  // completed by drinking.
  if (*day < today - days{kMakeupWindowDays} || *day > today - days{1}) {
    return std::unexpected(std::string("out_of_window"));
  }
  const std::uint64_t goal = read_daily_goal(stores);
  auto totals = read_day_totals(stores);
  if (!totals) return std::unexpected(totals.error());
  MakeupSet makeups = read_makeups(stores);
  // Repeating a make-up succeeds without writing. This has to come before the card check, because
  // the day itself may be what used the card.
  if (makeups.contains(*day)) {
    return compute_streak_summary(*totals, makeups, today, goal, read_celebrated(stores));
  }
  if (total_of(*totals, *day) >= goal) return std::unexpected(std::string("already_completed"));
  if (makeup_cards_left(makeups, today) == 0) return std::unexpected(std::string("no_cards_left"));
  makeups.insert(*day);
  if (auto written = write_makeups(stores, makeups); !written) return std::unexpected(written.error());
  return compute_streak_summary(*totals, makeups, today, goal, read_celebrated(stores));
}

std::expected<void, std::string> store_celebrated(StoreRegistry& stores, std::uint32_t days_reached) {
  // Only 0 lowers the stored value, as a reset. Otherwise the larger one stays: with 30 stored,
  // acknowledging 7 keeps 30 and 100 replaces it.
  const std::uint32_t value = days_reached == 0 ? 0 : std::max(days_reached, read_celebrated(stores));
  auto store = open_streak_store(stores);
  if (!store) return std::unexpected(store.error());
  return set_and_save(**store, "celebrated", Json(value));
}

std::expected<OrderedJson, std::string> get_streak(StoreRegistry& stores, const Clock& clock) {
  auto summary = load_streak_summary(stores, clock);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return serialize_streak_summary(*summary);
}

std::expected<Json, std::string> ack_streak(StoreRegistry& stores, std::uint32_t days_reached) {
  if (auto stored = store_celebrated(stores, days_reached); !stored) return std::unexpected(stored.error());
  return Json(nullptr);
}

std::expected<OrderedJson, std::string> ack_makeup(StoreRegistry& stores, const Clock& clock, std::string_view date) {
  auto summary = apply_makeup(stores, clock, date);
  if (!summary) return std::unexpected(std::move(summary.error()));
  return serialize_streak_summary(*summary);
}

}  // namespace zavo
