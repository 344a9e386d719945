/*
 * Judges incoming days, drinks and undone ids one at a time and returns the first fault found. The
 * caller keeps one id set for the whole history and passes it to each call, so ids are compared
 * across days.
 */
#include "core/drinks/incoming_day.hpp"

#include <algorithm>

#include "core/base/time.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {

bool is_incoming_request_id(std::string_view id) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
  // comparison.
  return !id.empty() && id.size() <= kMaxStoredRequestIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

IncomingFault judge_incoming_day(const IncomingDayFacts& day, std::string_view last_key) {
  if (!is_storable_day_key(day.key, last_key)) return IncomingFault::DayKey;
  if (day.goal >= kMaxDayTotalExclusive) return IncomingFault::DayGoal;
  if (day.legacy_amount > kMaxStoredLegacyAmount) return IncomingFault::LegacyAmount;
  // The two counts are bounded separately, so 2000 drinks together with 2000 undone ids still
  // pass.
  if (day.drinks > kMaxStoredDayEntries || day.undone_ids > kMaxStoredDayEntries) return IncomingFault::TooManyDrinks;
  return IncomingFault::None;
}

IncomingFault judge_incoming_drink(const IncomingDrink& drink, IncomingIds& ids) {
  if (!drink.amount || !is_storable_entry_amount(*drink.amount)) return IncomingFault::DrinkAmount;
  if (!drink.timestamp.text) return IncomingFault::NoTimestamp;
  if (!is_rfc3339_date_time(*drink.timestamp.text)) return IncomingFault::DrinkTimestamp;
  if (drink.request_id.present) {
    if (!drink.request_id.text || !is_incoming_request_id(*drink.request_id.text)) return IncomingFault::RequestIdForm;
    if (ids.contains(std::string(*drink.request_id.text))) return IncomingFault::RequestIdTaken;
  }
  if (drink.type.present && !(drink.type.text && drink_type_from_word(*drink.type.text))) {
    return IncomingFault::DrinkType;
  }
  // Added only after the last check, so a refused drink does not block a later one with the same
  // id.
  if (drink.request_id.present) ids.emplace(*drink.request_id.text);
  return IncomingFault::None;
}

IncomingFault judge_incoming_undone_id(const IncomingText& id, IncomingIds& ids, bool unique) {
  if (!id.text || !is_incoming_request_id(*id.text)) return IncomingFault::RequestIdForm;
  // Without unique the set is neither asked nor changed.
  if (unique && !ids.emplace(*id.text).second) return IncomingFault::RequestIdTaken;
  return IncomingFault::None;
}

}  // namespace zavo
