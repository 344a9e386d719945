#pragma once
// The one event that tells every window the drink history changed: "drink-history-changed"
// {days: {"%Y%m%d": day value, or null when the day was removed}}. It is raised from the store's
// own change announcements of "drink_history_store.json", so every writer (a drink from any
// window, a reminder or a notification, an undo, an import, a restore, a sync merge) raises it
// without knowing of it. The file's store://change events do not reach the windows: this event
// carries the same values.
#include <cstddef>
#include <memory>
#include <string_view>

#include "core/base/executor.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"

namespace zavo {

inline constexpr std::string_view kDrinkHistoryChangedEvent = "drink-history-changed";
// The most drinks one event carries (a day of more goes alone in its event): a merge of hundreds
// of full days reaches the windows as a series of events of about half a megabyte each, none
// of which holds a page's main thread or the bridge for long.
inline constexpr std::size_t kDrinkHistoryEventEntries = 5000;

// Follows the drink history's changes from now on (until `stores` is gone). Changes that come
// while an event is on its way to the executor join the next event, each day with its newest
// value, so a burst of writes sends a few events instead of one per write; the events leave in
// the order of the changes, each carrying at most kDrinkHistoryEventEntries drinks.
void start_drink_history_signal(StoreRegistry& stores, EventSink& events, Executor& executor);

}  // namespace zavo
