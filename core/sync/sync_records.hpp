#pragma once
// The drink days that paired devices exchange: `SyncDay` with its `SyncEntry` records, their
// strict reader (the `days` argument of `sync_merge_remote_days`), their written form, and the
// export of the local history (`sync_export_local_days`).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/backup_document.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

struct SyncEntry {
  std::uint64_t amount = 0;
  std::string timestamp;
  std::string request_id;
  std::string type;
  std::optional<std::int32_t> tz_offset;

  friend bool operator==(const SyncEntry&, const SyncEntry&) = default;
};

struct SyncDay {
  std::string date_key;
  std::vector<SyncEntry> entries;
  std::vector<std::string> revoked_request_ids;
  std::uint64_t goal = 0;
  std::uint64_t legacy_total = 0;

  friend bool operator==(const SyncDay&, const SyncDay&) = default;
};

// Reads one record. The shape only: contents (date form, amounts, types, id lengths) are the
// merge's to judge. The error reads like the JSON reader's ("missing field `type`",
// "invalid type: null, expected a sequence").
std::expected<SyncEntry, std::string> read_sync_entry(const Json& value);
std::expected<SyncDay, std::string> read_sync_day(const Json& value);
// A list of days; the first element that fails gives the error.
std::expected<std::vector<SyncDay>, std::string> read_sync_days(const Json& value);

// A day of a batch that was left out, or merged without some of what it brought, and why: the
// same record as a refused day of a backup.
using RejectedDay = RefusedDay;

// A batch of another device's days (`value` must be a list), read day by day and entry by entry:
// an element that is no readable day is left out, and so is an entry or undone id of a wrong
// shape, while the rest of its day is kept. Each such day is named in `refused` with the reader's
// message (an element without a text `dateKey` under the key "").
std::vector<SyncDay> read_sync_batch(const Json& value, std::vector<RejectedDay>& refused);

// Written form: every field, in record order; `tzOffset` null when the entry has none.
OrderedJson to_ordered_json(const SyncEntry& entry);
OrderedJson to_ordered_json(const SyncDay& day);
OrderedJson to_ordered_json(const std::vector<SyncDay>& days);

// The part of a stored day object's total that no entry stands for: its `legacyTotal` when that
// is an unsigned integer, else its total minus the amounts of the entries that are not undone,
// never below 0. (A day recorded on top of an old bare total keeps that total this way.)
std::uint64_t sync_legacy_total(const Json& day_object);

// The usable days of a whole history (day key to stored value), in date order. Keys that are no
// calendar day and values of an unknown form are left out without a word.
std::vector<SyncDay> export_sync_days(const Json& history);

// One stored day as a `SyncDay`; nothing for a key that is no calendar day or a value of an
// unknown form.
std::optional<SyncDay> export_sync_day(const std::string& key, const Json& value);

// The command body: the local history as `SyncDay` records, read under DRINK_HISTORY_LOCK.
std::expected<OrderedJson, std::string> sync_export_local_days(StoreRegistry& stores);

// A whole history is handed over a page at a time: at most this many days and drinks (entries
// and undone ids) a page, a day with more alone, so no answer grows with the history.
inline constexpr std::size_t kSyncExportPageDays = 500;
inline constexpr std::size_t kSyncExportPageEntries = 10000;

struct SyncDayPage {
  std::vector<SyncDay> days;
  bool more = false;  // usable days follow the last one
};

// The usable days of a whole history after the key `after` (from the first for ""), in date
// order, at most `max_days` of them and `max_entries` drinks together (at least one day).
SyncDayPage export_sync_day_page(const Json& history, std::string_view after, std::size_t max_days,
                                 std::size_t max_entries);

// The command body of `sync_export_changed_days`, read under DRINK_HISTORY_LOCK: the local days
// set or removed since `cursor` (the "cursor" of an earlier answer), or every day when there is
// none or the history cannot tell (another store object, a reload, a clear). Answers
// {"cursor", "full", "days" (the changed days' records, in date order), "removed" (the keys of
// days gone or of no usable form), "more"}. The work is that of the days changed, not of the
// history. Every day is handed over a page at a time: "more" says days follow, and asking with
// `after` (the last day key of the page, the cursor not looked at) gives the next page; the
// cursor to keep is the first page's, so whatever changes meanwhile comes with the next reading.
std::expected<OrderedJson, std::string> sync_export_changed_days(
    StoreRegistry& stores, const std::optional<std::string>& cursor,
    const std::optional<std::string>& after = std::nullopt);

}  // namespace zavo
