#include "core/sync/sync_merge.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/backup_document.hpp"
#include "core/backup/history_commit.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

constexpr std::uint64_t kBound = std::uint64_t{1} << 53;  // totals, goals and legacy totals stay below

std::string error_of(std::string_view key) { return std::string(tr(key)); }

bool is_request_id(std::string_view id) {
  return !id.empty() && id.size() <= 160 &&
         std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One day of a batch against the rules of a day the local history may hold (see
// screen_sync_batch): an error leaves the day out; otherwise the entries and undone ids it cannot
// hold are taken out and the first fault among them is answered in `fault`.
std::expected<void, std::string> screen_day(SyncDay& day, std::string_view last_key,
                                            std::unordered_set<std::string>& day_keys,
                                            std::unordered_set<std::string>& entry_ids,
                                            std::optional<std::string>& fault) {
  if (!is_storable_day_key(day.date_key, last_key) || day_keys.contains(day.date_key)) {
    return std::unexpected(error_of("err.sync_invalid_day"));
  }
  day_keys.insert(day.date_key);
  if (day.legacy_total > kMaxStoredLegacyAmount || day.goal >= kBound) {
    return std::unexpected(error_of("err.sync_invalid_amount"));
  }
  if (day.entries.size() > kMaxStoredDayEntries || day.revoked_request_ids.size() > kMaxStoredDayEntries) {
    return std::unexpected(error_of("err.sync_batch_too_large"));
  }
  auto entry_fault = [&](const SyncEntry& entry) -> const char* {
    if (!is_storable_entry_amount(entry.amount)) return "err.sync_invalid_amount";
    if (!is_request_id(entry.request_id) || entry_ids.contains(entry.request_id)) return "err.sync_invalid_id";
    if (!is_rfc3339_date_time(entry.timestamp)) return "err.sync_invalid_timestamp";
    return nullptr;
  };
  std::erase_if(day.entries, [&](const SyncEntry& entry) {
    if (const char* key = entry_fault(entry)) {
      if (!fault) fault = error_of(key);
      return true;
    }
    entry_ids.insert(entry.request_id);
    return false;
  });
  std::erase_if(day.revoked_request_ids, [&](const std::string& id) {
    if (is_request_id(id)) return false;
    if (!fault) fault = error_of("err.sync_invalid_id");
    return true;
  });
  return {};
}

Json entry_object(const SyncEntry& entry) {
  Json out = Json::object();
  out["amount"] = entry.amount;
  out["requestId"] = entry.request_id;
  out["timestamp"] = entry.timestamp;
  out["type"] = entry.type;
  if (entry.tz_offset) out["tzOffset"] = *entry.tz_offset;
  return out;
}

const std::string* text_id(const Json& entry) {
  const Json* id = json_member(entry, "requestId");
  return id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// Every request id a history holds (entries and undone ids), with the number of days holding
// it, so a day that changes or goes takes exactly its own ids out. Owned texts: the index
// outlives the merge when the command keeps it for the next one.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using RequestIds = std::unordered_set<std::string, IdHash, std::equal_to<>>;
using IdCounts = std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>>;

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

// The ids a history holds and those the days merged so far brought.
struct IdIndex {
  const IdCounts& held;
  RequestIds added;
  bool contains(std::string_view id) const { return held.contains(id) || added.contains(id); }
};

// The change of a stored day object the merge makes: some entries out, some appended, and new
// values of a few members. Made in place (in a copy, or in the store once the file is written),
// so a day of many drinks that gains one is neither copied nor freed.
struct DayEdit {
  std::vector<std::size_t> dropped;  // indices of the stored entries taken out, ascending
  // The members written: "entries" (the entries appended), "goal", "legacyTotal",
  // "schemaVersion", "total" and, when its undone ids change, "revokedRequestIds". On their own
  // they make a day object of the appended entries alone, which the rules can judge.
  Json members;
};

// Makes `edit` in `day` (the stored day object it was planned on), moving from `members`.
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

// The day's value after `edit`, in a copy.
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

// One day merged, before it is accepted.
struct DayMerge {
  // The day's new value when the day is new or was a bare total; for a stored day object, the
  // edit that makes its new value. Neither when the merge leaves the day as it is.
  std::optional<Json> value;
  std::optional<DayEdit> edit;
  std::uint64_t added = 0;
  std::uint64_t revoked = 0;
  std::vector<std::string_view> new_ids;  // ids this day now holds that the history did not (views into the batch)
  // Remote undos of ids another local day holds (views into the batch): that day's to make.
  std::vector<std::string_view> undone_elsewhere;
  // The sum of the entry amounts of the day's value after the merge (its total less its legacy
  // amount).
  std::uint64_t entries_sum = 0;
};

// What is known of a stored day object from an earlier merge, while it has not changed since.
struct KnownDay {
  // It passed the drink-history rules: so no entry is stored under one of its undone ids.
  bool checked = false;
  // The sum of its entry amounts.
  std::optional<std::uint64_t> entries_sum;
};

bool holds_u64(const Json& day, std::string_view name, std::uint64_t expected) {
  const Json* member = json_member(day, name);
  return member != nullptr && json_u64(*member) == std::optional<std::uint64_t>(expected);
}

// The merge works on views into the local day and the batch (both outlive it) and plans a change
// only when the day changes: a day sent again as it is costs no copy. What `known` tells of the
// stored day spares walking its entries: a day sent again with a drink or two more touches none
// of its stored entries.
std::expected<DayMerge, std::string> merge_day(const Json* local, const SyncDay& remote, const IdIndex& index,
                                               std::uint64_t fallback_goal, const KnownDay* known = nullptr) {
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
  if (total >= kBound) return std::unexpected(error_of("err.sync_total_out_of_range"));

  // The goal written: the remote one, else a usable local one, else the settings' goal.
  std::uint64_t goal = remote.goal;
  if (goal == 0 && stored_entries != nullptr) {
    const Json* stored = json_member(*local, "goal");
    const auto g = stored ? json_u64(*stored) : std::nullopt;
    if (g && *g != 0 && *g < kBound) goal = *g;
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

}  // namespace

OrderedJson to_ordered_json(const SyncMergeResult& result) {
  OrderedJson out = OrderedJson::object();
  out["changedDays"] = result.changed_days;
  out["addedEntries"] = result.added_entries;
  out["revokedEntries"] = result.revoked_entries;
  out["rejectedDays"] = result.rejected_days;
  return out;
}

std::expected<void, std::string> validate_sync_batch(const std::vector<SyncDay>& days) {
  if (days.size() > kSyncMaxBatchDays) return std::unexpected(error_of("err.sync_batch_too_large"));
  return {};
}

std::vector<RejectedDay> screen_sync_batch(std::vector<SyncDay>& days, std::string_view last_key) {
  std::vector<RejectedDay> named;
  std::unordered_set<std::string> day_keys;
  std::unordered_set<std::string> entry_ids;
  std::erase_if(days, [&](SyncDay& day) {
    std::optional<std::string> fault;
    auto ok = screen_day(day, last_key, day_keys, entry_ids, fault);
    if (!ok) {
      named.push_back({day.date_key, std::move(ok.error())});
      return true;
    }
    if (fault) named.push_back({day.date_key, std::move(*fault)});
    return false;
  });
  return named;
}

namespace {

// The member `"key":value` of a history's compact text.
void append_member(std::string& out, const std::string& key, const Json& value) {
  append_compact_text(out, key);
  out.push_back(':');
  append_compact_json(out, value);
}

// The member `"key":value` of a stored day object after `edit`: what append_member writes for
// edited_copy(day, edit), written from the day and the edit without making the new value.
// `old_text` is the day's member as append_member wrote it (empty when not known): when the
// entries come first in the day and none is taken out, the text of the entries is kept as it is
// (found from its known start and the known text of the members after it).
void append_edited_member(std::string& out, const std::string& key, const Json& day, const DayEdit& edit,
                          std::string_view old_text) {
  const auto& stored = day.get_ref<const Json::object_t&>();
  const auto& members = edit.members.get_ref<const Json::object_t&>();
  auto old = stored.begin();
  auto now = members.begin();
  bool first = true;
  const std::size_t start = out.size();
  out.reserve(start + old_text.size() + 512);
  append_compact_text(out, key);
  out += ":{";
  if (edit.dropped.empty() && old != stored.end() && old->first == "entries" && now != members.end() &&
      now->first == "entries" && old->second.is_array()) {
    out += "\"entries\":[";
    const std::size_t head = out.size() - start;
    std::string rest = "]";
    for (auto member = std::next(old); member != stored.end(); ++member) {
      rest.push_back(',');
      append_compact_text(rest, member->first);
      rest.push_back(':');
      append_compact_json(rest, member->second);
    }
    rest.push_back('}');
    if (old_text.size() >= head + rest.size() && old_text.starts_with(std::string_view(out).substr(start)) &&
        old_text.ends_with(rest)) {
      const std::size_t end = old_text.size() - rest.size();  // the entries' closing bracket
      out.append(old_text.substr(head, end - head));
      bool empty = end == head;
      for (const auto& value : now->second.get_ref<const Json::array_t&>()) {
        if (!empty) out.push_back(',');
        empty = false;
        append_compact_json(out, value);
      }
      out.push_back(']');
      first = false;
      ++old;
      ++now;
    } else {
      out.resize(out.size() - std::string_view("\"entries\":[").size());
    }
  }
  auto name = [&](const std::string& text) {
    if (!first) out.push_back(',');
    first = false;
    append_compact_text(out, text);
    out.push_back(':');
  };
  // Both objects' members are in byte order of their names: one walk over them together.
  while (old != stored.end() || now != members.end()) {
    if (now == members.end() || (old != stored.end() && old->first < now->first)) {
      name(old->first);
      append_compact_json(out, old->second);
      ++old;
      continue;
    }
    const bool replaces = old != stored.end() && old->first == now->first;
    name(now->first);
    if (now->first == "entries" && replaces) {
      out.push_back('[');
      bool first_entry = true;
      auto entry = [&](const Json& value) {
        if (!first_entry) out.push_back(',');
        first_entry = false;
        append_compact_json(out, value);
      };
      const auto& old_entries = old->second.get_ref<const Json::array_t&>();
      auto dropped = edit.dropped.begin();
      for (std::size_t i = 0; i < old_entries.size(); ++i) {
        if (dropped != edit.dropped.end() && *dropped == i) {
          ++dropped;
          continue;
        }
        entry(old_entries[i]);
      }
      for (const auto& value : now->second.get_ref<const Json::array_t&>()) entry(value);
      out.push_back(']');
    } else {
      append_compact_json(out, now->second);
    }
    if (replaces) ++old;
    ++now;
  }
  out.push_back('}');
}

// Whether the day after `edit` passes the drink-history rules, judged without making it. The
// merge appends entries and undoes ids that the day holds nowhere else, takes an undone entry
// out, and makes the total the legacy amount plus every entry: so the edited day passes when the
// stored day does (`day_checked`: it did already) and its new members (the appended entries, the
// undone ids, the total and the goal) do on their own.
bool edit_keeps_rules(const std::string& key, const Json& day, const DayEdit& edit, bool day_checked) {
  if (!day_checked && !validate_drink_day(key, day)) return false;
  return validate_drink_day(key, edit.members).has_value();
}

// The compact text of the history, where each day lies in it, and every request id it holds
// (with the number of days holding it): the next merge checks the file against this text, copies
// the unchanged days from it and looks ids up in the index, instead of walking and writing the
// whole history again. It describes the store's object at `generation`. A change of the object by
// anyone (a recording, a page, an import) is caught up day by day from the store's list of keys
// changed since that count: the day's text is written anew and its old ids (read back from its
// old text) leave the index as its new ones join. When the store cannot list them (a clear, a
// reload, another store instance), the mirror is built afresh from the whole object. The file is
// never trusted: its bytes are compared with the text, or with the store's own save text, every
// time. Guarded by DRINK_HISTORY_LOCK.
struct HistoryMirror {
  struct Day {
    std::string key;
    std::size_t begin = 0;  // the member `"key":value` in text
    std::size_t size = 0;
    // What a merge found of the day as the text holds it (a day it wrote or judged); nothing
    // for a day written by anyone else.
    KnownDay known;
  };
  std::weak_ptr<const Store> store;
  std::filesystem::path path;
  std::uint64_t generation = 0;
  bool valid = false;
  std::string text;
  std::vector<Day> days;  // in key order
  IdCounts ids;
};
HistoryMirror g_mirror;
// Guards g_mirror. A merge holds it throughout, taking it before DRINK_HISTORY_LOCK: the kept
// text is first built without that lock (see build_mirror_in_slices).
std::mutex g_mirror_mutex;

// The mirrored day of `key`, if any.
HistoryMirror::Day* mirrored_day(HistoryMirror& mirror, std::string_view key) {
  const auto day = std::lower_bound(mirror.days.begin(), mirror.days.end(), key,
                                    [](const HistoryMirror::Day& d, std::string_view k) { return d.key < k; });
  return day == mirror.days.end() || day->key != key ? nullptr : &*day;
}

// What the command takes from the day merge besides its outcome, made while each merged day is
// fresh in the cache.
struct ForStore {
  // The ids the merged days hold that the history did not: a merged day keeps every id it held
  // (an undone entry's id moves to its undone ids), so these are all its ids change by.
  RequestIds gained;
  std::vector<Store::CheckedValue> values;  // each changed day's new value, in place of `merged`
  std::vector<Store::CheckedEdit> edits;    // or the edit that makes it
  struct Text {
    std::string text;               // the compact member `"key":value`
    std::uint64_t entries_sum = 0;  // the day passed the rules; this is the sum of its entries
    std::uint64_t added = 0;        // the day's part of the counts
    std::uint64_t revoked = 0;
  };
  std::map<std::string, Text, std::less<>> texts;  // and its text
  // The mirror of the history merged into, at its change count: the days' texts, and which of
  // them passed the rules already. A day the merge judges and leaves as it is is marked there.
  HistoryMirror* mirror = nullptr;
};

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

// The batch with each remote undo in `undone` (ids some other local day holds) moved to the day
// that holds the entry: added to that day's record of the batch, or to a record of its own that
// brings nothing else. Nothing when no local day holds one of them as an entry.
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

// The day merge of a validated batch over `history` (a JSON object) with `held` counting every
// request id it holds (left as it is). Only `merged` of the outcome is filled, or `for_store`
// when given; a day the store would refuse is rejected there. A remote undo of a drink another
// local day holds is moved to that day (`move_undos`, once).
MergeOutcome merge_with_ids(const Json& history, const std::vector<SyncDay>& days, std::uint64_t fallback_goal,
                            const IdCounts& held, ForStore* for_store = nullptr, bool move_undos = true) {
  MergeOutcome outcome;
  IdIndex ids{held, {}};
  std::set<std::string_view> undone_elsewhere;
  for (const auto& remote : days) {
    // The batch holds each day once, so the local value is the one to start from.
    const auto found = history.find(remote.date_key);
    const Json* current = found == history.end() ? nullptr : &*found;
    HistoryMirror::Day* mirrored = current != nullptr && for_store != nullptr && for_store->mirror != nullptr
                                       ? mirrored_day(*for_store->mirror, remote.date_key)
                                       : nullptr;
    const bool stored_checked = mirrored != nullptr && mirrored->known.checked;
    auto merged = merge_day(current, remote, ids, fallback_goal, mirrored != nullptr ? &mirrored->known : nullptr);
    if (merged) undone_elsewhere.insert(merged->undone_elsewhere.begin(), merged->undone_elsewhere.end());
    if (merged && merged->edit && !edit_keeps_rules(remote.date_key, *current, *merged->edit, stored_checked)) {
      // Judged on the whole new value below, as a new day is.
      merged->value = edited_copy(*current, *merged->edit);
      merged->edit.reset();
    }
    if (merged && !merged->edit) {
      // The day must pass the one rule set on its own (also when it stays as it is); the id set
      // keeps ids apart across days.
      if (merged->value || !stored_checked) {
        const Json& value = merged->value ? *merged->value : *current;
        if (auto valid = validate_drink_day(remote.date_key, value); !valid) {
          merged = std::unexpected(valid.error());
        } else if (!merged->value && mirrored != nullptr) {
          mirrored->known = KnownDay{true, merged->entries_sum};
        }
      }
    }
    std::optional<Store::CheckedValue> checked;
    std::optional<Store::CheckedEdit> checked_edit;
    std::string text;
    if (merged && for_store != nullptr) {
      if (merged->value) {
        auto value = Store::check_value(remote.date_key, std::move(*merged->value));
        if (value) {
          append_member(text, remote.date_key, value->value());
          checked = std::move(*value);
        } else {
          merged = std::unexpected(std::move(value.error()));
        }
      } else if (merged->edit) {
        std::string_view old_text;
        if (mirrored != nullptr)
          old_text = std::string_view(for_store->mirror->text).substr(mirrored->begin, mirrored->size);
        append_edited_member(text, remote.date_key, *current, *merged->edit, old_text);
        auto edit = Store::check_edit(
            remote.date_key, std::move(merged->edit->members),
            [dropped = std::move(merged->edit->dropped)](Json& stored, Json& pieces) {
              apply_day_edit(stored, dropped, pieces);
            },
            current);
        if (edit) {
          checked_edit = std::move(*edit);
        } else {
          merged = std::unexpected(std::move(edit.error()));
        }
      }
    }
    if (!merged) {
      ++outcome.counts.rejected_days;
      outcome.rejected.push_back({remote.date_key, merged.error()});
      continue;
    }
    for (auto id : merged->new_ids) ids.added.emplace(id);
    if (checked || checked_edit) {
      for_store->texts[remote.date_key] =
          ForStore::Text{std::move(text), merged->entries_sum, merged->added, merged->revoked};
      if (checked) for_store->values.push_back(std::move(*checked));
      if (checked_edit) for_store->edits.push_back(std::move(*checked_edit));
    } else if (merged->value) {
      outcome.merged.insert_or_assign(remote.date_key, std::move(*merged->value));
    } else if (merged->edit) {
      outcome.merged.insert_or_assign(remote.date_key, edited_copy(*current, *merged->edit));
    }
    ++outcome.counts.changed_days;
    outcome.counts.added_entries += merged->added;
    outcome.counts.revoked_entries += merged->revoked;
    outcome.covered.push_back(remote.date_key);
  }
  if (move_undos && !undone_elsewhere.empty()) {
    // Rare (a drink undone on the other device after a change of time zone put it on another
    // day there): merged again with those undos on the days that hold the drinks.
    if (auto moved = with_undos_moved(history, days, undone_elsewhere)) {
      if (for_store != nullptr) {
        HistoryMirror* mirror = for_store->mirror;
        *for_store = ForStore{};
        for_store->mirror = mirror;
      }
      return merge_with_ids(history, *moved, fallback_goal, held, for_store, false);
    }
  }
  if (for_store != nullptr) for_store->gained = std::move(ids.added);
  return outcome;
}

// The days named by the batch's reader, its screening and the merge, each once with its first
// reason.
std::vector<RejectedDay> named_once(std::vector<RejectedDay> screened, std::vector<RejectedDay> merged) {
  std::vector<RejectedDay> out;
  std::set<std::string> seen;
  for (auto* list : {&screened, &merged}) {
    for (auto& day : *list) {
      if (seen.insert(day.key).second) out.push_back(std::move(day));
    }
  }
  return out;
}

// The command's answer: the counts, with "rejectedDays" the number of days named, then the named
// days with their reasons and the days covered.
OrderedJson merge_answer(SyncMergeResult counts, const std::vector<RejectedDay>& named,
                         const std::vector<std::string>& covered) {
  counts.rejected_days = named.size();
  OrderedJson out = to_ordered_json(counts);
  out["refusedDays"] = to_ordered_json(named);
  out["coveredDays"] = covered;
  return out;
}

const Json& history_object(const Json& local) {
  static const Json kEmpty = Json::object();
  return local.is_object() ? local : kEmpty;
}

}  // namespace

std::expected<MergeOutcome, std::string> merge_remote_days(const Json& local, std::vector<SyncDay> days,
                                                           std::uint64_t fallback_goal, std::string_view last_key) {
  if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
  const std::size_t sent = days.size();
  std::vector<RejectedDay> screened = screen_sync_batch(days, last_key);
  const Json& history = history_object(local);
  const IdCounts ids = days.empty() ? IdCounts() : request_ids_of(history);
  MergeOutcome outcome = merge_with_ids(history, days, fallback_goal, ids);
  outcome.counts.rejected_days += sent - days.size();
  outcome.rejected = named_once(std::move(screened), std::move(outcome.rejected));
  outcome.history = history;
  for (const auto& [key, value] : outcome.merged) outcome.history[key] = value;
  return outcome;
}

namespace {

// The mirror of `history` (the store's object at `generation`).
void build_mirror(HistoryMirror& mirror, const std::shared_ptr<Store>& store, const std::filesystem::path& path,
                  const Json& history, std::uint64_t generation) {
  mirror.valid = false;
  mirror.text.clear();
  mirror.days.clear();
  mirror.ids = request_ids_of(history);
  mirror.text.push_back('{');
  for (const auto& [key, value] : history.items()) {
    if (mirror.text.size() > 1) mirror.text.push_back(',');
    const std::size_t begin = mirror.text.size();
    append_member(mirror.text, key, value);
    mirror.days.push_back({key, begin, mirror.text.size() - begin});
  }
  mirror.text.push_back('}');
  mirror.store = store;
  mirror.path = path;
  mirror.generation = generation;
  mirror.valid = true;
}

// The days one step of build_mirror_in_slices writes under the store's lock.
constexpr std::size_t kMirrorSliceDays = 256;

// Builds the mirror of the store's history a slice of days at a time, each slice under the
// store's lock alone, so that neither the store's other users nor the history's writers (a drink
// recorded meanwhile) wait for the text of a long history. The mirror's change count is the
// one the first slice was read at: the days changed after it (a slice already written or not)
// are caught up from there by the merge, as after any other write. Leaves the mirror unusable
// when the JSON writer fails; the merge then builds it under its locks as before.
void build_mirror_in_slices(HistoryMirror& mirror, const std::shared_ptr<Store>& store,
                            const std::filesystem::path& path) {
  mirror.valid = false;
  mirror.text.clear();
  mirror.days.clear();
  mirror.ids.clear();
  mirror.text.push_back('{');
  std::optional<std::string> after;  // the last day written
  std::optional<std::uint64_t> first_generation;
  try {
    for (bool done = false; !done;) {
      done = store->visit_versioned([&](const Json& cache, std::uint64_t generation) {
        if (!first_generation) first_generation = generation;
        const auto& days = history_object(cache).get_ref<const Json::object_t&>();
        auto day = after ? days.upper_bound(*after) : days.begin();
        for (std::size_t n = 0; day != days.end() && n < kMirrorSliceDays; ++day, ++n) {
          count_day_ids(mirror.ids, day->second);
          if (mirror.text.size() > 1) mirror.text.push_back(',');
          const std::size_t begin = mirror.text.size();
          append_member(mirror.text, day->first, day->second);
          mirror.days.push_back({day->first, begin, mirror.text.size() - begin});
          after = day->first;
        }
        return day == days.end();
      });
      // A pause between slices, so that a writer waiting for the store's lock takes it now
      // rather than after the whole build (the lock does not hand itself over).
      if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (const std::exception&) {
    return;
  }
  mirror.text.push_back('}');
  mirror.store = store;
  mirror.path = path;
  mirror.generation = *first_generation;
  mirror.valid = true;
}

// New member texts (`"key":value`) of days over the mirrored ones, in byte order of their keys;
// a null text takes the day out.
struct DayOverride {
  const std::string* text = nullptr;
  KnownDay known;
};
using DayOverrides = std::map<std::string_view, DayOverride>;

// Puts `overrides` into the mirrored text in place: the days before the first of them keep
// their text and place, the rest of the text is written anew (compact, keys in byte order). A
// batch of recent days rewrites only the end of the text. The new end is written after the old
// text (its kept days are copied from there) and then moved down over the old end, so the text's
// own room serves and no second buffer is taken each time. Leaves the mirror's validity to the
// caller.
void splice_days(HistoryMirror& mirror, const DayOverrides& overrides) {
  if (overrides.empty()) return;
  auto& days = mirror.days;
  const auto first =
      std::lower_bound(days.begin(), days.end(), overrides.begin()->first,
                       [](const HistoryMirror::Day& day, std::string_view key) { return day.key < key; });
  const auto index = static_cast<std::size_t>(first - days.begin());
  // The text kept: up to the end of the last day before the first override.
  const std::size_t keep = index == 0 ? 1 : days[index - 1].begin + days[index - 1].size;
  std::string& text = mirror.text;
  const std::size_t base = text.size();  // the new end starts here until it is moved down
  text.reserve(base + (base - keep) + (base - keep) / 8 + 4096);
  std::vector<HistoryMirror::Day> tail_days;
  tail_days.reserve(days.size() - index + overrides.size());
  auto start = [&] {
    if (keep + (text.size() - base) > 1) text.push_back(',');
    return keep + (text.size() - base);
  };
  auto put = [&](std::string_view key, const DayOverride& day) {
    if (day.text == nullptr) return;
    const std::size_t begin = start();
    text += *day.text;
    tail_days.push_back({std::string(key), begin, day.text->size(), day.known});
  };
  // Both lists are in byte order of their keys: one pass over them together.
  auto next = overrides.begin();
  for (auto day = first; day != days.end(); ++day) {
    while (next != overrides.end() && next->first < day->key) {
      put(next->first, next->second);
      ++next;
    }
    if (next != overrides.end() && next->first == day->key) {
      put(next->first, next->second);
      ++next;
    } else {
      const std::size_t begin = start();
      text.append(text, day->begin, day->size);  // from the old end, still in place
      tail_days.push_back({std::move(day->key), begin, day->size, day->known});
    }
  }
  for (; next != overrides.end(); ++next) put(next->first, next->second);
  text.push_back('}');
  text.erase(keep, base - keep);
  days.resize(index);
  std::move(tail_days.begin(), tail_days.end(), std::back_inserter(days));
}

// The value of a mirrored day, read back from its text.
Json mirrored_value(const HistoryMirror& mirror, const HistoryMirror::Day& day) {
  std::string member;
  member.reserve(day.size + 2);
  member.push_back('{');
  member.append(mirror.text, day.begin, day.size);
  member.push_back('}');
  auto parsed = parse_json(member);
  if (!parsed || !parsed->is_object() || parsed->size() != 1) {
    throw std::runtime_error("the kept history text is damaged");
  }
  return std::move(parsed->begin().value());
}

// Brings the mirror from its change count to `generation`, the days `changed` being the only
// ones that differ (their values in `history` now, or gone).
void catch_up_mirror(HistoryMirror& mirror, const Json& history, const std::vector<std::string>& changed,
                     std::uint64_t generation) {
  mirror.valid = false;
  DayOverrides overrides;
  std::vector<std::string> texts;
  texts.reserve(changed.size());  // `overrides` points into it
  for (const auto& key : changed) {
    const auto was = std::lower_bound(mirror.days.begin(), mirror.days.end(), key,
                                      [](const HistoryMirror::Day& day, const std::string& k) { return day.key < k; });
    if (was != mirror.days.end() && was->key == key) uncount_day_ids(mirror.ids, mirrored_value(mirror, *was));
    const auto now = history.find(key);
    const Json* value = now == history.end() ? nullptr : &*now;
    if (value == nullptr) {
      overrides.emplace(key, DayOverride{});
      continue;
    }
    count_day_ids(mirror.ids, *value);
    append_member(texts.emplace_back(), key, *value);
    overrides.emplace(key, DayOverride{&texts.back(), {}});
  }
  splice_days(mirror, overrides);
  mirror.generation = generation;
  mirror.valid = true;
}

// Whether the file holds exactly `text`, compared piece by piece as it is read (no copy of a
// large file). Any failure to read answers false: the caller then reads the file in full.
bool file_equals(const std::filesystem::path& path, std::string_view text) {
  FileMatcher file(path);
  return file.size() == std::optional<std::uint64_t>(text.size()) && file.take(text) && file.at_end();
}

// Whether the file's bytes hold exactly the history `cache` (mirrored in `mirror`). Byte-equal to
// the mirror's compact text holds it; anything else is parsed and compared.
std::expected<void, std::string> check_file_holds(const std::expected<std::optional<std::string>, std::string>& read,
                                                  const Json& cache, const HistoryMirror& mirror) {
  if (!read) return std::unexpected(read.error());
  const std::optional<std::string>& bytes = *read;
  if (!bytes) {
    if (!cache.empty()) return std::unexpected(error_of("err.local_changed"));
    return {};
  }
  if (*bytes == mirror.text) return {};
  auto parsed = parse_json(*bytes);
  if (!parsed || !parsed->is_object()) return std::unexpected(error_of("err.local_parse_failed"));
  if (!same_json_value(*parsed, cache)) return std::unexpected(error_of("err.local_changed"));
  return {};
}

}  // namespace

namespace {

// What one step of the merge answers: its counts, the days it named (each once) and the days it
// covered, in batch order.
struct StepAnswer {
  SyncMergeResult counts;
  std::vector<RejectedDay> named;
  std::vector<std::string> covered;
};

// One step of the command: the days merged and written under the history's lock in one go.
std::expected<StepAnswer, std::string> merge_step(StoreRegistry& stores, std::string_view last_key,
                                                  std::vector<SyncDay> days, std::vector<RejectedDay> refused) {
  try {
    std::lock_guard mirror_lock(g_mirror_mutex);
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    if (!days.empty() && !(g_mirror.valid && g_mirror.store.lock() == *store && g_mirror.path == (*store)->path())) {
      build_mirror_in_slices(g_mirror, *store, (*store)->path());
    }
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(error_of("err.store_unavailable"));
    // No reload swaps the store's object between the merge and the sets of its days, and no
    // save of the store writes the file from reading the object until the merged days are set.
    const auto updating = (*store)->lock_updates();
    const auto saves = (*store)->lock_saves();
    const std::uint64_t fallback_goal = read_daily_goal(stores);
    const std::filesystem::path path = (*store)->path();
    if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
    for (auto& day : screen_sync_batch(days, last_key)) refused.push_back(std::move(day));
    if (days.empty()) {
      for (const auto& day : refused) log_err("[sync] day " + day.key + " was not merged: " + day.reason);
      return StepAnswer{SyncMergeResult{}, named_once(std::move(refused), {}), {}};
    }

    // The file is looked at before the store's lock is taken below; judged only when a day is
    // merged. Byte for byte the kept text of a change count, or the text the store's own save
    // writes for its object at a change count (asked here, as the store takes its own lock for
    // it; both compared as the file is read): nothing more to read. Otherwise its bytes.
    HistoryMirror& mirror = g_mirror;
    const bool same_store = mirror.valid && mirror.store.lock() == *store && mirror.path == path;
    std::optional<std::uint64_t> file_is_text_of;
    if (same_store && file_equals(path, mirror.text)) {
      file_is_text_of = mirror.generation;
    }
    std::expected<std::optional<std::string>, std::string> bytes = std::optional<std::string>();
    std::optional<std::uint64_t> saved_as;
    if (!file_is_text_of) {
      saved_as = (*store)->generation_if_file_saved();
      if (!saved_as) bytes = read_history_file(path);
    }

    // The merge, the check of the file and the new file's text read the store's object in place
    // (no copy of the whole history); only the merged days are new values. The mirror is first
    // brought to the object's change count; the merge leaves its id index as it is (the merged
    // days' ids change it only once the days are set). The new file's text is the mirror's,
    // the merged days put in: from then on the mirror counts as unusable until the days are set.
    struct Prepared {
      MergeOutcome outcome;
      std::uint64_t generation = 0;
      ForStore for_store;
    };
    const std::uint64_t since = same_store ? mirror.generation : 0;
    using Changed = std::optional<std::vector<std::string>>;
    using Answer = std::expected<Prepared, std::string>;
    auto prepared = (*store)->visit_changes_since(
        since, [&](const Json& cache, std::uint64_t generation, const Changed& changed) -> Answer {
          const Json& history = history_object(cache);
          try {
            if (!same_store || !changed) {
              build_mirror(mirror, *store, path, history, generation);
            } else if (mirror.generation != generation) {
              catch_up_mirror(mirror, history, *changed, generation);
            }
          } catch (const std::exception& e) {
            mirror.valid = false;
            return std::unexpected(std::string(e.what()));  // the JSON writer's own text
          }
          Prepared out;
          out.for_store.mirror = &mirror;
          try {
            out.outcome = merge_with_ids(history, days, fallback_goal, mirror.ids, &out.for_store);
          } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));  // the JSON writer's own text
          }
          out.generation = generation;
          if (out.outcome.counts.changed_days == 0) return out;
          if (file_is_text_of != generation && saved_as != generation) {
            // The kept text or the store's save of another change count: the object changed since;
            // read the file in full.
            if (file_is_text_of || saved_as) bytes = read_history_file(path);
            if (auto holds = check_file_holds(bytes, history, mirror); !holds) return std::unexpected(holds.error());
          }
          mirror.valid = false;
          try {
            DayOverrides overrides;
            for (const auto& [key, day] : out.for_store.texts)
              overrides.emplace(key, DayOverride{&day.text, KnownDay{true, day.entries_sum}});
            splice_days(mirror, overrides);
          } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
          }
          return out;
        });
    if (!prepared) return std::unexpected(prepared.error());
    auto& outcome = prepared->outcome;
    for (const auto& day : refused) log_err("[sync] day " + day.key + " was not merged: " + day.reason);
    for (const auto& day : outcome.rejected) {
      log_err("[sync] day " + day.key + " was not merged: " + day.reason);
    }
    if (outcome.counts.changed_days == 0) {
      return StepAnswer{outcome.counts, named_once(std::move(refused), std::move(outcome.rejected)), outcome.covered};
    }

    // The other days are unchanged, so setting the merged ones brings the cache in line with the
    // file: unique temporary file, flushed, renamed over the history, folder flushed; no size
    // bound. With nothing else changed since the merge read the object, the store takes the file
    // as its own save of the result.
    const std::size_t merged_days = prepared->for_store.values.size() + prepared->for_store.edits.size();
    auto set = (*store)->set_with_file(
        saves, prepared->generation, std::move(prepared->for_store.values),
        [&] { return write_file_atomically(path, mirror.text); }, std::move(prepared->for_store.edits));
    if (!set) return std::unexpected(set.error());  // nothing set; the mirror is built afresh next time
    // A day changed by someone else while the file was written keeps that newer value (the store
    // then saves it itself): it was not merged after all.
    for (const auto& key : *set) {
      const auto& day = prepared->for_store.texts.at(key);
      --outcome.counts.changed_days;
      outcome.counts.added_entries -= day.added;
      outcome.counts.revoked_entries -= day.revoked;
      ++outcome.counts.rejected_days;
      log_err("[sync] day " + key + " was not merged: it changed while the merged history was written");
      outcome.rejected.push_back({key, error_of("err.local_changed")});
      std::erase(outcome.covered, key);
    }
    // The merged days' ids join the index. The mirror now describes the object, unless something
    // else changed it since the merge read it: then it is built afresh by the next merge.
    for (const auto& id : prepared->for_store.gained) ++mirror.ids[id];
    if ((*store)->generation() == prepared->generation + merged_days) {
      mirror.generation = prepared->generation + merged_days;
      mirror.valid = true;
    }
    return StepAnswer{outcome.counts, named_once(std::move(refused), std::move(outcome.rejected)), outcome.covered};
  } catch (const std::exception& e) {
    // The lock is released by now; the mirror was left unusable before anything could throw.
    log_err(std::string("[sync] merge failed: ") + e.what());
  } catch (...) {
    log_err("[sync] merge failed");
  }
  return std::unexpected(error_of("err.sync_internal"));
}

// Between two steps: a drink, an undo or another writer waiting for the history's lock takes it
// before the next step does (up to a second in all, so a stream of writers cannot hold the merge
// up for good).
void let_waiting_writers_go_first() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (DRINK_HISTORY_LOCK.waiting() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The batch's days in steps of at most kSyncMergeStepEntries drinks (a day is never split: a
// larger one goes alone), in batch order.
std::vector<std::vector<SyncDay>> merge_steps(std::vector<SyncDay> days) {
  std::vector<std::vector<SyncDay>> steps;
  std::size_t weight = 0;
  for (auto& day : days) {
    const std::size_t size = std::max<std::size_t>(day.entries.size() + day.revoked_request_ids.size(), 1);
    if (steps.empty() || weight + size > kSyncMergeStepEntries) {
      steps.emplace_back();
      weight = 0;
    }
    weight += size;
    steps.back().push_back(std::move(day));
  }
  return steps;
}

}  // namespace

std::expected<OrderedJson, std::string> sync_merge_remote_days(StoreRegistry& stores, std::string_view last_key,
                                                               std::vector<SyncDay> days,
                                                               std::vector<RejectedDay> refused) {
  // The batch is judged as a whole (its size, repeated days and ids), then merged and written in
  // steps, the history's lock left between them: a drink recorded meanwhile waits for one step at
  // most, never for a batch of hundreds of full days. Each step's days are on disk before the
  // next starts; a failing step answers its error, the steps before it stay merged (a batch sent
  // again merges to the same history).
  if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
  for (auto& day : screen_sync_batch(days, last_key)) refused.push_back(std::move(day));
  auto steps = merge_steps(std::move(days));
  if (steps.empty()) steps.emplace_back();
  StepAnswer total;
  std::vector<RejectedDay> named;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) let_waiting_writers_go_first();
    auto step =
        merge_step(stores, last_key, std::move(steps[i]), i == 0 ? std::move(refused) : std::vector<RejectedDay>{});
    if (!step) return std::unexpected(step.error());
    total.counts.changed_days += step->counts.changed_days;
    total.counts.added_entries += step->counts.added_entries;
    total.counts.revoked_entries += step->counts.revoked_entries;
    std::move(step->named.begin(), step->named.end(), std::back_inserter(named));
    std::move(step->covered.begin(), step->covered.end(), std::back_inserter(total.covered));
  }
  return merge_answer(total.counts, named_once(std::move(named), {}), total.covered);
}

}  // namespace zavo
