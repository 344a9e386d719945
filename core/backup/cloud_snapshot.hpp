#pragma once
// The cloud snapshot ("zavo-cloud-backup", version 1) that the pages keep in the cloud document
// database: its export from the three local stores and its restore into them. The core never
// talks to the cloud itself.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/backup_document.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/store/store.hpp"

namespace zavo {

inline constexpr std::string_view kCloudBackupFormat = "zavo-cloud-backup";
inline constexpr std::uint64_t kCloudBackupVersion = 1;
// Most drink days, and separately most reminder days, a snapshot may carry into a restore.
inline constexpr std::size_t kSnapshotMaxDays = 7320;

struct BackupSummary {
  std::uint64_t days = 0;
  std::uint64_t entries = 0;
  std::uint64_t amount = 0;
  std::uint64_t reminder_days = 0;
  std::uint64_t config_keys = 0;
  std::string first_date;
  std::string last_date;

  friend bool operator==(const BackupSummary&, const BackupSummary&) = default;
};

// The settings a snapshot keeps, built from the stored `alert`, `general` and `language` (each
// may be null when missing); keys whose stored value has the wrong shape are left out.
Json build_snapshot_config(const Json& alert, const Json& general, const Json& language);
// The reminder days of "reminder_history_store.json" whose key is a calendar day, with their
// integer counts only; days left with none are dropped.
Json build_snapshot_reminder_history(const Json& reminder_store);
BackupSummary build_backup_summary(const DayMap& history, std::uint64_t reminder_days, const Json& config);
// "days", "entries", "amount", "reminderDays", "configKeys", "firstDate", "lastDate".
OrderedJson to_ordered_json(const BackupSummary& summary);

// The length in bytes of the JSON text the pages write for `value` (JSON.stringify, UTF-8), counted
// only until it passes `stop_after`.
std::uint64_t page_json_length(const Json& value, std::uint64_t stop_after);

// The command bodies. With `max_history_bytes`, the answer is null (and nothing is copied) when
// the drink history alone, as the pages write it, is longer: the cloud's document cannot hold it,
// and a page would have to take the whole history into its heap to find that out.
std::expected<OrderedJson, std::string> export_cloud_snapshot(
    StoreRegistry& stores, const Clock& clock, std::optional<std::uint64_t> max_history_bytes = std::nullopt);

// A payload read as a snapshot: nothing judged beyond the JSON types.
struct CloudBackup {
  std::string format;
  std::uint64_t version = 0;
  std::string exported_at;
  DayMap drink_history;
  Json config;            // null when absent
  Json reminder_history;  // null when absent
};

// Shape of the payload; the error describes the first mismatch.
std::expected<CloudBackup, std::string> deserialize_cloud_backup(const Json& payload);

struct RestoreResult {
  std::uint64_t imported_days = 0;
  std::uint64_t skipped_days = 0;
  std::uint64_t imported_amount = 0;
  std::uint64_t reminder_days = 0;
  std::uint64_t config_keys = 0;
  std::vector<RefusedDay> refused_days;  // left out or cut by screen_incoming_days
  // Reminder days left out by screen_snapshot_reminder_days.
  std::vector<RefusedDay> refused_reminder_days;

  friend bool operator==(const RestoreResult&, const RestoreResult&) = default;
};

// "importedDays", "skippedDays", "importedAmount", "reminderDays", "configKeys", "refusedDays",
// "refusedReminderDays".
OrderedJson to_ordered_json(const RestoreResult& result);

// Takes out of a snapshot's reminder history every day the reminder step cannot take: a key that is
// no calendar day ("err.invalid_date"), or a value that is no object or holds a count that is no
// non-negative integer ("err.reminder_day_invalid"). Answers each, in key order.
std::vector<RefusedDay> screen_snapshot_reminder_days(Json& reminder_history);
// The reminder step: every day is checked before any is set; counts merge by the larger value.
std::expected<std::uint64_t, std::string> merge_snapshot_reminder_history(StoreRegistry& stores,
                                                                          const Json& reminder_history);
// The settings step: only values that pass the shared-settings rules are written.
std::expected<std::uint64_t, std::string> apply_snapshot_config(StoreRegistry& stores, const Json& config);

// The drink days pass screen_incoming_days up to tomorrow of the clock's day first, and the
// reminder days screen_snapshot_reminder_days: the restore applies every day and setting it can
// and names the days it left out; only a copy it cannot read or over its limits changes nothing.
std::expected<RestoreResult, std::string> restore_cloud_snapshot(StoreRegistry& stores, const Clock& clock,
                                                                 const Json& payload);

}  // namespace zavo
