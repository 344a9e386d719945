/*
 * Turns raw numbers into display text. Each formatter looks up the language's row in one constant
 * table and builds its string from that row's separators, padding and clock style. A percentage
 * goes through the whole-number formatter first, so it is grouped by the same rule. No state is
 * kept and the current language is not consulted: the caller passes the language in.
 */
#include "core/app/figures.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace zavo {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";            // U+00A0
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";  // U+202F

struct FigureForm {
  std::string_view group_separator;
  // Compared with the count of digits alone: with 5, 9999 stays whole and 10000 is grouped.
  std::size_t min_grouped_digits;  // the shortest number written with a separator
  std::string_view before_percent;
  bool twelve_hour;
  bool pad_hour;
  std::string_view am;  // twelve-hour clocks only
  std::string_view pm;
  bool period_first;
  std::string_view period_gap;  // between the period and the clock
};

// In `Language` order.
constexpr std::array<FigureForm, kLanguageCount> kForms = {{
    {",", 4, "", false, true, "", "", false, ""},                                                 // zh-CN
    {",", 4, "", true, false, "\xE4\xB8\x8A\xE5\x8D\x88", "\xE4\xB8\x8B\xE5\x8D\x88", true, ""},  // zh-TW 上午 下午
    {",", 4, "", true, false, "AM", "PM", false, " "},                                            // en-US
    {".", 5, kNoBreakSpace, false, false, "", "", false, ""},                                     // es-ES
    {".", 4, "", false, true, "", "", false, ""},                                                 // pt-BR
    {",", 4, "", false, false, "", "", false, ""},                                                // ja-JP
    {".", 4, kNoBreakSpace, false, true, "", "", false, ""},                                      // de-DE
    {kNarrowNoBreakSpace, 4, kNoBreakSpace, false, true, "", "", false, ""},                      // fr-FR
    {",", 4, "", true, false, "\xEC\x98\xA4\xEC\xA0\x84", "\xEC\x98\xA4\xED\x9B\x84", true, " "},  // ko-KR 오전 오후
}};

// A value outside the enum falls back to the en-US row, so the index stays inside the table.
const FigureForm& form_of(Language language) {
  const auto index = static_cast<std::size_t>(language);
  return kForms[index < kLanguageCount ? index : static_cast<std::size_t>(Language::EnUs)];
}

}  // namespace

std::uint64_t progress_percent(std::uint64_t total, std::uint64_t goal) {
  // This also keeps a goal of 0 away from the division below, since no unsigned total is less than
  // 0.
  if (total >= goal) return 100;
  // The product needs 128 bits: in 64 it would wrap once the total passes about 1.8e17. For 2999
  // of 3000 it gives 299900 / 3000 = 99.
  const auto whole = static_cast<unsigned __int128>(total) * 100 / goal;
  return std::min<std::uint64_t>(99, static_cast<std::uint64_t>(whole));
}

std::string format_number(Language language, std::uint64_t value) {
  const FigureForm& form = form_of(language);
  const std::string digits = std::to_string(value);
  if (digits.size() < form.min_grouped_digits) return digits;
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 * form.group_separator.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the digits still to be written are a multiple of three. For
    // 1234567 that is before index 1 (6 left) and index 4 (3 left), giving 1,234,567; the test on
    // i keeps one from leading a number such as 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += form.group_separator;
    out += digits[i];
  }
  return out;
}

std::string format_percent(Language language, std::uint64_t percent) {
  return format_number(language, percent) + std::string(form_of(language).before_percent) + "%";
}

std::string format_time_of_day(Language language, int hour, int minute) {
  const FigureForm& form = form_of(language);
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int shown_hour = form.twelve_hour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
  char clock[8];
  std::snprintf(clock, sizeof clock, form.pad_hour ? "%02d:%02d" : "%d:%02d", shown_hour, minute);
  if (!form.twelve_hour) return clock;
  // Chosen from the 24-hour value, because the shown hour is 12 at both midnight and noon.
  const std::string_view period = hour < 12 ? form.am : form.pm;
  const std::string gap(form.period_gap);
  return form.period_first ? std::string(period) + gap + clock : clock + gap + std::string(period);
}

}  // namespace zavo
