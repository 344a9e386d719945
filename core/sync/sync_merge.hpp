#pragma once
// The merge of the drink days of another device into the local history
// (`sync_merge_remote_days`): the batch's validation, the day merge as a pure function, and the
// command that rewrites "drink_history_store.json" and refreshes the pages.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_records.hpp"

namespace zavo {

inline constexpr std::size_t kSyncMaxBatchDays = 400;
inline constexpr std::size_t kSyncMaxDayItems = 2000;
inline constexpr std::string_view kRefreshEvent = "zavo:refresh";

struct SyncMergeResult {
  std::uint64_t changed_days = 0;
  std::uint64_t added_entries = 0;
  std::uint64_t revoked_entries = 0;
  std::uint64_t rejected_days = 0;

  friend bool operator==(const SyncMergeResult&, const SyncMergeResult&) = default;
};

// "changedDays", "addedEntries", "revokedEntries", "rejectedDays" in this order.
OrderedJson to_ordered_json(const SyncMergeResult& result);

// A day of the batch that kept its local value, and why.
struct RejectedDay {
  std::string key;
  std::string reason;
};

struct MergeOutcome {
  Json history;  // the whole merged history
  // The new value of every merged day whose value changed (a merged day that stays exactly as it
  // was is counted in `counts` but not listed).
  Json::object_t merged;
  SyncMergeResult counts;
  std::vector<RejectedDay> rejected;
};

// The whole batch against the limits and content rules; the first fault's translated text.
std::expected<void, std::string> validate_sync_batch(const std::vector<SyncDay>& days);

// Validates the batch, then merges each day into a copy of `local` (day key to stored value).
// Every merged day passes the drink-history rule set on its own and keeps every request id
// unique across the whole history: a remote entry whose id is undone in that day or used on any
// local day is not appended; a remote undo of a local entry takes the entry out and keeps its id
// in `revokedRequestIds`, as a local undo does. A day left without a goal gets `fallback_goal`.
// A day that cannot be merged keeps its local value and is listed in `rejected`.
std::expected<MergeOutcome, std::string> merge_remote_days(const Json& local, const std::vector<SyncDay>& days,
                                                           std::uint64_t fallback_goal);

// The command body. `events` may be null (no window to tell).
std::expected<OrderedJson, std::string> sync_merge_remote_days(StoreRegistry& stores, EventSink* events,
                                                               const std::vector<SyncDay>& days);

}  // namespace zavo
