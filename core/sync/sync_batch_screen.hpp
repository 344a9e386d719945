#pragma once
// The screening of a batch of drink days from another device before it is merged: the batch's
// size, and each day and entry against the rules of a day the local history may hold.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/sync_records.hpp"

namespace zavo {

inline constexpr std::size_t kSyncMaxBatchDays = 400;

// The batch's size (at most 400 days): a larger one is refused as a whole.
std::expected<void, std::string> validate_sync_batch(const std::vector<SyncDay>& days);

// Judges each day of the batch on its own and each entry on its own, by the judge of a day from
// elsewhere (core/drinks/incoming_day.hpp) that a backup and a cloud snapshot meet too: a day whose
// key is no calendar day from 2000-01-01 to `last_key` (tomorrow) or is repeated, a goal of 2^53
// or more, a legacy amount over 200,000,000, or more than 2,000 entries or undone ids is taken
// out; an entry with an amount of 0 or over 100,000, a timestamp that is no RFC 3339 date-time, a
// request id that is empty, longer than 160 bytes, not ASCII or used by an earlier entry of the
// batch, or a type that is none of the sixteen drink types is taken out of its day, as is an
// undone id of a wrong form. Answers each day named, with its first fault's translated text.
std::vector<RejectedDay> screen_sync_batch(std::vector<SyncDay>& days, std::string_view last_key);

}  // namespace zavo
