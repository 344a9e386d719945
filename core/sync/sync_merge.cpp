#include "core/sync/sync_merge.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/backup/backup_document.hpp"
#include "core/backup/history_commit.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

constexpr std::uint64_t kBound = std::uint64_t{1} << 53;  // totals, goals and legacy totals stay below

std::string error_of(std::string_view key) { return std::string(tr(key)); }

std::string error_of(std::string_view key, std::string_view cause) {
  return format_message(tr(key), {{"error", cause}});
}

bool is_request_id(std::string_view id) {
  return !id.empty() && id.size() <= 160 &&
         std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::expected<void, std::string> validate_day(const SyncDay& day, std::unordered_set<std::string_view>& day_keys,
                                              std::unordered_set<std::string_view>& entry_ids) {
  if (!parse_day_key(day.date_key) || !day_keys.insert(day.date_key).second) {
    return std::unexpected(error_of("err.sync_invalid_day"));
  }
  if (day.legacy_total >= kBound || day.goal >= kBound) return std::unexpected(error_of("err.sync_invalid_amount"));
  if (day.entries.size() > kSyncMaxDayItems || day.revoked_request_ids.size() > kSyncMaxDayItems) {
    return std::unexpected(error_of("err.sync_batch_too_large"));
  }
  for (const auto& entry : day.entries) {
    if (entry.amount < 10 || entry.amount > 1000 || entry.amount % 10 != 0) {
      return std::unexpected(error_of("err.sync_invalid_amount"));
    }
    if (!is_request_id(entry.request_id) || !entry_ids.insert(entry.request_id).second) {
      return std::unexpected(error_of("err.sync_invalid_id"));
    }
    if (!drink_type_from_word(entry.type)) return std::unexpected(error_of("err.sync_invalid_type"));
    if (!is_rfc3339_date_time(entry.timestamp)) return std::unexpected(error_of("err.sync_invalid_timestamp"));
    if (entry.tz_offset && (*entry.tz_offset < -1440 || *entry.tz_offset > 1440)) {
      return std::unexpected(error_of("err.sync_invalid_timezone"));
    }
  }
  for (const auto& id : day.revoked_request_ids) {
    if (!is_request_id(id)) return std::unexpected(error_of("err.sync_invalid_id"));
  }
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

// Every request id the history holds (entries and undone ids) to the first day holding it. The
// views point into the history and the batch, which outlive the merge.
using IdIndex = std::unordered_map<std::string_view, std::string_view>;

IdIndex index_request_ids(const Json& history) {
  IdIndex index;
  index.reserve(history.size() * 12);
  for (const auto& [key, value] : history.items()) {
    if (!value.is_object()) continue;
    if (const Json* entries = json_member(value, "entries"); entries && entries->is_array()) {
      for (const auto& entry : *entries) {
        if (const std::string* id = text_id(entry)) index.try_emplace(*id, key);
      }
    }
    if (const Json* revoked = json_member(value, "revokedRequestIds"); revoked && revoked->is_array()) {
      for (const auto& id : *revoked) {
        if (id.is_string()) index.try_emplace(id.get_ref<const std::string&>(), key);
      }
    }
  }
  return index;
}

// One day merged, before it is accepted.
struct DayMerge {
  Json value;
  std::uint64_t added = 0;
  std::uint64_t revoked = 0;
  std::vector<std::string_view> new_ids;  // ids this day now holds that the history did not (views into the batch)
};

std::expected<DayMerge, std::string> merge_day(const Json* local, const SyncDay& remote,
                                               const IdIndex& index,
                                               std::uint64_t fallback_goal) {
  DayMerge out;
  Json& day = out.value;
  std::uint64_t legacy = 0;
  if (local == nullptr) {
    day = Json{{"schemaVersion", 1}, {"total", 0}, {"entries", Json::array()}};
  } else if (auto bare = json_u64(*local)) {
    legacy = *bare;
    day = Json{{"schemaVersion", 1}, {"total", *bare}, {"entries", Json::array()}};
  } else {
    const Json* schema = json_member(*local, "schemaVersion");
    const Json* total = json_member(*local, "total");
    const Json* entries = json_member(*local, "entries");
    if (!local->is_object() || schema == nullptr || json_u64(*schema) != std::optional<std::uint64_t>(1) ||
        total == nullptr || !json_u64(*total) || entries == nullptr || !entries->is_array()) {
      return std::unexpected(error_of("err.sync_invalid_local"));
    }
    day = *local;
    legacy = sync_legacy_total(*local);
  }

  // The day's undone ids; an entry stored under one of them is taken out, as an undo does.
  std::set<std::string> revoked;
  const Json* stored_revoked = json_member(day, "revokedRequestIds");
  if (stored_revoked != nullptr && stored_revoked->is_array()) {
    for (const auto& id : *stored_revoked) {
      if (id.is_string()) revoked.insert(id.get<std::string>());
    }
  }
  Json& entries = day["entries"];
  std::unordered_set<std::string> day_ids;
  {
    Json kept = Json::array();
    for (auto& entry : entries) {
      const std::string* id = text_id(entry);
      if (id != nullptr && revoked.contains(*id)) continue;
      if (id != nullptr) day_ids.insert(*id);
      kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
  }

  for (const auto& id : remote.revoked_request_ids) {
    if (revoked.contains(id)) continue;
    if (day_ids.contains(id)) {
      // The other device undid a drink this day holds: out of the entries, into the undone ids.
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const Json& entry) {
                                     const std::string* own = text_id(entry);
                                     return own != nullptr && *own == id;
                                   }),
                    entries.end());
      day_ids.erase(id);
    } else if (index.contains(id)) {
      continue;  // held by another day: one id lives on one day only
    } else {
      out.new_ids.push_back(id);
    }
    revoked.insert(id);
    ++out.revoked;
  }
  for (const auto& entry : remote.entries) {
    const std::string& id = entry.request_id;
    if (revoked.contains(id) || day_ids.contains(id) || index.contains(id)) continue;
    entries.push_back(entry_object(entry));
    day_ids.insert(id);
    out.new_ids.push_back(id);
    ++out.added;
  }

  legacy = std::max(legacy, remote.legacy_total);
  std::uint64_t total = legacy;
  for (const auto& entry : entries) {
    const Json* amount = json_member(entry, "amount");
    const std::uint64_t a = amount ? json_u64(*amount).value_or(0) : 0;
    if (a > std::numeric_limits<std::uint64_t>::max() - total) return std::unexpected(error_of("err.sync_total_out_of_range"));
    total += a;
  }
  if (total >= kBound) return std::unexpected(error_of("err.sync_total_out_of_range"));

  day["total"] = total;
  day["legacyTotal"] = legacy;
  if (remote.goal != 0) {
    day["goal"] = remote.goal;
  } else {
    const Json* goal = json_member(day, "goal");
    const auto g = goal ? json_u64(*goal) : std::nullopt;
    if (!g || *g == 0 || *g >= kBound) day["goal"] = fallback_goal;
  }
  if (!revoked.empty()) day["revokedRequestIds"] = Json(std::vector<std::string>(revoked.begin(), revoked.end()));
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
  std::unordered_set<std::string_view> day_keys;
  std::unordered_set<std::string_view> entry_ids;
  for (const auto& day : days) {
    if (auto ok = validate_day(day, day_keys, entry_ids); !ok) return ok;
  }
  return {};
}

std::expected<MergeOutcome, std::string> merge_remote_day_values(const Json& local, const std::vector<SyncDay>& days,
                                                                 std::uint64_t fallback_goal) {
  if (auto ok = validate_sync_batch(days); !ok) return std::unexpected(ok.error());
  MergeOutcome outcome;
  if (days.empty()) return outcome;
  static const Json kEmpty = Json::object();
  const Json& history = local.is_object() ? local : kEmpty;
  auto index = index_request_ids(history);

  for (const auto& remote : days) {
    // The batch holds each day once, so the local value is the one to start from.
    const auto found = history.find(remote.date_key);
    const Json* current = found == history.end() ? nullptr : &*found;
    auto merged = merge_day(current, remote, index, fallback_goal);
    if (merged) {
      // The day must pass the one rule set on its own; the index keeps ids apart across days.
      DayMap single;
      single.emplace(remote.date_key, merged->value);
      if (auto valid = validate_drink_history(single); !valid) merged = std::unexpected(valid.error());
    }
    if (!merged) {
      ++outcome.counts.rejected_days;
      outcome.rejected.push_back({remote.date_key, merged.error()});
      continue;
    }
    for (auto id : merged->new_ids) index.try_emplace(id, remote.date_key);
    outcome.merged.insert_or_assign(remote.date_key, std::move(merged->value));
    ++outcome.counts.changed_days;
    outcome.counts.added_entries += merged->added;
    outcome.counts.revoked_entries += merged->revoked;
  }
  return outcome;
}

std::expected<MergeOutcome, std::string> merge_remote_days(const Json& local, const std::vector<SyncDay>& days,
                                                           std::uint64_t fallback_goal) {
  auto outcome = merge_remote_day_values(local, days, fallback_goal);
  if (!outcome) return outcome;
  outcome->history = local.is_object() ? local : Json::object();
  for (const auto& [key, value] : outcome->merged) outcome->history[key] = value;
  return outcome;
}

std::string merged_history_text(const Json& local, const Json::object_t& merged) {
  std::string out = "{";
  auto put = [&](const std::string& key, const Json& value) {
    if (out.size() > 1) out.push_back(',');
    out += Json(key).dump();
    out.push_back(':');
    out += value.dump();
  };
  // Both maps are in byte order of their keys: one pass over them together.
  auto next = merged.begin();
  if (local.is_object()) {
    for (const auto& [key, value] : local.items()) {
      while (next != merged.end() && next->first < key) {
        put(next->first, next->second);
        ++next;
      }
      if (next != merged.end() && next->first == key) {
        put(next->first, next->second);
        ++next;
      } else {
        put(key, value);
      }
    }
  }
  for (; next != merged.end(); ++next) put(next->first, next->second);
  out.push_back('}');
  return out;
}

namespace {

// What the last merge wrote, so that the next one can tell the file still holds it without
// parsing it again: the store's change count after the merge's own sets, and the bytes' hash.
struct LastRewrite {
  const Store* store = nullptr;
  std::filesystem::path path;
  std::uint64_t generation = 0;
  std::size_t size = 0;
  std::size_t hash = 0;
};
LastRewrite g_last_rewrite;  // guarded by DRINK_HISTORY_LOCK

// The file's raw bytes; a missing file reads as no bytes at all (nullopt).
std::expected<std::optional<std::string>, std::string> read_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(error_of("err.local_read_failed", std::strerror(errno)));
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(error_of("err.local_read_failed", std::strerror(err)));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

// Whether the file's bytes hold exactly the history `cache` (the store's object).
std::expected<void, std::string> check_file_holds(const Store& store, std::uint64_t generation,
                                                  const std::optional<std::string>& bytes, const Json& cache) {
  const LastRewrite& last = g_last_rewrite;
  if (bytes && last.store == &store && last.path == store.path() && last.generation == generation &&
      last.size == bytes->size() && last.hash == std::hash<std::string_view>{}(*bytes)) {
    return {};  // the very bytes the last merge wrote, and the cache has not changed since
  }
  Json on_disk = Json::object();
  if (bytes) {
    auto parsed = parse_json(*bytes);
    if (!parsed || !parsed->is_object()) return std::unexpected(error_of("err.local_parse_failed"));
    on_disk = std::move(*parsed);
  }
  if (!same_json_value(on_disk, cache)) return std::unexpected(error_of("err.local_changed"));
  return {};
}

}  // namespace

std::expected<OrderedJson, std::string> sync_merge_remote_days(StoreRegistry& stores, EventSink* events,
                                                               const std::vector<SyncDay>& days) {
  try {
    auto guard = DRINK_HISTORY_LOCK.lock();
    if (!guard) return std::unexpected(error_of("err.store_unavailable"));
    auto store = open_drink_history(stores);
    if (!store) return std::unexpected(store.error());
    const std::uint64_t fallback_goal = read_daily_goal(stores);
    const std::filesystem::path path = (*store)->path();

    // The merge, the check of the file and the new file's text all read the store's object in
    // place (no copy of the whole history); only the merged days are new values.
    std::expected<std::optional<std::string>, std::string> bytes = std::optional<std::string>();
    struct Prepared {
      std::expected<MergeOutcome, std::string> outcome;
      std::string text;
    };
    auto prepared = (*store)->visit_versioned([&](const Json& cache,
                                                  std::uint64_t generation) -> std::expected<Prepared, std::string> {
      auto outcome = merge_remote_day_values(cache, days, fallback_goal);
      if (!outcome || outcome->counts.changed_days == 0) return Prepared{std::move(outcome), {}};
      bytes = read_bytes(path);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto holds = check_file_holds(**store, generation, *bytes, cache); !holds) return std::unexpected(holds.error());
      std::string text;
      try {
        text = merged_history_text(cache, outcome->merged);
      } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
      }
      return Prepared{std::move(outcome), std::move(text)};
    });
    if (!prepared) return std::unexpected(prepared.error());
    auto& outcome = prepared->outcome;
    if (!outcome) return std::unexpected(outcome.error());
    for (const auto& day : outcome->rejected) {
      log_err("[sync] day " + day.key + " was not merged: " + day.reason);
    }
    if (outcome->counts.changed_days == 0) return to_ordered_json(outcome->counts);

    // Unique temporary file, flushed, renamed over the history, folder flushed; no size bound.
    if (auto written = write_file_atomically(path, prepared->text); !written) {
      return std::unexpected(written.error());
    }
    // The other days are unchanged, so setting the merged ones brings the cache in line.
    for (auto& [key, value] : outcome->merged) (void)(*store)->set(key, std::move(value));
    g_last_rewrite = LastRewrite{store->get(), path, (*store)->generation(), prepared->text.size(),
                                 std::hash<std::string_view>{}(prepared->text)};
    if (events != nullptr) {
      try {
        events->emit_all(kRefreshEvent, Json());
      } catch (...) {
        // A window that cannot be told reloads on its next change.
      }
    }
    return to_ordered_json(outcome->counts);
  } catch (const std::exception& e) {
    log_err(std::string("[sync] merge failed: ") + e.what());
  } catch (...) {
    log_err("[sync] merge failed");
  }
  return std::unexpected(error_of("err.sync_internal"));
}

}  // namespace zavo
