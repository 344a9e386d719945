#pragma once
// Import planning: the one merge rule for incoming whole days (a day missing locally is added
// whole, a day present locally is skipped whole, the result must pass validate_drink_history),
// the preview of a backup file, and the process-wide slot where a previewed import waits for
// its confirmation.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/backup_document.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/base/poisonable_mutex.hpp"

namespace zavo {

class Store;
class StoreRegistry;

struct ImportPlan {
  std::vector<std::string> added;  // the keys of the incoming days to add, in key order
  std::uint64_t imported_days = 0;
  std::uint64_t skipped_days = 0;
  std::uint64_t imported_amount = 0;  // sum of the new days' totals, below 2^53
  // New days left out, each with its reason: past the history's bound ("err.history_full"), or
  // using a request id a stored day uses ("err.backup_duplicate_id").
  std::vector<RefusedDay> refused_days;
};

// Plans adding `incoming` (which has passed validate_drink_history) to the history `local`, read
// in place: a day missing locally is added, in key order, while the history's compact text stays
// within kMaxHistoryTextBytes, as a day from a paired device is; one that would pass it is left
// out and named; a day present locally is skipped whole. Only the added days are judged against
// the stored ones: one that uses a request id a stored day uses is left out and named too. `local_text_bytes` is the
// size of `local`'s compact text when the caller knows it (the history file holds it), else it is counted. Errors:
// "err.backup_invalid_total" (a new day without a readable total), "err.import_total_out_of_range" (the new totals
// reach 2^53). Takes no lock; callers hold DRINK_HISTORY_LOCK from reading `local` until they have used the plan.
std::expected<ImportPlan, std::string> plan_import_days(const DayMap& local, const DayMap& incoming,
                                                        std::optional<std::uint64_t> local_text_bytes = std::nullopt);

// `screened` (the days screen_incoming_days named) and the plan's refused days, in key order.
std::vector<RefusedDay> with_refused_days(std::vector<RefusedDay> screened, const ImportPlan& plan);

// The answer of a preview; members in this order.
struct ImportPreview {
  std::string token;
  std::string file_name;
  std::uint64_t days = 0;
  std::uint64_t new_days = 0;
  std::uint64_t skipped_days = 0;
  std::uint64_t new_amount = 0;
  std::uint64_t detailed_entries = 0;
  std::string first_date;  // empty when every day was refused
  std::string last_date;
  std::vector<RefusedDay> refused_days;  // left out or cut by screen_incoming_days
};

// {"token","fileName","days","newDays","skippedDays","newAmount","detailedEntries","firstDate","lastDate",
// "refusedDays"}; `days` counts the days kept (newDays + skippedDays).
OrderedJson to_ordered_json(const ImportPreview& preview);

struct ImportResult {
  std::uint64_t imported_days = 0;
  std::uint64_t skipped_days = 0;
  std::uint64_t imported_amount = 0;
  bool already_imported = false;
  // The days the preview named (left out or cut by the screening, or past the bound), with any new
  // day that no longer fits by the time of the import.
  std::vector<RefusedDay> refused_days;

  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

// {"importedDays","skippedDays","importedAmount","alreadyImported","refusedDays"}.
OrderedJson serialize_import_result(const ImportResult& result);

// What a preview leaves for its confirmation: only the days it may still import (a day the
// preview left out for the bound is named, not kept), and none once they are imported.
struct PendingImport {
  std::string token;
  Backup backup;
  std::optional<ImportResult> cached_result;
  std::vector<RefusedDay> refused_days;  // as the preview named them
};

// The one previewed import of the process. Lock order: this slot, then DRINK_HISTORY_LOCK.
struct PendingImportSlot {
  PoisonableMutex mutex;
  std::optional<PendingImport> pending;  // guarded by `mutex`
};
extern PendingImportSlot PENDING_IMPORT_SLOT;

// "<unix nanoseconds>-<next_backup_sequence()>".
std::string make_import_token(const Clock& clock);

// Reads and checks a backup file's bytes (already measured and searched for the encrypted
// marker by the caller), leaves out what screen_incoming_days refuses (up to tomorrow of the
// clock's day), plans it against the drink store under DRINK_HISTORY_LOCK, and on
// success puts a new PendingImport in PENDING_IMPORT_SLOT. Errors: a message in the current
// language, the text of validate_drink_history or plan_import_days, or the store's own text.
std::expected<ImportPreview, std::string> prepare_import_preview(StoreRegistry& stores, const Clock& clock,
                                                                 std::string file_name, std::string_view bytes);

// The drink store's current content as a day map (callers hold DRINK_HISTORY_LOCK).
std::expected<DayMap, std::string> read_local_day_map(StoreRegistry& stores);

// The plan of `incoming` against the drink store's object, read in place (no copy of the
// history); the compact text's size is the file's when the file holds the store's own text.
// Callers hold DRINK_HISTORY_LOCK and the store's lock_updates() until they have used the plan.
std::expected<ImportPlan, std::string> plan_against_store(Store& store, const DayMap& incoming);

}  // namespace zavo
