/*
 * Turns the stored settings, the local clock and today's stored drink total into one AppSettings
 * value, and renders that value as JSON. load_app_settings opens both stores, reads the clock once
 * and hands the sections to settings_from_values, which does no I/O. Missing or malformed values
 * mostly fall back to defaults instead of failing, so the only errors reported are stores that
 * cannot be opened. The text parsers here are strict and return nothing on bad input, which leaves
 * the choice of fallback to the caller.
 */
#include "core/app/settings.hpp"

#include <cstdio>
#include <limits>

#include "core/app/config_store.hpp"
#include "core/app/store_files.hpp"
#include "core/base/second_fraction.hpp"

namespace zavo {
namespace {

constexpr std::uint64_t kDefaultGold = kDefaultGoalMl;

// Both ends are inclusive, and an end of 00:00 means the end of the day. With 09:00 to 00:00,
// 23:30 and exactly 00:00:00 are inside but 00:00:01 is not. With an end of 18:00, exactly
// 18:00:00 is inside and half a second later is outside.
bool in_time_range(TimeOfDay now, TimeOfDay start, TimeOfDay end) {
  if (end == TimeOfDay{}) return now >= start || now == TimeOfDay{};
  return start <= now && now <= end;
}

// Clamps to the largest value on overflow, because a wrapped product could turn a huge interval
// into a tiny one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

const char* scope_text(FullScreenScope s) { return s == FullScreenScope::Primary ? "primary" : "all"; }
const char* behavior_text(WhitelistBehavior b) { return b == WhitelistBehavior::Pause ? "pause" : "notify"; }

}  // namespace

// Accepts JSON strings only, so the number 45 is refused while "45" and "+45" both give 45. A lone
// "+" or an empty string gives nothing.
std::optional<std::uint64_t> decimal_text_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.get_ref<const std::string&>();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps need their own check: for 18446744073709551616 the multiplication by ten still
    // fits and only adding the final 6 overflows.
    if (__builtin_mul_overflow(out, 10u, &out) || __builtin_add_overflow(out, static_cast<unsigned>(c - '0'), &out)) {
      return std::nullopt;
    }
  }
  return out;
}

// "9:5" is read as 09:05. A second colon ends up in the minute part and fails there, so "09:00:00"
// is refused.
std::optional<TimeOfDay> parse_hour_minute(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<std::uint32_t> {
    if (part.empty() || part.size() > 2) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return v;
  };
  const auto h = number(text.substr(0, colon));
  const auto m = number(text.substr(colon + 1));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return TimeOfDay::hm(*h, *m);
}

// Elements of another type are skipped, not treated as an error; order and duplicates are kept.
// Anything but an array gives an empty list.
std::vector<std::string> collect_string_array(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::uint64_t> collect_u64_array(const Json& array) {
  std::vector<std::uint64_t> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    if (auto v = json_u64(item)) out.push_back(*v);
  }
  return out;
}

std::uint64_t day_total(const Json* day) {
  if (!day) return 0;
  if (auto v = json_u64(*day)) return *v;
  if (const Json* total = json_member(*day, "total")) {
    if (auto v = json_u64(*total)) return *v;
  }
  return 0;
}

std::string today_key(const Clock& clock) { return day_key(clock.local_now()); }

AppSettings settings_from_values(const Json* alert, const Json* general, const Json* today_value,
                                 const LocalDateTime& now) {
  AppSettings s;
  SettingsMeta& meta = s.meta;
  // Every key the settings file lacks takes the one default (config_store.hpp).
  const TimeOfDay default_start = *parse_hour_minute(kDefaultTimeStart);
  // Both defaults are dereferenced unchecked, so the two constants must stay texts that
  // parse_hour_minute accepts.
  const TimeOfDay default_end = *parse_hour_minute(kDefaultTimeEnd);
  meta.gap_minutes = kDefaultGapMinutes;
  s.gold = kDefaultGold;
  meta.time_start = default_start;
  meta.time_end = default_end;
  meta.weekdays.assign(kDefaultWeekdays.begin(), kDefaultWeekdays.end());

  if (alert && alert->is_object()) {
    auto member = [&](std::string_view key) { return json_member(*alert, key); };
    // An absent key keeps the default set above; a key that is present but unreadable returns to
    // the same default through value_or.
    if (const Json* v = member("gap")) meta.gap_minutes = decimal_text_value(*v).value_or(kDefaultGapMinutes);
    if (const Json* v = member("gold")) s.gold = decimal_text_value(*v).value_or(kDefaultGold);
    if (const Json* v = member("timeStart"); v && v->is_string()) {
      meta.time_start = parse_hour_minute(v->get_ref<const std::string&>()).value_or(default_start);
    }
    if (const Json* v = member("timeEnd"); v && v->is_string()) {
      meta.time_end = parse_hour_minute(v->get_ref<const std::string&>()).value_or(default_end);
    }
    // Unlike the times, a present but unusable list does not return to the default: it becomes
    // empty, and then no day counts as a work day.
    if (const Json* v = member("weekdays")) meta.weekdays = collect_u64_array(*v);
    if (const Json* v = member("whitelist_apps")) s.whitelist_apps = collect_string_array(*v);
  }

  // Seconds since midnight, for example 14:30:05 gives 14 * 3600 + 30 * 60 + 5 = 52205.
  meta.current_time =
      TimeOfDay{static_cast<std::uint32_t>(now.hour * 3600 + now.minute * 60 + now.second), now.nanosecond};
  s.is_in_time_range = in_time_range(meta.current_time, meta.time_start, meta.time_end);
  meta.today_weekday = static_cast<std::uint64_t>(now.weekday);
  for (auto d : meta.weekdays) {
    if (d == meta.today_weekday) s.is_work_day = true;
  }
  s.today_drink_amount = day_total(today_value);

  // A named empty object stands in for a missing section, so the lookups below need no null test;
  // g refers to it and must not outlive it.
  const Json empty_general = Json::object();
  const Json& g = general && general->is_object() ? *general : empty_general;
  auto g_bool = [&](std::string_view key) -> std::optional<bool> {
    const Json* v = json_member(g, key);
    return v ? json_bool(*v) : std::nullopt;
  };
  auto g_text_is = [&](std::string_view key, std::string_view expected) {
    const Json* v = json_member(g, key);
    return v && v->is_string() && v->get_ref<const std::string&>() == expected;
  };
  s.is_show_countdown = g_bool("isCountDown").value_or(true);
  const bool paused_flag = g_bool("isPaused").value_or(false);
  std::int64_t paused_until = 0;
  if (const Json* v = json_member(g, "pausedUntil")) paused_until = json_i64(*v).value_or(0);
  // Without the flag a stored deadline has no effect. With it, a deadline of zero or less pauses
  // indefinitely, and a positive one is in Unix milliseconds and lifts the pause as soon as that
  // instant is reached.
  if (paused_flag) {
    s.is_paused = paused_until <= 0 || unix_millis(to_instant(now)) < paused_until;
  }
  s.is_full_screen = g_bool("isFullScreen").value_or(true);
  // Only the exact text "primary" selects the narrower scope; a missing, misspelled or non-text
  // value means all screens. The whitelist behavior below works the same way, with notify as its
  // fallback.
  s.full_screen_scope = g_text_is("fullScreenScope", "primary") ? FullScreenScope::Primary : FullScreenScope::All;
  s.whitelist_behavior = g_text_is("whitelistBehavior", "pause") ? WhitelistBehavior::Pause : WhitelistBehavior::Notify;

  // Stored in minutes, used in seconds: 45 becomes 2700.
  s.gap = saturating_mul(meta.gap_minutes, 60);
  return s;
}

std::expected<AppSettings, std::string> load_app_settings(StoreRegistry& stores, const Clock& clock) {
  auto config = stores.open(kConfigStoreFile);
  if (!config) return std::unexpected(config.error());
  auto history = stores.open(kDrinkHistoryStoreFile);
  if (!history) return std::unexpected(history.error());

  // Has to run before the get calls below, so that they see whatever it fills in.
  initialize_config_if_empty(**config);

  const LocalDateTime now = clock.local_now();
  const auto alert = (*config)->get("alert");
  const auto general = (*config)->get("general");
  // The key is built from the instant already read; today_key would read the clock again and could
  // land on the next day around midnight.
  const auto today = (*history)->get(day_key(now));
  // An absent section is passed as null, which means defaults for the settings and 0 for today's
  // total.
  return settings_from_values(alert ? &*alert : nullptr, general ? &*general : nullptr, today ? &*today : nullptr, now);
}

// 34205 seconds gives "09:30:05"; format_second_fraction supplies whatever follows the seconds.
std::string format_time_of_day(const TimeOfDay& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", t.seconds / 3600, t.seconds / 60 % 60, t.seconds % 60);
  std::string out = buf;
  return out + format_second_fraction(t.nanoseconds);
}

// The insertion order is the output order. The gap appears twice in different units: seconds at
// the top level and minutes under meta.
OrderedJson to_json(const AppSettings& s) {
  OrderedJson meta = OrderedJson::object();
  meta["weekdays"] = s.meta.weekdays;
  meta["current_time"] = format_time_of_day(s.meta.current_time);
  meta["time_start"] = format_time_of_day(s.meta.time_start);
  meta["time_end"] = format_time_of_day(s.meta.time_end);
  meta["today_weekday"] = s.meta.today_weekday;
  meta["gap_minutes"] = s.meta.gap_minutes;

  OrderedJson out = OrderedJson::object();
  out["gold"] = s.gold;
  out["gap"] = s.gap;
  out["whitelist_apps"] = s.whitelist_apps;
  out["today_drink_amount"] = s.today_drink_amount;
  out["is_work_day"] = s.is_work_day;
  out["is_in_time_range"] = s.is_in_time_range;
  out["is_show_countdown"] = s.is_show_countdown;
  out["is_paused"] = s.is_paused;
  out["is_full_screen"] = s.is_full_screen;
  out["full_screen_scope"] = scope_text(s.full_screen_scope);
  out["whitelist_behavior"] = behavior_text(s.whitelist_behavior);
  out["meta"] = std::move(meta);
  return out;
}

}  // namespace zavo
