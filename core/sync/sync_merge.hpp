#pragma once
// The merge of the drink days of another device into the local history
// (`sync_merge_remote_days`): the batch merged as a pure function, and the command that rewrites
// "drink_history_store.json" and refreshes the pages. The batch's screening lives in
// sync_batch_screen.hpp, one day's merge in day_merge.hpp, the kept text of the history in
// history_mirror.hpp.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/drinks/drink_store.hpp"
#include "core/base/json.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_batch_screen.hpp"
#include "core/sync/sync_records.hpp"

namespace zavo {

// The most drinks (entries and undone ids) the command merges and writes in one step.
inline constexpr std::size_t kSyncMergeStepEntries = kHistoryStepEntries;

struct SyncMergeResult {
  std::uint64_t changed_days = 0;
  std::uint64_t added_entries = 0;
  std::uint64_t revoked_entries = 0;
  std::uint64_t rejected_days = 0;

  friend bool operator==(const SyncMergeResult&, const SyncMergeResult&) = default;
};

// "changedDays", "addedEntries", "revokedEntries", "rejectedDays" in this order.
OrderedJson to_ordered_json(const SyncMergeResult& result);

struct MergeOutcome {
  Json history;  // the whole merged history
  // The new value of every merged day whose value changed (a merged day that stays exactly as it
  // was is counted in `counts` but not listed).
  Json::object_t merged;
  SyncMergeResult counts;  // `rejected_days`: the days left out whole
  // Each day left out, or merged without some entry or undone id it brought, once, with the
  // first reason.
  std::vector<RejectedDay> rejected;
  // The days of the batch that were merged (changed or not), in batch order: each now holds
  // everything of its batch day that was not named in `rejected`.
  std::vector<std::string> covered;
  // Each day left out for the history's bound, with the bytes it would have added to its compact
  // text: the room the history needs before that day can go in.
  std::map<std::string, std::uint64_t> room_needed;
};

// Screens the batch, then merges each day into a copy of `local` (day key to stored value).
// Every merged day passes the drink-history rule set on its own and keeps every request id
// unique across the whole history: a remote entry whose id is undone in that day or used on any
// local day is not appended; a remote undo of a local entry takes the entry out and keeps its id
// in `revokedRequestIds`, as a local undo does, on whichever local day holds the entry. A day
// left without a goal gets `fallback_goal`. A day that cannot be merged keeps its local value
// and is listed in `rejected`. A day that would take the history's compact text past
// kMaxHistoryTextBytes is left out too ("err.history_full"). Refused as a whole only above 400 days.
std::expected<MergeOutcome, std::string> merge_remote_days(const Json& local, std::vector<SyncDay> days,
                                                           std::uint64_t fallback_goal, std::string_view last_key);

// The command body; `last_key` is the latest day key a day may carry (tomorrow). `refused` names
// the days the batch's reader left out or cut. The windows learn of the merged days from the drink
// history's own event. The answer: the counts ("rejectedDays" being the number of days named),
// "refusedDays" ([{"dateKey", "reason"}]), "coveredDays" (the merged days' keys), "roomNeeded"
// ({dateKey: bytes} of the days left out for the bound, when there are any) and "historyRoom" (the
// bytes the compact
// text may still grow by from elsewhere, after the merge; missing when it could not be told). An
// empty batch answers the room alone: a device holding days back for the bound asks it. A batch of
// more than kSyncMergeStepEntries drinks is merged and written in steps, the history's lock
// released between them.
std::expected<OrderedJson, std::string> sync_merge_remote_days(StoreRegistry& stores, std::string_view last_key,
                                                               std::vector<SyncDay> days,
                                                               std::vector<RejectedDay> refused = {});

}  // namespace zavo
