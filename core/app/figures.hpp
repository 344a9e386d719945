#pragma once
// How a figure reads in each interface language: whole numbers, a day's progress as a percentage
// and a time of day. The pages write the same figures by the same rules (web/src/i18n/figures.ts),
// so a notification and the widget never tell one figure two ways.
#include <cstdint>
#include <string>

#include "core/app/localization.hpp"

namespace zavo {

// The share of the goal drunk, in whole percent: rounded down, so 100 only once the goal is
// reached (a goal of 0 counts as reached).
std::uint64_t progress_percent(std::uint64_t total, std::uint64_t goal);

// Digits grouped by thousands as the language writes them: "3,000" (en-US), "3.000" (de-DE),
// "3 000" (fr-FR, a narrow no-break space); Spanish leaves four digits whole ("3000", "10.000").
std::string format_number(Language language, std::uint64_t value);

// A whole percentage with the sign placed as the language writes it: "37%", "37 %" (de-DE,
// es-ES, fr-FR, a no-break space).
std::string format_percent(Language language, std::uint64_t percent);

// A time of day (hour 0..23) in the language's own clock: "8:05 AM" (en-US), "08:05" (de-DE),
// "8:05" (ja-JP), "上午8:05" (zh-TW), "오전 8:05" (ko-KR).
std::string format_time_of_day(Language language, int hour, int minute);

}  // namespace zavo
