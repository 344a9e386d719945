#pragma once
// Wires the eight drink-record commands into the dispatcher.
#include "core/base/clock.hpp"
#include "core/ports/dialogs.hpp"
#include "core/store/store.hpp"

namespace zavo {

class Dispatcher;

// `record_drink`, `undo_drink`, `drink_history_kept_copy`, `get_streak`, `ack_streak`, `ack_makeup`, `save_stats_png`,
// `save_drink_history_csv`. The registry, clock and dialogs must outlive the dispatcher.
void wire_drink_commands(Dispatcher& dispatcher, StoreRegistry& stores, const Clock& clock, Dialogs& dialogs);

}  // namespace zavo
