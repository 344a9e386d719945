#include "core/sync/sync_batch_screen.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "core/app/localization.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_store.hpp"

namespace zavo {
namespace {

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
  if (day.legacy_total > kMaxStoredLegacyAmount || day.goal >= kMaxDayTotalExclusive) {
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

}  // namespace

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

}  // namespace zavo
