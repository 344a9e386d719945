// The merge's batch: JSON text through the `days` reader and the merge into a small history that
// holds every kind of day. Besides not crashing, whatever the merge accepts must leave a history
// that passes the drink-history rules as a whole and survives a write and a read.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "core/app/localization.hpp"
#include "core/backup/backup_document.hpp"
#include "core/base/json.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"

namespace {

const zavo::Json& local_history() {
  static const zavo::Json history = *zavo::parse_json(R"({
    "20240101": 500,
    "20240102": {"schemaVersion": 1, "total": 450, "goal": 1500, "entries": [
      {"amount": 200, "requestId": "a1", "timestamp": "2024-01-02T09:00:00+08:00", "type": "water"},
      {"amount": 250, "requestId": "a2", "timestamp": "2024-01-02T10:00:00+08:00", "type": "tea"}],
      "revokedRequestIds": ["a0"]},
    "20240103": {"schemaVersion": 1, "total": 900, "goal": 2000, "legacyTotal": 300, "entries": [
      {"amount": 600, "requestId": "b1", "timestamp": "2024-01-03T09:00:00+08:00", "type": "water", "tzOffset": 480}]},
    "20240104": {"schemaVersion": 1, "total": 700, "goal": 1500, "entries": []}
  })");
  return history;
}

void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool init = [] {
    zavo::CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(zavo::Language::EnUs));
    return true;
  }();
  (void)init;
  auto parsed = zavo::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto days = zavo::read_sync_days(*parsed);
  if (!days) return 0;
  auto outcome = zavo::merge_remote_days(local_history(), *days, 1500);
  if (!outcome) return 0;
  const auto& counts = outcome->counts;
  if (counts.changed_days + counts.rejected_days != days->size()) fail("every day is merged or rejected");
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
