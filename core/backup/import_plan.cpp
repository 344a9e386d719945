#include "core/backup/import_plan.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/app/localization.hpp"
#include "core/backup/history_commit.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"

namespace zavo {

PendingImportSlot PENDING_IMPORT_SLOT;

namespace {

std::unexpected<std::string> fail(std::string_view key) { return std::unexpected(std::string(tr(key))); }

// Each request id a day holds (its drinks' and its undone ones), as a view into the day.
template <class F>
void for_each_request_id(const Json& day, F&& fn) {
  if (!day.is_object()) return;
  if (const Json* entries = json_member(day, "entries"); entries != nullptr && entries->is_array()) {
    for (const Json& entry : *entries) {
      if (const Json* id = json_member(entry, "requestId"); id != nullptr && id->is_string()) {
        fn(std::string_view(id->get_ref<const std::string&>()));
      }
    }
  }
  if (const Json* revoked = json_member(day, "revokedRequestIds"); revoked != nullptr && revoked->is_array()) {
    for (const Json& id : *revoked) {
      if (id.is_string()) fn(std::string_view(id.get_ref<const std::string&>()));
    }
  }
}

}  // namespace

std::optional<std::uint64_t> history_day_total(const Json& value) {
  if (is_unsigned_below(value, kHistoryNumberBound)) return json_u64(value);
  if (const Json* total = json_member(value, "total");
      total != nullptr && is_unsigned_below(*total, kHistoryNumberBound)) {
    return json_u64(*total);
  }
  return std::nullopt;
}

std::expected<ImportPlan, std::string> plan_import_days(const DayMap& local, const DayMap& incoming,
                                                        std::optional<std::uint64_t> local_text_bytes) {
  ImportPlan plan;
  // The history's compact text as the new days grow it.
  std::uint64_t text_bytes = local_text_bytes ? *local_text_bytes : history_text_bytes(local);
  for (const auto& [key, value] : incoming) {
    if (local.contains(key)) {
      ++plan.skipped_days;
      continue;
    }
    // A new day also takes the comma before it.
    const std::uint64_t grown = text_bytes + history_member_bytes(key, value) + (text_bytes > 2 ? 1 : 0);
    if (grown > kMaxHistoryTextBytes) {
      plan.refused_days.push_back({key, std::string(tr("err.history_full"))});
      continue;
    }
    text_bytes = grown;
    plan.added.push_back(key);
    const auto total = history_day_total(value);
    if (!total) return fail("err.backup_invalid_total");
    const std::uint64_t sum = plan.imported_amount + *total;
    if (sum < plan.imported_amount || sum >= kHistoryNumberBound) return fail("err.import_total_out_of_range");
    plan.imported_amount = sum;
    ++plan.imported_days;
  }
  if (plan.added.empty()) return plan;
  // The added days' ids (unique among themselves: `incoming` was validated) against every stored
  // day's: the stored history is walked once, and only the added days' ids are held. A new day
  // that uses an id a stored day uses (a drink of it, or one undone there) is left out whole and
  // named, as a day the rules refuse is; the other days still come in.
  std::map<std::string_view, std::string_view> added_ids;  // id -> the added day holding it
  for (const auto& key : plan.added) {
    for_each_request_id(incoming.at(key), [&](std::string_view id) { added_ids.emplace(id, key); });
  }
  if (added_ids.empty()) return plan;
  std::set<std::string, std::less<>> clashing;
  for (const auto& [key, value] : local) {
    for_each_request_id(value, [&](std::string_view id) {
      if (const auto found = added_ids.find(id); found != added_ids.end()) clashing.emplace(found->second);
    });
  }
  if (clashing.empty()) return plan;
  std::vector<std::string> kept;
  plan.imported_amount = 0;
  for (auto& key : plan.added) {
    if (clashing.contains(key)) {
      plan.refused_days.push_back({key, std::string(tr("err.backup_duplicate_id"))});
      continue;
    }
    plan.imported_amount += *history_day_total(incoming.at(key));  // read above; the sum stayed below 2^53
    kept.push_back(std::move(key));
  }
  plan.added = std::move(kept);
  plan.imported_days = plan.added.size();
  std::stable_sort(plan.refused_days.begin(), plan.refused_days.end(),
                   [](const RefusedDay& a, const RefusedDay& b) { return a.key < b.key; });
  return plan;
}

std::expected<ImportPlan, std::string> plan_against_store(Store& store, const DayMap& incoming) {
  const auto text_bytes = saved_history_text_bytes(store);
  return store.visit([&](const Json& data) {
    static const DayMap kNone;
    return plan_import_days(data.is_object() ? data.get_ref<const Json::object_t&>() : kNone, incoming, text_bytes);
  });
}

std::vector<RefusedDay> with_refused_days(std::vector<RefusedDay> screened, const ImportPlan& plan) {
  screened.insert(screened.end(), plan.refused_days.begin(), plan.refused_days.end());
  std::stable_sort(screened.begin(), screened.end(),
                   [](const RefusedDay& a, const RefusedDay& b) { return a.key < b.key; });
  return screened;
}

OrderedJson to_ordered_json(const ImportPreview& p) {
  OrderedJson out = OrderedJson::object();
  out["token"] = p.token;
  out["fileName"] = p.file_name;
  out["days"] = p.days;
  out["newDays"] = p.new_days;
  out["skippedDays"] = p.skipped_days;
  out["newAmount"] = p.new_amount;
  out["detailedEntries"] = p.detailed_entries;
  out["firstDate"] = p.first_date;
  out["lastDate"] = p.last_date;
  out["refusedDays"] = to_ordered_json(p.refused_days);
  return out;
}

OrderedJson serialize_import_result(const ImportResult& r) {
  OrderedJson out = OrderedJson::object();
  out["importedDays"] = r.imported_days;
  out["skippedDays"] = r.skipped_days;
  out["importedAmount"] = r.imported_amount;
  out["alreadyImported"] = r.already_imported;
  out["refusedDays"] = to_ordered_json(r.refused_days);
  return out;
}

std::string make_import_token(const Clock& clock) {
  const std::int64_t nanos = clock.now().time_since_epoch().count();
  return std::to_string(nanos) + "-" + std::to_string(next_backup_sequence());
}

std::expected<DayMap, std::string> read_local_day_map(StoreRegistry& stores) {
  auto store = open_drink_history(stores);
  if (!store) return std::unexpected(std::move(store.error()));
  return (*store)->visit(
      [](const Json& data) { return data.is_object() ? data.get_ref<const Json::object_t&>() : DayMap{}; });
}

std::expected<ImportPreview, std::string> prepare_import_preview(StoreRegistry& stores, const Clock& clock,
                                                                 std::string file_name, std::string_view bytes) {
  auto read = read_backup_document(bytes);
  if (!read) return fail("err.not_zavo_backup");
  Backup& backup = *read;
  if (backup.format != kBackupFormat || backup.version != kBackupVersion) {
    return fail("err.unsupported_backup_version");
  }
  if (!is_rfc3339_date_time(backup.exported_at)) return fail("err.invalid_exported_at");
  if (backup.drink_history.empty()) return fail("err.backup_empty");
  std::vector<RefusedDay> refused =
      screen_incoming_days(backup.drink_history, last_storable_day_key(clock.local_now()));
  if (auto valid = validate_drink_history(backup.drink_history); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  ImportPreview preview;
  std::set<std::string, std::less<>> full;  // new days left out for the history's bound
  {
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return fail("err.store_unavailable");
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(std::move(store.error()));
    const auto updating = (*store)->lock_updates();
    auto plan = plan_against_store(**store, backup.drink_history);
    if (!plan) return std::unexpected(std::move(plan.error()));
    preview.new_days = plan->imported_days;
    preview.skipped_days = plan->skipped_days;
    preview.new_amount = plan->imported_amount;
    for (const auto& day : plan->refused_days) full.insert(day.key);
    refused = with_refused_days(std::move(refused), *plan);
  }

  preview.token = make_import_token(clock);
  preview.file_name = std::move(file_name);
  // The days kept: those left out for the bound are named, not counted.
  preview.days = backup.drink_history.size() - full.size();
  for (const auto& [key, value] : backup.drink_history) {
    if (full.contains(key)) continue;
    if (const Json* entries = json_member(value, "entries"); entries != nullptr && entries->is_array()) {
      preview.detailed_entries += entries->size();
    }
    if (preview.first_date.empty()) preview.first_date = key;
    preview.last_date = key;
  }
  preview.refused_days = std::move(refused);

  // The days past the bound are not kept for the confirmation: at the bound they may be nearly all
  // of a 16 MiB file, held until the next preview.
  if (!full.empty()) {
    DayMap kept;
    for (auto& [key, value] : backup.drink_history) {
      if (!full.contains(key)) kept.emplace(key, std::move(value));
    }
    backup.drink_history = std::move(kept);
  }
  PendingImport pending{preview.token, std::move(backup), std::nullopt, preview.refused_days};
  auto slot = PENDING_IMPORT_SLOT.mutex.lock();
  if (!slot) return fail("err.import_state_unavailable");
  PENDING_IMPORT_SLOT.pending = std::move(pending);
  return preview;
}

}  // namespace zavo
