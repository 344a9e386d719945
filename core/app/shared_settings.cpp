/*
 * Decides whether a settings value arriving from elsewhere is acceptable, one predicate per kind
 * of value. is_shared_alert_value picks the predicate by member name; the checks only read the
 * value and never convert or repair it.
 */
#include "core/app/shared_settings.hpp"

#include <algorithm>

namespace zavo {
namespace {

// Six characters at most, so n cannot overflow. Leading zeros pass ("0045" counts as 45), but a
// leading "+" does not, which is stricter than decimal_text_value.
bool decimal_in(const Json& value, std::uint64_t low, std::uint64_t high) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 6) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n >= low && n <= high;
}

template <class Rule>
bool non_empty_array_of(const Json& value, Rule rule) {
  // The empty array is refused explicitly because all_of is true for it.
  if (!value.is_array() || value.empty()) return false;
  return std::all_of(value.begin(), value.end(), [&](const Json& element) {
    // The integer test comes first, so a float or a text is refused whatever json_u64 would make
    // of it.
    auto n = element.is_number_integer() ? json_u64(element) : std::nullopt;
    return n && rule(*n);
  });
}

}  // namespace

bool is_shared_gap(const Json& value) { return decimal_in(value, kSharedGapMinMinutes, kSharedGapMaxMinutes); }

bool is_shared_goal(const Json& value) { return decimal_in(value, kSharedGoalMin, kSharedGoalMax); }

bool is_shared_time(const Json& value) {
  if (!value.is_string()) return false;
  const auto& t = value.get_ref<const std::string&>();
  auto digit = [&](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  // The length test must stay first: digit indexes the text without a bounds check, and
  // short-circuiting protects it. "9:05" fails here because two hour digits are required.
  if (t.size() != 5 || !digit(0) || !digit(1) || t[2] != ':' || !digit(3) || !digit(4)) return false;
  const int hours = (t[0] - '0') * 10 + (t[1] - '0');
  const int minutes = (t[3] - '0') * 10 + (t[4] - '0');
  return hours <= 23 && minutes <= 59;
}

bool is_shared_weekdays(const Json& value) {
  return non_empty_array_of(value, [](std::uint64_t n) { return n <= 6; });
}

bool is_shared_quick_amount(std::uint64_t amount) {
  return amount >= kSharedQuickAmountMin && amount <= kSharedQuickAmountMax && amount % kSharedQuickAmountStep == 0;
}

bool is_shared_quick_amounts(const Json& value) { return non_empty_array_of(value, is_shared_quick_amount); }

bool is_shared_language(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty() &&
         value.get_ref<const std::string&>().size() <= 16;
}

bool is_shared_alert_value(std::string_view name, const Json& value) {
  if (name == "gap") return is_shared_gap(value);
  if (name == "gold") return is_shared_goal(value);
  if (name == "timeStart" || name == "timeEnd") return is_shared_time(value);
  if (name == "weekdays") return is_shared_weekdays(value);
  if (name == "quickAmounts") return is_shared_quick_amounts(value);
  // Unlisted names are refused, so a new shared member needs a line above. The language rule is
  // not reached from here.
  return false;
}

}  // namespace zavo
