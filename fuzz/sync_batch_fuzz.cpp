// The merge's batch: JSON text through the `days` reader and the merge into a small history that
// holds every kind of day. Besides not crashing, whatever the merge accepts must leave a history
// that passes the drink-history rules as a whole and survives a write and a read.
#include <cstdint>

#include "core/backup/backup_document.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"
#include "fuzz_support.hpp"

using zavo::fuzz::fail;
using zavo::fuzz::local_history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = zavo::fuzz::read_input(data, size);
  if (!parsed) return 0;
  if (!parsed->is_array()) return 0;
  std::vector<zavo::RejectedDay> refused;
  auto days = std::optional(zavo::read_sync_batch(*parsed, refused));
  auto outcome = zavo::merge_remote_days(local_history(), *days, 1500);
  if (!outcome) return 0;
  const auto& counts = outcome->counts;
  // A remote undo of a drink another day holds may merge that day too.
  if (counts.changed_days + counts.rejected_days < days->size()) fail("every day is merged or rejected");
  if (!zavo::validate_drink_history(outcome->history.get_ref<const zavo::Json::object_t&>())) {
    fail("the merged history breaks the drink-history rules");
  }
  auto again = zavo::parse_json(zavo::to_compact_json(outcome->history));
  if (!again || *again != outcome->history) fail("the merged history does not read back");
  // Merging the same batch into its own result adds nothing.
  auto twice = zavo::merge_remote_days(outcome->history, *days, 1500);
  if (!twice || twice->counts.added_entries != 0 || twice->counts.revoked_entries != 0) fail("a second merge added");
  if (twice->history != outcome->history) fail("a second merge changed the history");
  return 0;
}
