#pragma once
// The merge of one drink day of another device into the local one, as a pure function of the two
// and the request ids the history holds: the id index, the planned edit of a stored day object and
// the rules it keeps, and the move of a remote undo to the local day that holds the drink.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/json.hpp"
#include "core/sync/sync_records.hpp"

namespace zavo {

// The request id of a stored entry, when it has a text one.
const std::string* text_id(const Json& entry);

// Every request id a history holds (entries and undone ids), with the number of days holding
// it, so a day that changes or goes takes exactly its own ids out. Owned texts: the index
// outlives the merge when the command keeps it for the next one.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
using RequestIds = std::unordered_set<std::string, IdHash, std::equal_to<>>;
using IdCounts = std::unordered_map<std::string, std::uint32_t, IdHash, std::equal_to<>>;

void count_day_ids(IdCounts& counts, const Json& day);
void uncount_day_ids(IdCounts& counts, const Json& day);
IdCounts request_ids_of(const Json& history);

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
void apply_day_edit(Json& day, const std::vector<std::size_t>& dropped, Json& members);

// The day's value after `edit`, in a copy.
Json edited_copy(const Json& day, const DayEdit& edit);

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

// The merge works on views into the local day and the batch (both outlive it) and plans a change
// only when the day changes: a day sent again as it is costs no copy. What `known` tells of the
// stored day spares walking its entries: a day sent again with a drink or two more touches none
// of its stored entries.
std::expected<DayMerge, std::string> merge_day(const Json* local, const SyncDay& remote, const IdIndex& index,
                                               std::uint64_t fallback_goal, const KnownDay* known = nullptr);

// Whether the day after `edit` passes the drink-history rules, judged without making it. The
// merge appends entries and undoes ids that the day holds nowhere else, takes an undone entry
// out, and makes the total the legacy amount plus every entry: so the edited day passes when the
// stored day does (`day_checked`: it did already) and its new members (the appended entries, the
// undone ids, the total and the goal) do on their own.
bool edit_keeps_rules(const std::string& key, const Json& day, const DayEdit& edit, bool day_checked);

// The batch with each remote undo in `undone` (ids some other local day holds) moved to the day
// that holds the entry: added to that day's record of the batch, or to a record of its own that
// brings nothing else. Nothing when no local day holds one of them as an entry.
std::optional<std::vector<SyncDay>> with_undos_moved(const Json& history, const std::vector<SyncDay>& days,
                                                     const std::set<std::string_view>& undone);

// The history's object (an empty one for anything else).
const Json& history_object(const Json& local);

}  // namespace zavo
