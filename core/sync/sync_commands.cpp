#include "core/sync/sync_commands.hpp"

#include "core/app/dispatcher.hpp"
#include "core/app/localization.hpp"
#include "core/base/heap.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"

namespace zavo {

void wire_sync_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock) {
  dispatcher.wire("sync_export_local_days",
                  [&stores](const CommandArgs&) -> CommandResult { return sync_export_local_days(stores); });
  dispatcher.wire("sync_export_changed_days", [&stores](const CommandArgs& args) -> CommandResult {
    return sync_export_changed_days(stores, args.optional_text("cursor"), args.optional_text("after"));
  });
  dispatcher.wire("sync_merge_remote_days", [&stores, &clock](const CommandArgs& args) -> CommandResult {
    // The dispatcher has checked that `days` is a list; each day is read on its own.
    if (args.value("days").size() > kSyncMaxBatchDays)
      return std::unexpected(std::string(tr("err.sync_batch_too_large")));
    std::vector<RejectedDay> refused;
    auto days = read_sync_batch(args.value("days"), refused);
    auto merged =
        sync_merge_remote_days(stores, last_storable_day_key(clock.local_now()), std::move(days), std::move(refused));
    // A large peer sends many such batches in a row, each leaving megabytes of texts and copies
    // freed behind it: they go back now, not only once the program is idle again.
    give_back_free_heap();
    return merged;
  });
}

}  // namespace zavo
