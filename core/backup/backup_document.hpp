#pragma once
// The local backup file ("zavo-drink-backup", version 1): its writer, its strict reader, and the
// one rule set that decides whether a whole drink history (day key to day value) is acceptable.
// Every path that writes or accepts a whole history (backup export and import, cloud snapshot,
// restore) judges it with validate_drink_history.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/time.hpp"

namespace zavo {

inline constexpr std::string_view kBackupFormat = "zavo-drink-backup";
inline constexpr std::uint64_t kBackupVersion = 1;
// Largest backup document the export writes and backup file the import reads (512 MiB): the
// backup of every history the program holds. A history at the bound of what comes from elsewhere
// (24 MiB of compact text) takes about 1.7 times its text indented in a backup, about 41 MiB; one an
// earlier version let grow to 64 MiB, with the user's own drinks past it, about 170 MiB; the rest
// is room for days whose extra members indent further.
inline constexpr std::size_t kBackupMaxBytes = 512ull * 1024 * 1024;
// Bound (exclusive) of every total and amount a drink history may hold: 2^53.
inline constexpr std::uint64_t kHistoryNumberBound = std::uint64_t{1} << 53;

// Day key to day value, in ascending byte order of the keys (the shape of
// "drink_history_store.json").
using DayMap = Json::object_t;

// Texts already taken as request ids in one validation run (views into the values validated,
// which outlive the run).
using RequestIdSet = std::unordered_set<std::string_view>;

// A day of incoming history left out, or cut, with the first reason in the current language.
struct RefusedDay {
  std::string key;
  std::string reason;

  friend bool operator==(const RefusedDay&, const RefusedDay&) = default;
};

// [{"dateKey", "reason"}] in the order given.
OrderedJson to_ordered_json(const std::vector<RefusedDay>& days);

// Takes out of an incoming history (a backup, a cloud snapshot) what the judge of a day from
// elsewhere (core/drinks/incoming_day.hpp) refuses, and every day validate_drink_history would
// refuse, so that one bad day or drink never refuses the whole history. A day goes whole for a
// key that is no calendar day from 2000-01-01 to `last_key` (tomorrow), a value of no known form,
// a bad total, goal, entry list or undone-id list, more than 2,000 drinks or undone ids, drinks
// over its total or a total beyond its drinks over 200,000,000 ml. A drink leaves its day (and its
// amount the day's total) for an amount that is no integer from 1 to 100,000, a missing or bad
// timestamp, a bad request id or one an earlier drink or undone id has (days in key order), or a
// type that is none of the sixteen; an undone id of a bad form or already taken leaves its day
// too. Answers each day named, once, in key order, with its first reason; what is left passes
// validate_drink_history.
std::vector<RefusedDay> screen_incoming_days(DayMap& days, std::string_view last_key);

// Success, or the first broken rule's message in the current language (placeholder filled).
// Reads nothing but `days` and the current language; changes nothing.
std::expected<void, std::string> validate_drink_history(const DayMap& days);
// The same rules for a history holding only the day `key` with `value`.
std::expected<void, std::string> validate_drink_day(const std::string& key, const Json& value);

// One request id: a JSON text of 1 to 160 ASCII bytes not yet in `ids` (then added to it).
std::expected<void, std::string> check_request_id(const Json& value, RequestIdSet& ids);

// A JSON number written without fraction, exponent or sign that is below `bound`.
bool is_unsigned_below(const Json& value, std::uint64_t bound);

// "2026-12-14T09:05:03.250+08:00": local time with its offset, a 3/6/9-digit fraction only when
// the sub-second part is not zero, never "Z".
std::string backup_exported_at(const LocalDateTime& now);

// The document's bytes: pretty JSON, two-space indentation, top-level members in the order
// format, version, exportedAt, drinkHistory, every nested object's keys in byte order, no BOM,
// no final line break. `days` must have passed validate_drink_history.
std::string write_backup_document(std::string_view exported_at, const DayMap& days);

// A backup file as read: the four members, nothing judged but their JSON types.
struct Backup {
  std::string format;
  std::uint64_t version = 0;
  std::string exported_at;
  DayMap drink_history;
};

// Reads a backup file's bytes (a leading UTF-8 byte-order mark is skipped) with the strict JSON
// layer: one object of exactly `format` (text), `version` (integer 0..2^32-1), `exportedAt`
// (text) and `drinkHistory` (object), no member repeated, no day key repeated, nesting at most
// 127 levels. The error is the reader's own description (callers show "err.not_zavo_backup").
std::expected<Backup, std::string> read_backup_document(std::string_view bytes);

}  // namespace zavo
