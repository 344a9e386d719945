/*
 * Gathers the drink history, the settings and the reminder counts from their local stores into one
 * snapshot document, and merges such a document back into them. An export holds the drink history
 * lock from its size check until the document is built. A restore first reads the payload's shape,
 * tests format, version, time and day limits and takes out bad days; only then does it write drink
 * days, reminder counts and settings, in that order. The first error ends it, and steps already
 * finished stay applied. The drink lock is released before the reminder lock is taken, so no
 * function here holds both.
 */
#include "core/backup/cloud_snapshot.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "core/app/localization.hpp"
#include "core/app/shared_settings.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/history_commit.hpp"
#include "core/backup/import_plan.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/drinks/statistics_export.hpp"
#include "core/reminders/reminder_history.hpp"

namespace zavo {
namespace {

// Exclusive bound for a day's amount in the summary: an amount of 2^53 or more counts as 0 there,
// though its day is still counted.
constexpr std::uint64_t kBound = std::uint64_t{1} << 53;
// Merge order of the reminder counts; the snapshot writes them in byte order.
constexpr std::array<std::string_view, 5> kReminderCounts = {"completed", "confirmed", "skipped", "timedOut",
                                                             "displaySeconds"};
// Alert settings that an export copies when they are texts; the two lists, weekdays and
// quickAmounts, have rules of their own.
constexpr std::array<std::string_view, 4> kAlertTexts = {"gap", "gold", "timeStart", "timeEnd"};

std::string error_of(std::string_view key) { return std::string(tr(key)); }

// A JSON number written as a non-negative integer.
std::optional<std::uint64_t> integer_of(const Json& value) {
  // A number parsed as floating point gives nothing even when its value is whole: 5 is taken, 5.0
  // is not.
  return value.is_number_integer() ? json_u64(value) : std::nullopt;
}

// Tests against max - b because a + b itself could already have wrapped around to a small number.
// A sum too large stays at the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A missing key reads as null, which fails the callers' object and text checks just like a value
// of the wrong type, so they need no separate case for it.
Json store_value(const std::shared_ptr<Store>& store, const std::string& key) {
  return store->get(key).value_or(Json());
}

}  // namespace

// Each setting is judged alone, so one bad value costs only itself. Of `general` only isSound
// travels; other stored members stay on the device. Any text is taken as language here, while a
// restore applies it only if is_shared_language accepts it.
Json build_snapshot_config(const Json& alert, const Json& general, const Json& language) {
  Json config = Json::object();
  if (alert.is_object()) {
    Json out = Json::object();
    for (auto key : kAlertTexts) {
      if (const Json* v = json_member(alert, key); v && v->is_string()) out[std::string(key)] = *v;
    }
    // The lists pass the rules a restore applies to them, so a snapshot never carries one it refuses.
    if (const Json* days = json_member(alert, "weekdays"); days && is_shared_weekdays(*days)) out["weekdays"] = *days;
    if (const Json* amounts = json_member(alert, "quickAmounts"); amounts && is_shared_quick_amounts(*amounts)) {
      out["quickAmounts"] = *amounts;
    }
    // An alert without one usable member is left out whole, so the summary and the restore see no
    // empty object.
    if (!out.empty()) config["alert"] = std::move(out);
  }
  if (const Json* sound = json_member(general, "isSound"); sound && sound->is_boolean()) {
    // The inner pair begins with a text, so the JSON library builds an object with one member
    // here, not an array.
    config["general"] = Json{{"isSound", *sound}};
  }
  if (language.is_string()) config["language"] = language;
  return config;
}

// Filters count by count: a stored day {"completed": 3, "skipped": 1.5, "note": "x"} becomes
// {"completed": 3}. A restore is stricter and refuses a whole day for one bad count, so the filter
// keeps exported days acceptable to it.
Json build_snapshot_reminder_history(const Json& reminder_store) {
  Json out = Json::object();
  if (!reminder_store.is_object()) return out;
  for (const auto& [key, value] : reminder_store.items()) {
    if (!parse_day_key(key) || !value.is_object()) continue;
    Json day = Json::object();
    for (auto name : kReminderCounts) {
      if (const Json* v = json_member(value, name); v && integer_of(*v)) day[std::string(name)] = *v;
    }
    if (!day.empty()) out[key] = std::move(day);
  }
  return out;
}

// A day's value is either a bare integer, which is the amount itself, or an object with a total
// and perhaps entries. With one day of 500 and another of {"total": 700, "entries": [a, b]} the
// result is 2 days, 2 entries and an amount of 1200. An amount of any other form adds 0.
BackupSummary build_backup_summary(const DayMap& history, std::uint64_t reminder_days, const Json& config) {
  BackupSummary s;
  s.days = history.size();
  for (const auto& [key, value] : history) {
    if (const Json* entries = json_member(value, "entries"); entries && entries->is_array()) {
      s.entries = saturating_add(s.entries, entries->size());
    }
    std::uint64_t amount = 0;
    if (auto bare = integer_of(value); bare && *bare < kBound) {
      amount = *bare;
    } else if (const Json* total = json_member(value, "total")) {
      if (auto t = integer_of(*total); t && *t < kBound) amount = *t;
    }
    s.amount = saturating_add(s.amount, amount);
  }
  s.reminder_days = reminder_days;
  if (config.is_object()) {
    // Counts as apply_snapshot_config does: each alert member is one, general and language are one
    // each. An alert with gap and weekdays plus general and language gives 4.
    if (const Json* alert = json_member(config, "alert"); alert && alert->is_object()) s.config_keys += alert->size();
    if (config.contains("general")) ++s.config_keys;
    if (config.contains("language")) ++s.config_keys;
  }
  if (!history.empty()) {
    // Keys are in byte order, which for year-month-day keys is also date order, so the ends of the
    // map are the first and last day. An empty history leaves both texts empty.
    s.first_date = history.begin()->first;
    s.last_date = history.rbegin()->first;
  }
  return s;
}

OrderedJson to_ordered_json(const BackupSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["days"] = s.days;
  out["entries"] = s.entries;
  out["amount"] = s.amount;
  out["reminderDays"] = s.reminder_days;
  out["configKeys"] = s.config_keys;
  out["firstDate"] = s.first_date;
  out["lastDate"] = s.last_date;
  return out;
}

namespace {

// Adds the length of `value` to `length` without building the whole text. {"a":1,"b":[2,3]} gives
// 2 for the braces, 4 + 1 for the first member, 1 for the comma, 4 + 5 for the second: 17. Once
// `length` passes `stop_after` the walk ends, so a larger result says only that the limit is
// passed, not by how much.
void add_page_json_length(const Json& value, std::uint64_t& length, std::uint64_t stop_after) {
  if (length > stop_after) return;
  if (value.is_object()) {
    length += 2;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      // The key is written out as JSON so that its quotes and escapes are counted; the 1 at the
      // end is the colon, and each member but the first brings a comma.
      length += (first ? 0 : 1) + Json(key).dump().size() + 1;
      first = false;
      add_page_json_length(member, length, stop_after);
      if (length > stop_after) return;
    }
  } else if (value.is_array()) {
    length += 2;
    bool first = true;
    for (const Json& element : value) {
      length += first ? 0 : 1;
      first = false;
      add_page_json_length(element, length, stop_after);
      if (length > stop_after) return;
    }
  } else if (value.is_number_float()) {
    // Floats need the page's own number text: JSON.stringify writes 1.0 as "1", while the JSON
    // library's dump writes "1.0".
    length += page_number_text(value.get<double>()).size();
  } else {
    // Texts are escaped alike on both sides; whole numbers below 2^64 have as many digits.
    length += value.dump().size();
  }
}

}  // namespace

std::uint64_t page_json_length(const Json& value, std::uint64_t stop_after) {
  std::uint64_t length = 0;
  add_page_json_length(value, length, stop_after);
  return length;
}

std::expected<OrderedJson, std::string> export_cloud_snapshot(StoreRegistry& stores, const Clock& clock,
                                                              std::optional<std::uint64_t> max_history_bytes) {
  auto guard = DRINK_HISTORY_LOCK.lock();
  if (!guard) return std::unexpected(error_of("err.store_unavailable"));
  auto history_store = open_drink_history(stores);
  if (!history_store) return std::unexpected(history_store.error());
  if (max_history_bytes) {
    // Measured in place, before snapshot() copies the history, so an oversized one is never
    // duplicated. A history of exactly the limit still passes.
    const bool too_large = (*history_store)->visit([&](const Json& all) {
      return page_json_length(all, *max_history_bytes) > *max_history_bytes;
    });
    if (too_large) return OrderedJson();
  }
  Json history = (*history_store)->snapshot();
  // `days` refers into `history`, so `history` must neither be moved from nor changed while the
  // validation and the summary read it.
  const DayMap& days = history.get_ref<const Json::object_t&>();
  if (auto valid = validate_drink_history(days); !valid) return std::unexpected(valid.error());

  auto config_store = stores.open(kConfigStoreFile);
  if (!config_store) return std::unexpected(config_store.error());
  const Json config = build_snapshot_config(store_value(*config_store, "alert"), store_value(*config_store, "general"),
                                            store_value(*config_store, "language"));

  auto reminder_store = stores.open(kReminderHistoryStoreFile, StoreOptions::manual());
  if (!reminder_store) return std::unexpected(reminder_store.error());
  const Json reminders = (*reminder_store)->visit([](const Json& all) { return build_snapshot_reminder_history(all); });

  // The summary is built from the filtered settings and reminder days, so its counts describe what
  // the snapshot carries, not what the stores hold.
  const BackupSummary summary = build_backup_summary(days, reminders.size(), config);

  // Objects of Json keep their keys in byte order, which carries over into the ordered form.
  OrderedJson out = OrderedJson::object();
  out["format"] = kCloudBackupFormat;
  out["version"] = kCloudBackupVersion;
  out["exportedAt"] = format_rfc3339(clock.local(clock.now()));
  out["drinkHistory"] = OrderedJson(history);
  out["config"] = OrderedJson(config);
  out["reminderHistory"] = OrderedJson(reminders);
  out["summary"] = to_ordered_json(summary);
  return out;
}

// Members it does not know are ignored. A missing drinkHistory gives an empty map, but one that is
// present and no object is an error, null included.
std::expected<CloudBackup, std::string> deserialize_cloud_backup(const Json& payload) {
  if (!payload.is_object()) return std::unexpected(std::string("expected struct CloudBackup"));
  CloudBackup backup;
  const Json* format = json_member(payload, "format");
  if (format == nullptr || !format->is_string()) return std::unexpected(std::string("`format`: expected a string"));
  backup.format = format->get<std::string>();
  const Json* version = json_member(payload, "version");
  const auto v = version ? integer_of(*version) : std::nullopt;
  // The version must fit 32 bits: 4294967295 is read, 4294967296 is an error, and so is 1.0, which
  // is no integer in JSON form.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string("`version`: expected u32"));
  }
  backup.version = *v;
  const Json* exported = json_member(payload, "exportedAt");
  if (exported == nullptr || !exported->is_string()) {
    return std::unexpected(std::string("`exportedAt`: expected a string"));
  }
  backup.exported_at = exported->get<std::string>();
  if (const Json* history = json_member(payload, "drinkHistory")) {
    if (!history->is_object()) return std::unexpected(std::string("`drinkHistory`: expected a map"));
    backup.drink_history = history->get<Json::object_t>();
  }
  // Taken with whatever type they have. The later steps treat a value that is no object as nothing
  // to restore and answer 0.
  if (const Json* config = json_member(payload, "config")) backup.config = *config;
  if (const Json* reminders = json_member(payload, "reminderHistory")) backup.reminder_history = *reminders;
  return backup;
}

OrderedJson to_ordered_json(const RestoreResult& r) {
  OrderedJson out = OrderedJson::object();
  out["importedDays"] = r.imported_days;
  out["skippedDays"] = r.skipped_days;
  out["importedAmount"] = r.imported_amount;
  out["reminderDays"] = r.reminder_days;
  out["configKeys"] = r.config_keys;
  out["refusedDays"] = to_ordered_json(r.refused_days);
  out["refusedReminderDays"] = to_ordered_json(r.refused_reminder_days);
  return out;
}

// Works in two passes: the first only notes the refused days, because erasing from the map while
// looping over it would break the loop. Any value that is no object is left as it is and refuses
// nothing.
std::vector<RefusedDay> screen_snapshot_reminder_days(Json& reminder_history) {
  std::vector<RefusedDay> refused;
  if (!reminder_history.is_object()) return refused;
  auto& days = reminder_history.get_ref<Json::object_t&>();
  std::set<std::string, std::less<>> left_out;
  for (const auto& [key, value] : days) {
    std::optional<std::string> reason;
    if (!parse_day_key(key)) {
      reason = format_message(tr("err.invalid_date"), {{"key", key}});
    } else if (!value.is_object() || std::any_of(kReminderCounts.begin(), kReminderCounts.end(), [&](auto name) {
                 // A missing count is fine, so a day with no counts at all stays; merging it
                 // changes nothing.
                 const Json* count = json_member(value, name);
                 return count != nullptr && !integer_of(*count);
               })) {
      reason = error_of("err.reminder_day_invalid");
    }
    if (!reason) continue;
    refused.push_back({key, std::move(*reason)});
    left_out.insert(key);
  }
  // The set holds its own copies of the keys, so the lookup does not depend on entries being
  // erased.
  if (!left_out.empty()) days.erase_if([&](const auto& day) { return left_out.contains(day.first); });
  return refused;
}

// Takes the larger value instead of the sum, so restoring the same snapshot twice adds nothing the
// second time. Local {"completed": 3, "skipped": 1} with a snapshot's {"completed": 2, "skipped":
// 4} becomes {"completed": 3, "skipped": 4}. Answers the number of days changed, not the number of
// days given.
std::expected<std::uint64_t, std::string> merge_snapshot_reminder_history(StoreRegistry& stores,
                                                                          const Json& reminder_history) {
  if (!reminder_history.is_object() || reminder_history.empty()) return 0;
  if (reminder_history.size() > kSnapshotMaxDays) return std::unexpected(error_of("err.cloud_backup_too_many_days"));
  // Every day is judged before the store is touched, so a bad day leaves nothing applied.
  for (const auto& [key, value] : reminder_history.items()) {
    if (!parse_day_key(key)) return std::unexpected(format_message(tr("err.invalid_date"), {{"key", key}}));
    if (!value.is_object()) return std::unexpected(error_of("err.reminder_day_invalid"));
    for (auto name : kReminderCounts) {
      if (const Json* count = json_member(value, name); count && !integer_of(*count)) {
        return std::unexpected(error_of("err.reminder_day_invalid"));
      }
    }
  }

  // The listener of closed reminders writes this store under the same lock.
  std::lock_guard lock(REMINDER_HISTORY_LOCK);
  auto store = stores.open(kReminderHistoryStoreFile, StoreOptions::manual());
  if (!store) return std::unexpected(store.error());
  std::vector<std::pair<std::string, std::optional<Json>>> previous;
  for (const auto& [key, value] : reminder_history.items()) {
    const std::optional<Json> local = (*store)->get(key);
    // Starts from the local day so that members outside the five counts survive the merge. A local
    // value that is no object is replaced once a count above 0 arrives.
    Json day = local && local->is_object() ? *local : Json::object();
    bool changed = false;
    for (auto name : kReminderCounts) {
      const Json* count = json_member(value, name);
      if (count == nullptr) continue;
      // Dereferenced without a test because the loop before the lock has already refused any count
      // that is no integer.
      const std::uint64_t remote = *integer_of(*count);
      const Json* own = json_member(day, name);
      // A missing or malformed local count is taken as 0, so a snapshot count of 0 is not written
      // for it.
      const std::uint64_t mine = own ? integer_of(*own).value_or(0) : 0;
      if (remote > mine) {
        day[std::string(name)] = remote;
        changed = true;
      }
    }
    if (!changed) continue;
    if (auto set = (*store)->set(key, std::move(day)); !set) {
      // Puts back the days set so far; an empty optional means the day did not exist before and is
      // removed. The day whose set failed is not in `previous`.
      for (auto& [k, v] : previous) v ? (void)(*store)->set(k, *v) : (void)(*store)->remove(k);
      return std::unexpected(set.error());
    }
    // Noted only after a successful set and with the value from before it, so the list serves both
    // as the undo record and as the count of changed days.
    previous.emplace_back(key, local);
  }
  if (previous.empty()) return 0;
  if (auto saved = (*store)->save(); !saved) {
    // Memory goes back to what the file still holds, as the listener does.
    for (auto& [k, v] : previous) v ? (void)(*store)->set(k, *v) : (void)(*store)->remove(k);
    return std::unexpected(saved.error());
  }
  return previous.size();
}

// A value that breaks its rule is skipped without an error, and the answer counts the settings
// written, including those equal to the local ones.
std::expected<std::uint64_t, std::string> apply_snapshot_config(StoreRegistry& stores, const Json& config) {
  if (!config.is_object()) return 0;
  std::lock_guard lock(REMINDER_HISTORY_LOCK);
  auto store = stores.open(kConfigStoreFile);
  if (!store) return std::unexpected(store.error());
  // Tested after the open, so a settings store that cannot be opened is reported even when the
  // snapshot has no settings.
  if (config.empty()) return 0;

  std::uint64_t count = 0;
  if (const Json* alert = json_member(config, "alert"); alert && alert->is_object()) {
    const Json local = store_value(*store, "alert");
    // Laid over the local alert, so settings the snapshot lacks or that fail their rule keep their
    // local value.
    Json out = local.is_object() ? local : Json::object();
    std::uint64_t copied = 0;
    for (auto name : {"gap", "gold", "timeStart", "timeEnd", "weekdays", "quickAmounts"}) {
      const Json* v = json_member(*alert, name);
      if (v == nullptr || !is_shared_alert_value(name, *v)) continue;
      out[name] = *v;
      ++copied;
    }
    // Without this test an alert with no acceptable value would still write an object, creating an
    // empty alert where none was stored.
    if (copied > 0) {
      if (auto set = (*store)->set("alert", std::move(out)); !set) return std::unexpected(set.error());
      count += copied;
    }
  }
  const Json* general = json_member(config, "general");
  if (const Json* sound = general ? json_member(*general, "isSound") : nullptr; sound && sound->is_boolean()) {
    const Json local = store_value(*store, "general");
    Json out = local.is_object() ? local : Json::object();
    out["isSound"] = *sound;
    if (auto set = (*store)->set("general", std::move(out)); !set) return std::unexpected(set.error());
    ++count;
  }
  if (const Json* language = json_member(config, "language"); language && is_shared_language(*language)) {
    if (auto set = (*store)->set("language", *language); !set) return std::unexpected(set.error());
    ++count;
  }
  if (count > 0) {
    if (auto saved = (*store)->save(); !saved) return std::unexpected(saved.error());
  }
  return count;
}

std::expected<RestoreResult, std::string> restore_cloud_snapshot(StoreRegistry& stores, const Clock& clock,
                                                                 const Json& payload) {
  auto backup = deserialize_cloud_backup(payload);
  if (!backup) return std::unexpected(error_of("err.not_zavo_backup"));
  if (backup->format != kCloudBackupFormat || backup->version != kCloudBackupVersion) {
    return std::unexpected(error_of("err.unsupported_backup_version"));
  }
  if (!is_rfc3339_date_time(backup->exported_at)) return std::unexpected(error_of("err.invalid_exported_at"));
  // Every limit is tested and every day judged before anything is written: a restore applies all
  // it can and names what it left out, so no day of the copy can stop it halfway.
  if (backup->drink_history.size() > kSnapshotMaxDays)
    return std::unexpected(error_of("err.cloud_backup_too_many_days"));
  if (backup->reminder_history.is_object() && backup->reminder_history.size() > kSnapshotMaxDays) {
    return std::unexpected(error_of("err.cloud_backup_too_many_days"));
  }
  RestoreResult result;
  // Shrinks the payload's map itself, so the validation, the plan and the commit below see only
  // the days that are left.
  result.refused_days = screen_incoming_days(backup->drink_history, last_storable_day_key(clock.local_now()));
  result.refused_reminder_days = screen_snapshot_reminder_days(backup->reminder_history);
  if (auto valid = validate_drink_history(backup->drink_history); !valid) return std::unexpected(valid.error());

  {
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(error_of("err.store_unavailable"));
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    // The plan reads the stored history in place and the commit adds only the new days.
    auto updating = (*store)->lock_updates();
    // Made while both the history lock and the update lock are held, so the plan matches the store
    // when adding begins. Both are handed on to add_planned_days, which needs them for its steps.
    auto plan = plan_against_store(**store, backup->drink_history);
    if (!plan) return std::unexpected(plan.error());
    // Added in steps: a drink recorded meanwhile goes in between them.
    if (auto added = add_planned_days(**store, backup->drink_history, *plan, guard, updating); !added) {
      return std::unexpected(added.error());
    }
    result.imported_days = plan->imported_days;
    result.skipped_days = plan->skipped_days;
    // Joins the days refused by the plan to those refused by the screening, so the caller gets one
    // list.
    result.refused_days = with_refused_days(std::move(result.refused_days), *plan);
    if (plan->imported_days > 0) result.imported_amount = plan->imported_amount;
  }

  auto reminders = merge_snapshot_reminder_history(stores, backup->reminder_history);
  if (!reminders) return std::unexpected(reminders.error());
  result.reminder_days = *reminders;
  auto keys = apply_snapshot_config(stores, backup->config);
  if (!keys) return std::unexpected(keys.error());
  result.config_keys = *keys;
  return result;
}

}  // namespace zavo
