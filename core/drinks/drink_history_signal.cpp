// Gathers the drink history's changed days and hands them to the windows as one event.
#include "core/drinks/drink_history_signal.hpp"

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

  PendingDays(EventSink& sink, Executor& pool, std::string file) : events(sink), executor(pool), path(std::move(file)) {}

  // Sends what has gathered. The lock is held while the event is handed on, so a later event is
  // never handed on before an earlier one.
  void flush() {
    std::lock_guard lock(mutex);
    posted = false;
    if (days.empty()) return;
    Json payload = Json::object();
    Json& changed = payload["days"] = Json::object();
    for (auto& [key, value] : days) changed[key] = std::move(value);
    days.clear();
    try {
      events.emit_all(kDrinkHistoryChangedEvent, payload);
    } catch (const std::exception& e) {
      log_err(std::string("telling the windows of changed drinks failed: ") + e.what());
    }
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
