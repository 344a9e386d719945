#include "core/sync/sync_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/backup/cloud_snapshot.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"

namespace zavo {

void wire_sync_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock, EventSink* events) {
  dispatcher.wire("export_cloud_snapshot",
                  [&stores, &clock](const CommandArgs&) -> CommandResult { return export_cloud_snapshot(stores, clock); });
  dispatcher.wire("restore_cloud_snapshot", [&stores](const CommandArgs& args) -> CommandResult {
    auto result = restore_cloud_snapshot(stores, args.value("payload"));
    if (!result) return std::unexpected(std::move(result.error()));
    return to_ordered_json(*result);
  });
  dispatcher.wire("sync_export_local_days",
                  [&stores](const CommandArgs&) -> CommandResult { return sync_export_local_days(stores); });
  dispatcher.wire("sync_merge_remote_days", [&stores, events](const CommandArgs& args) -> CommandResult {
    // The dispatcher has read `days` with the same reader before the body runs.
    auto days = read_sync_days(args.value("days"));
    if (!days) return std::unexpected(std::move(days.error()));
    return sync_merge_remote_days(stores, events, *days);
  });
}

}  // namespace zavo
