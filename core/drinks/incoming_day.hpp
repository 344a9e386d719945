#pragma once
// The one judge of a day that comes from elsewhere: a backup file, a cloud snapshot or a paired
// device. Whatever form the day came in, its facts are judged here by the bound of drink_store.hpp
// and by what a stored day may hold. A fault of the day itself leaves the whole day out; a fault
// of one drink, or of one undone id, takes only that out of its day and the rest of the day comes
// in. Each path names such a day with the fault's reason in its own words.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zavo {

enum class IncomingFault : std::uint8_t {
  None,
  // The day goes whole.
  DayKey,         // no calendar day from 2000-01-01 to tomorrow
  DayGoal,        // a goal of 2^53 or more
  LegacyAmount,   // a total beyond its drinks over kMaxStoredLegacyAmount
  TooManyDrinks,  // more than kMaxStoredDayEntries drinks or undone ids
  // The drink leaves its day.
  DrinkAmount,     // not an integer from 1 to kMaxStoredEntryAmount
  NoTimestamp,     // no timestamp text
  DrinkTimestamp,  // a text that is no RFC 3339 date-time with an offset
  RequestIdForm,   // a request id that is no text of 1 to 160 ASCII bytes
  RequestIdTaken,  // a request id an earlier drink or undone id of the same history already has
  DrinkType,       // a type that is none of the sixteen drink types
};

// The request ids of one incoming history, taken in the order its days and drinks are judged.
using IncomingIds = std::unordered_set<std::string>;

// A text member as it came: absent, a text, or present in another form.
struct IncomingText {
  bool present = false;
  std::optional<std::string_view> text;  // nullopt when absent or not a text

  static IncomingText absent() { return {}; }
  static IncomingText of(std::string_view value) { return {true, value}; }
  static IncomingText other() { return {true, std::nullopt}; }
};

// The facts of a day that decide whether it may come in at all.
struct IncomingDayFacts {
  std::string_view key;
  std::uint64_t goal = 0;  // 0 when it has none
  std::uint64_t legacy_amount = 0;
  std::size_t drinks = 0;
  std::size_t undone_ids = 0;
};

// One drink as it came. A missing request id or type is allowed (such a drink is water); one of
// another form is not.
struct IncomingDrink {
  std::optional<std::uint64_t> amount;  // nullopt when it is no unsigned integer
  IncomingText timestamp;
  IncomingText request_id;
  IncomingText type;
};

// `last_key` is the last day key that may come in (tomorrow, last_storable_day_key).
IncomingFault judge_incoming_day(const IncomingDayFacts& day, std::string_view last_key);

// Judges one drink of an incoming history; a drink that passes adds its request id to `ids`.
IncomingFault judge_incoming_drink(const IncomingDrink& drink, IncomingIds& ids);

// Judges one undone id of an incoming day. With `unique`, an id already in `ids` is refused and a
// good one is added (a stored history holds each id once); a batch of another device may undo
// drinks it sent itself.
IncomingFault judge_incoming_undone_id(const IncomingText& id, IncomingIds& ids, bool unique);

// A request id's form: a text of 1 to 160 bytes, each below 0x80.
bool is_incoming_request_id(std::string_view id);

}  // namespace zavo
