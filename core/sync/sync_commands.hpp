#pragma once
// Wires the device sync commands of the core into the dispatcher.
#include "core/base/clock.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"

namespace zavo {

class Dispatcher;

// `sync_export_local_days`, `sync_export_changed_days`, `sync_merge_remote_days`. The registry and
// clock must outlive the dispatcher.
void wire_sync_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock);

}  // namespace zavo
