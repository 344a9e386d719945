#pragma once
// "config_store.json": the sections `alert` and `general` and the key `language`, the values a
// missing key stands for, and the values written into an empty store.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

// What a missing (or unreadable) key of `alert` stands for, for every reader of the settings: the
// core's settings reader, the daily goal of the drinks and streaks, and the pages (held to these by
// the contract test).
inline constexpr std::uint64_t kDefaultGoalMl = 1500;
inline constexpr std::uint64_t kDefaultGapMinutes = 20;
inline constexpr std::array<std::uint64_t, 7> kDefaultWeekdays = {0, 1, 2, 3, 4, 5, 6};
inline constexpr std::string_view kDefaultTimeStart = "09:00";
inline constexpr std::string_view kDefaultTimeEnd = "18:00";

// Those defaults in the stored form of `alert` (texts for the goal and the interval).
Json default_alert();
// What a missing key of `general` stands for.
Json default_general();

// The initial `alert` (the defaults and a whitelist); the first whitelist entry depends on whether the UI language
// resolved for a store without `language` is Simplified Chinese.
Json initial_alert(bool simplified_chinese);
Json initial_general();

// Fills a store that holds no key at all with the initial `alert` and `general` and saves.
// A store holding any key is left alone. A failed save prints "initialising the settings failed: <error>" on
// standard output and keeps the values in memory. Answers whether it initialized.
bool initialize_config_if_empty(Store& config);

}  // namespace zavo
