#pragma once
// The core's one reader of the settings: a fresh `AppSettings` per call from "config_store.json",
// the local clock and today's total in "drink_history_store.json".
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

enum class FullScreenScope { All, Primary };
enum class WhitelistBehavior { Notify, Pause };

// Seconds since midnight plus nanoseconds.
struct TimeOfDay {
  std::uint32_t seconds = 0;      // 0..86,399
  std::uint32_t nanoseconds = 0;  // 0..999,999,999
  friend auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
  static constexpr TimeOfDay hm(std::uint32_t h, std::uint32_t m) { return TimeOfDay{h * 3600 + m * 60, 0}; }
};

struct SettingsMeta {
  std::vector<std::uint64_t> weekdays;
  TimeOfDay current_time;
  TimeOfDay time_start;
  TimeOfDay time_end;
  std::uint64_t today_weekday = 0;
  std::uint64_t gap_minutes = 0;
};

struct AppSettings {
  std::uint64_t gold = 0;
  std::uint64_t gap = 0;  // seconds
  std::vector<std::string> whitelist_apps;
  std::uint64_t today_drink_amount = 0;
  bool is_work_day = false;
  bool is_in_time_range = false;
  bool is_show_countdown = true;
  bool is_paused = false;
  bool is_full_screen = true;
  FullScreenScope full_screen_scope = FullScreenScope::All;
  WhitelistBehavior whitelist_behavior = WhitelistBehavior::Notify;
  SettingsMeta meta;
};

// Reads the settings. The clock is read once, so day key, weekday, time of day and the pause test
// refer to one instant. A store that cannot be opened is an error value (the store facility's
// text); callers skip their pass or reject with "err.store_unavailable".
std::expected<AppSettings, std::string> load_app_settings(StoreRegistry& stores, const Clock& clock);

// The pure part, on given section values and today's stored day value (tests use it directly).
AppSettings settings_from_values(const Json* alert, const Json* general, const Json* today_value,
                                 const LocalDateTime& now);

// JSON form, fields in declaration order.
OrderedJson to_json(const AppSettings& settings);
std::string format_time_of_day(const TimeOfDay& time);

std::string today_key(const Clock& clock);
std::vector<std::string> collect_string_array(const Json& array);
std::vector<std::uint64_t> collect_u64_array(const Json& array);

// A JSON string of decimal digits with one optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> decimal_text_value(const Json& value);
// "%H:%M": hour 0-23 and minute 0-59 (one or two digits each), nothing after.
std::optional<TimeOfDay> parse_hour_minute(std::string_view text);

// The total of one stored day: a bare non-negative integer, or an object's non-negative integer
// `total`; anything else is 0.
std::uint64_t day_total(const Json* day_value);

}  // namespace zavo
