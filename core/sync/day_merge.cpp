#include "core/sync/day_merge.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "core/app/localization.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

std::string error_of(std::string_view key) { return std::string(tr(key)); }

Json entry_object(const SyncEntry& entry) {
  Json out = Json::object();
  out["amount"] = entry.amount;
  out["requestId"] = entry.request_id;
  out["timestamp"] = entry.timestamp;
  out["type"] = entry.type;
  if (entry.tz_offset) out["tzOffset"] = *entry.tz_offset;
  return out;
}

// The request ids one day holds, each once (views into the day).
std::vector<std::string_view> day_request_ids(const Json& day) {
  std::vector<std::string_view> ids;
  if (!day.is_object()) return ids;
  if (const Json* entries = json_member(day, "entries"); entries && entries->is_array()) {
    for (const auto& entry : *entries) {
      if (const std::string* id = text_id(entry)) ids.emplace_back(*id);
    }
  }
  if (const Json* revoked = json_member(day, "revokedRequestIds"); revoked && revoked->is_array()) {
    for (const auto& id : *revoked) {
      if (id.is_string()) ids.emplace_back(id.get_ref<const std::string&>());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

bool holds_u64(const Json& day, std::string_view name, std::uint64_t expected) {
  const Json* member = json_member(day, name);
  return member != nullptr && json_u64(*member) == std::optional<std::uint64_t>(expected);
}

// The days of `history` holding, as an entry, one of `ids`: id to day key.
std::map<std::string_view, std::string> days_holding(const Json& history, const std::set<std::string_view>& ids) {
  std::map<std::string_view, std::string> found;
  for (const auto& [key, value] : history.items()) {
    const Json* entries = value.is_object() ? json_member(value, "entries") : nullptr;
    if (entries == nullptr || !entries->is_array()) continue;
    for (const auto& entry : *entries) {
      const std::string* id = text_id(entry);
      if (id == nullptr) continue;
      if (const auto wanted = ids.find(*id); wanted != ids.end()) found.emplace(*wanted, key);
    }
  }
  return found;
}

}  // namespace

const std::string* text_id(const Json& entry) {
  const Json* id = json_member(entry, "requestId");
  return id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

void count_day_ids(IdCounts& counts, const Json& day) {
  for (auto id : day_request_ids(day)) {
    auto it = counts.find(id);
    if (it == counts.end()) {
      counts.emplace(std::string(id), 1);
    } else {
      ++it->second;
    }
  }
}

void uncount_day_ids(IdCounts& counts, const Json& day) {
  for (auto id : day_request_ids(day)) {
    auto it = counts.find(id);
    if (it == counts.end()) continue;
    if (--it->second == 0) counts.erase(it);
  }
}

IdCounts request_ids_of(const Json& history) {
  IdCounts ids;
  ids.reserve(history.size() * 12);
  for (const auto& [key, value] : history.items()) count_day_ids(ids, value);
  return ids;
}

void apply_day_edit(Json& day, const std::vector<std::size_t>& dropped, Json& members) {
  auto& entries = day["entries"].get_ref<Json::array_t&>();
  if (!dropped.empty()) {
    std::size_t out = 0;
    auto next = dropped.begin();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (next != dropped.end() && *next == i) {
        ++next;
        continue;
      }
      if (out != i) entries[out] = std::move(entries[i]);
      ++out;
    }
    entries.resize(out);
  }
  for (auto& [name, value] : members.get_ref<Json::object_t&>()) {
    if (name == "entries") {
      for (auto& entry : value.get_ref<Json::array_t&>()) entries.push_back(std::move(entry));
    } else {
      day[name] = std::move(value);
    }
  }
}

Json edited_copy(const Json& day, const DayEdit& edit) {
  Json out = Json::object();
  const auto& stored = day.get_ref<const Json::object_t&>();
  for (const auto& [name, member] : stored) {
    if (name != "entries") out[name] = member;
  }
  Json entries = Json::array();
  const auto& old_entries = stored.at("entries").get_ref<const Json::array_t&>();
  const auto& appended = edit.members.at("entries").get_ref<const Json::array_t&>();
  entries.get_ref<Json::array_t&>().reserve(old_entries.size() - edit.dropped.size() + appended.size());
  auto next = edit.dropped.begin();
  for (std::size_t i = 0; i < old_entries.size(); ++i) {
    if (next != edit.dropped.end() && *next == i) {
      ++next;
      continue;
    }
    entries.push_back(old_entries[i]);
  }
  for (const auto& entry : appended) entries.push_back(entry);
  out["entries"] = std::move(entries);
  for (const auto& [name, member] : edit.members.get_ref<const Json::object_t&>()) {
    if (name != "entries") out[name] = member;
  }
  return out;
}

std::expected<DayMerge, std::string> merge_day(const Json* local, const SyncDay& remote, const IdIndex& index,
                                               std::uint64_t fallback_goal, const KnownDay* known) {
  DayMerge out;
  std::uint64_t legacy = 0;
  const Json* stored_entries = nullptr;  // the entries of a local day object
  if (local == nullptr) {
    // a new day
  } else if (auto bare = json_u64(*local)) {
    legacy = *bare;
  } else {
    const Json* schema = json_member(*local, "schemaVersion");
    const Json* total = json_member(*local, "total");
    const Json* entries = json_member(*local, "entries");
    if (!local->is_object() || schema == nullptr || json_u64(*schema) != std::optional<std::uint64_t>(1) ||
        total == nullptr || !json_u64(*total) || entries == nullptr || !entries->is_array()) {
      return std::unexpected(error_of("err.sync_invalid_local"));
    }
    stored_entries = entries;
    legacy = sync_legacy_total(*local);
  }
  bool changed = stored_entries == nullptr;  // a new day or a bare total becomes a day object

  // The day's undone ids, and whether the stored list is already written as the merge writes it
  // (each text once, in byte order).
  std::set<std::string_view> revoked;
  bool revoked_as_written = true;
  if (stored_entries != nullptr) {
    const Json* list = json_member(*local, "revokedRequestIds");
    if (list != nullptr && list->is_array()) {
      const std::string* previous = nullptr;
      for (const auto& id : *list) {
        if (!id.is_string()) {
          revoked_as_written = false;
          continue;
        }
        const std::string& text = id.get_ref<const std::string&>();
        if (previous != nullptr && !(*previous < text)) revoked_as_written = false;
        previous = &text;
        revoked.insert(text);
      }
    }
  }
  // The local entries kept (their indices); an entry stored under an undone id is taken out,
  // as an undo does. The ids of the kept entries are made a sorted list only when asked for:
  // looked up for a few remote ids at most, a list sorted once costs less than a hash set.
  const bool checked = known != nullptr && known->checked;
  std::vector<std::size_t> kept;
  std::vector<std::string_view> day_ids;
  bool day_ids_made = false;
  auto make_day_ids = [&] {
    day_ids.reserve(kept.size());
    for (const std::size_t i : kept) {
      if (const std::string* id = text_id((*stored_entries)[i])) day_ids.emplace_back(*id);
    }
    std::sort(day_ids.begin(), day_ids.end());
    day_ids_made = true;
  };
  if (stored_entries != nullptr) {
    const auto& stored = stored_entries->get_ref<const Json::array_t&>();
    kept.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (!checked) {
        const std::string* id = text_id(stored[i]);
        if (id != nullptr && revoked.contains(*id)) {
          changed = true;
          continue;
        }
      }
      kept.push_back(i);
    }
  }
  const std::size_t stored_count = stored_entries != nullptr ? stored_entries->size() : 0;
  auto holds = [&](std::string_view id) {
    if (!day_ids_made) make_day_ids();
    return std::binary_search(day_ids.begin(), day_ids.end(), id);
  };

  // The index holds every id of the history, this day's too: an id it lacks is held nowhere.
  for (const auto& id : remote.revoked_request_ids) {
    if (revoked.contains(id)) continue;
    if (!index.contains(id)) {
      out.new_ids.push_back(id);
    } else if (holds(id)) {
      // The other device undid a drink this day holds: out of the entries, into the undone ids.
      std::erase_if(kept, [&](std::size_t i) {
        const std::string* own = text_id((*stored_entries)[i]);
        return own != nullptr && *own == id;
      });
      const auto [from, to] = std::equal_range(day_ids.begin(), day_ids.end(), std::string_view(id));
      day_ids.erase(from, to);
    } else {
      // Held by another day (one id lives on one day only): the undo is that day's.
      out.undone_elsewhere.push_back(id);
      continue;
    }
    revoked.insert(id);
    ++out.revoked;
    changed = true;
  }
  // The batch was validated: its entry ids are unique, so an appended id needs no further note.
  std::vector<const SyncEntry*> appended;
  for (const auto& entry : remote.entries) {
    const std::string& id = entry.request_id;
    if (revoked.contains(id) || index.contains(id)) continue;  // held here or on another day
    appended.push_back(&entry);
    out.new_ids.push_back(id);
    ++out.added;
    changed = true;
  }

  legacy = std::max(legacy, remote.legacy_total);
  std::uint64_t total = legacy;
  auto add = [&](std::uint64_t amount) {
    if (amount > std::numeric_limits<std::uint64_t>::max() - total) return false;
    total += amount;
    return true;
  };
  if (checked && known->entries_sum && kept.size() == stored_count) {
    if (!add(*known->entries_sum)) return std::unexpected(error_of("err.sync_total_out_of_range"));
  } else {
    for (const std::size_t i : kept) {
      const Json* amount = json_member((*stored_entries)[i], "amount");
      if (!add(amount ? json_u64(*amount).value_or(0) : 0)) {
        return std::unexpected(error_of("err.sync_total_out_of_range"));
      }
    }
  }
  for (const SyncEntry* entry : appended) {
    if (!add(entry->amount)) return std::unexpected(error_of("err.sync_total_out_of_range"));
  }
  if (total >= kMaxDayTotalExclusive) return std::unexpected(error_of("err.sync_total_out_of_range"));

  // The goal written: the remote one, else a usable local one, else the settings' goal.
  std::uint64_t goal = remote.goal;
  if (goal == 0 && stored_entries != nullptr) {
    const Json* stored = json_member(*local, "goal");
    const auto g = stored ? json_u64(*stored) : std::nullopt;
    if (g && *g != 0 && *g < kMaxDayTotalExclusive) goal = *g;
  }
  if (goal == 0) goal = fallback_goal;

  if (!changed) {
    changed = !holds_u64(*local, "total", total) || !holds_u64(*local, "legacyTotal", legacy) ||
              !holds_u64(*local, "goal", goal) || (!revoked.empty() && !revoked_as_written);
  }
  // Unchanged, the stored day keeps every entry, its total and its legacy amount.
  out.entries_sum = total - legacy;
  if (!changed) return out;

  Json members = Json::object();
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(appended.size());
  for (const SyncEntry* entry : appended) entries.push_back(entry_object(*entry));
  members["entries"] = std::move(entries);
  members["total"] = total;
  members["legacyTotal"] = legacy;
  members["goal"] = goal;
  // The undone ids are written when the day has any, unless the stored list is already that list
  // as the merge writes it.
  const bool revoked_kept = stored_entries != nullptr && revoked_as_written && out.revoked == 0;
  if (!revoked.empty() && !revoked_kept) {
    Json list = Json::array();
    list.get_ref<Json::array_t&>().reserve(revoked.size());
    for (const auto id : revoked) list.emplace_back(std::string(id));
    members["revokedRequestIds"] = std::move(list);
  }
  members["schemaVersion"] = 1;  // what a stored day object holds already
  if (stored_entries == nullptr) {
    out.value = std::move(members);
    return out;
  }
  DayEdit edit;
  edit.dropped.reserve(stored_entries->size() - kept.size());
  auto next = kept.begin();
  for (std::size_t i = 0; i < stored_entries->size(); ++i) {
    if (next != kept.end() && *next == i) {
      ++next;
    } else {
      edit.dropped.push_back(i);
    }
  }
  edit.members = std::move(members);
  out.edit = std::move(edit);
  return out;
}

bool edit_keeps_rules(const std::string& key, const Json& day, const DayEdit& edit, bool day_checked) {
  if (!day_checked && !validate_drink_day(key, day)) return false;
  return validate_drink_day(key, edit.members).has_value();
}

std::optional<std::vector<SyncDay>> with_undos_moved(const Json& history, const std::vector<SyncDay>& days,
                                                     const std::set<std::string_view>& undone) {
  const auto holders = days_holding(history, undone);
  if (holders.empty()) return std::nullopt;
  std::vector<SyncDay> moved = days;
  std::map<std::string, std::size_t, std::less<>> index;
  for (std::size_t i = 0; i < moved.size(); ++i) index.emplace(moved[i].date_key, i);
  for (const auto& [id, key] : holders) {
    auto at = index.find(key);
    if (at == index.end()) {
      at = index.emplace(key, moved.size()).first;
      moved.push_back(SyncDay{key, {}, {}, 0, 0});
    }
    auto& revoked = moved[at->second].revoked_request_ids;
    if (std::find(revoked.begin(), revoked.end(), id) == revoked.end()) revoked.emplace_back(id);
  }
  return moved;
}

const Json& history_object(const Json& local) {
  static const Json kEmpty = Json::object();
  return local.is_object() ? local : kEmpty;
}

}  // namespace zavo
