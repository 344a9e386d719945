#pragma once
// The settings another device or the cloud snapshot may carry into "config_store.json", and the
// rule each must pass first. A value that fails is ignored, never stored.
#include <cstdint>
#include <string_view>

#include "core/base/json.hpp"

namespace zavo {

// Ranges the reminder settings page offers.
inline constexpr std::uint64_t kSharedGapMinMinutes = 10;
inline constexpr std::uint64_t kSharedGapMaxMinutes = 60;
inline constexpr std::uint64_t kSharedGoalMin = 1000;
inline constexpr std::uint64_t kSharedGoalMax = 4000;
// One quick amount, in ml. Wider than what a drink may record: the pages show a larger one as the
// largest recordable amount.
inline constexpr std::uint64_t kSharedQuickAmountMin = 10;
inline constexpr std::uint64_t kSharedQuickAmountMax = 2000;
inline constexpr std::uint64_t kSharedQuickAmountStep = 10;

// `gap` and `gold`: a text of decimal digits whose value lies in the page's range.
bool is_shared_gap(const Json& value);
bool is_shared_goal(const Json& value);
// `timeStart` and `timeEnd`: "HH:MM", 00..23 and 00..59.
bool is_shared_time(const Json& value);
// `weekdays`: a non-empty array of integers 0..6.
bool is_shared_weekdays(const Json& value);
// One element of `quickAmounts`: a multiple of 10 within 10..2000.
bool is_shared_quick_amount(std::uint64_t amount);
// `quickAmounts`: a non-empty array of integers that each pass `is_shared_quick_amount`.
bool is_shared_quick_amounts(const Json& value);
// `language`: a text of 1 to 16 bytes.
bool is_shared_language(const Json& value);

// The rule of one member of "alert" by name; false for a name that is not shared.
bool is_shared_alert_value(std::string_view name, const Json& value);

}  // namespace zavo
