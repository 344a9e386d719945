#include "core/sync/sync_batch_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/app/localization.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/drinks/incoming_day.hpp"

namespace zavo {
namespace {

std::string error_of(std::string_view key) { return std::string(tr(key)); }

// The words of the sync page for a fault of the judge of incoming days.
std::string sync_fault_text(IncomingFault fault) {
  switch (fault) {
    case IncomingFault::DayKey:
      return error_of("err.sync_invalid_day");
    case IncomingFault::DayGoal:
    case IncomingFault::LegacyAmount:
    case IncomingFault::DrinkAmount:
      return error_of("err.sync_invalid_amount");
    case IncomingFault::TooManyDrinks:
      return error_of("err.day_too_many_drinks");
    case IncomingFault::NoTimestamp:
    case IncomingFault::DrinkTimestamp:
      return error_of("err.sync_invalid_timestamp");
    case IncomingFault::RequestIdForm:
    case IncomingFault::RequestIdTaken:
      return error_of("err.sync_invalid_id");
    case IncomingFault::DrinkType:
      return error_of("err.sync_invalid_type");
    case IncomingFault::None:
      break;
  }
  return {};
}

// One day of a batch by the judge of a day from elsewhere (see screen_sync_batch): an error
// leaves the day out; otherwise the entries and undone ids it cannot hold are taken out and the
// first fault among them is answered in `fault`.
std::expected<void, std::string> screen_day(SyncDay& day, std::string_view last_key,
                                            std::unordered_set<std::string>& day_keys, IncomingIds& entry_ids,
                                            std::optional<std::string>& fault) {
  if (!day_keys.insert(day.date_key).second) return std::unexpected(error_of("err.sync_invalid_day"));
  if (const IncomingFault refused = judge_incoming_day({.key = day.date_key,
                                                        .goal = day.goal,
                                                        .legacy_amount = day.legacy_total,
                                                        .drinks = day.entries.size(),
                                                        .undone_ids = day.revoked_request_ids.size()},
                                                       last_key);
      refused != IncomingFault::None) {
    return std::unexpected(sync_fault_text(refused));
  }
  auto note = [&](IncomingFault found) {
    if (!fault) fault = sync_fault_text(found);
  };
  std::erase_if(day.entries, [&](const SyncEntry& entry) {
    const IncomingFault found = judge_incoming_drink({entry.amount, IncomingText::of(entry.timestamp),
                                                      IncomingText::of(entry.request_id), IncomingText::of(entry.type)},
                                                     entry_ids);
    if (found == IncomingFault::None) return false;
    note(found);
    return true;
  });
  // Another device may undo a drink it sends in the same batch, or one this device holds.
  std::erase_if(day.revoked_request_ids, [&](const std::string& id) {
    const IncomingFault found = judge_incoming_undone_id(IncomingText::of(id), entry_ids, false);
    if (found == IncomingFault::None) return false;
    note(found);
    return true;
  });
  return {};
}

}  // namespace

std::expected<void, std::string> validate_sync_batch(const std::vector<SyncDay>& days) {
  if (days.size() > kSyncMaxBatchDays) return std::unexpected(error_of("err.sync_batch_too_large"));
  return {};
}

std::vector<RejectedDay> screen_sync_batch(std::vector<SyncDay>& days, std::string_view last_key) {
  std::vector<RejectedDay> named;
  std::unordered_set<std::string> day_keys;
  IncomingIds entry_ids;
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

}  // namespace zavo
