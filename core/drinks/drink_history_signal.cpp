// Gathers the drink history's changed days and hands them to the windows in events of bounded size.
#include "core/drinks/drink_history_signal.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/app/store_files.hpp"
#include "core/base/log.hpp"

namespace zavo {
namespace {

struct PendingDays {
  EventSink& events;
  Executor& executor;
  std::string path;
  std::mutex mutex;
  std::map<std::string, Json> days;  // the newest value of each day changed since the last event
  bool posted = false;

  PendingDays(EventSink& sink, Executor& pool, std::string file)
      : events(sink), executor(pool), path(std::move(file)) {}

  // Sends what has gathered, in events of at most kDrinkHistoryEventEntries drinks each (a day
  // is never split: a larger day goes alone), days in key order. The lock is held while the
  // events are handed on, so a later event is never handed on before an earlier one.
  void flush() {
    std::lock_guard lock(mutex);
    posted = false;
    auto next = days.begin();
    while (next != days.end()) {
      Json payload = Json::object();
      Json& changed = payload["days"] = Json::object();
      std::size_t entries = 0;
      while (next != days.end()) {
        const std::size_t size = day_entries(next->second);
        if (!changed.empty() && entries + size > kDrinkHistoryEventEntries) break;
        entries += size;
        changed[next->first] = std::move(next->second);
        ++next;
      }
      try {
        events.emit_all(kDrinkHistoryChangedEvent, payload);
      } catch (const std::exception& e) {
        log_err(std::string("telling the windows of changed drinks failed: ") + e.what());
      }
    }
    days.clear();
  }

  // What a day weighs in an event: its drinks, at least 1.
  static std::size_t day_entries(const Json& day) {
    if (!day.is_object()) return 1;
    const Json* entries = json_member(day, "entries");
    return entries != nullptr && entries->is_array() ? std::max<std::size_t>(entries->size(), 1) : 1;
  }
};

}  // namespace

void start_drink_history_signal(StoreRegistry& stores, EventSink& events, Executor& executor) {
  auto pending = std::make_shared<PendingDays>(events, executor, (stores.data_dir() / kDrinkHistoryStoreFile).string());
  stores.add_listener([pending](const StoreChange& change) {
    if (change.path != pending->path) return;
    {
      std::lock_guard lock(pending->mutex);
      pending->days.insert_or_assign(change.key, change.value);
      if (pending->posted) return;
      pending->posted = true;
    }
    pending->executor.post([pending] { pending->flush(); });
  });
}

}  // namespace zavo
