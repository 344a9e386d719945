#pragma once
// Wires the cloud snapshot and device sync commands of the core into the dispatcher.
#include "core/base/clock.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"

namespace zavo {

class Dispatcher;

// `export_cloud_snapshot`, `restore_cloud_snapshot`, `sync_export_local_days`,
// `sync_merge_remote_days`. The registry and clock must outlive the dispatcher.
void wire_sync_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock);

}  // namespace zavo
