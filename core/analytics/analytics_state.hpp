#pragma once
// The persisted analytics record ("desktop-analytics.json"): its exact written form, its strict
// reading, and the small operations event recording applies to it.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/time.hpp"

#include "core/base/utf8.hpp"

namespace zavo {

inline constexpr std::string_view kAnalyticsStateFile = "desktop-analytics.json";
inline constexpr std::string_view kInstallChannelFile = "install-channel";

struct State {
  std::string client_id;
  bool enabled = true;
  std::optional<std::string> first_open_date;
  std::optional<std::string> last_active_date;
  std::uint64_t active_days = 0;
  std::optional<std::string> goal_day;
  std::string guide_status = "not_shown";
  std::optional<std::string> install_channel;
  std::map<std::string, std::int64_t> counters;  // byte order

  friend bool operator==(const State&, const State&) = default;
};

// The file's bytes: the nine keys in field order, two-space indentation, no final line break.
std::string serialize_state(const State& state);
// Strict read; the error names the first problem. A missing key takes its default; unknown keys
// are skipped; a repeated top-level key, a wrong type or trailing content fails the whole read.
std::expected<State, std::string> parse_state(std::string_view text);

// Adds one; a result that is not above zero (a wrap past the largest value, a negative start)
// stores 0. An absent counter becomes 1.
void increment_counter(State& state, const std::string& name);
// Counts `today` ("%Y-%m-%d") in `goal_reached_days` unless `goal_day` already is today.
void count_goal_reached_day(State& state, const std::string& today);

// ASCII letters, digits, '_' and '-' only, at most 32 of them, lower-cased; nothing when none
// is kept.
std::optional<std::string> normalize_install_channel(std::string_view text);

// Reads one environment variable: the raw value, or nothing when unset or not valid UTF-8.
using EnvReader = std::function<std::optional<std::string>(const std::string& name)>;
EnvReader process_env_reader();

// The variable's value (untrimmed) unless it is unset, not UTF-8 or only white space; then the
// default when that is not blank; otherwise nothing.
std::optional<std::string> env_or_default(const EnvReader& env, const std::string& name,
                                          std::optional<std::string_view> fallback);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view text);

// "%Y-%m-%d" of a local date, and its strict reverse.
std::string date_string(const LocalDateTime& local);
std::optional<LocalDate> parse_date_string(std::string_view text);
// Whole days from `from` to `to` (negative when `to` lies before).
std::int64_t days_between(const LocalDate& from, const LocalDate& to);

}  // namespace zavo
