#pragma once
// Shared fixture of the cloud snapshot and sync tests: the drink fixture (fresh data folder,
// virtual clock at +08:00, en-US texts) with a recorder of the events sent to every window, and
// small builders of stored days and exchanged days.
#include <mutex>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/ports/event_sink.hpp"
#include "core/sync/sync_records.hpp"
#include "drink_test_support.hpp"

namespace zavo::testing_support {

class EventLog final : public EventSink {
 public:
  void emit_all(std::string_view event, const Json&) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
  }
  bool emit_to(std::string_view, std::string_view event, const Json&) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event);
    return true;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

inline Json entry(std::uint64_t amount, const std::string& id,
                  const std::string& timestamp = "2024-03-01T09:00:00+08:00", const std::string& type = "water") {
  return Json{{"amount", amount}, {"requestId", id}, {"timestamp", timestamp}, {"type", type}};
}

// A stored day object as recording and undo write it.
inline Json day_object(std::uint64_t total, std::uint64_t goal, Json entries, Json revoked = Json()) {
  Json day{{"schemaVersion", 1}, {"total", total}, {"goal", goal}, {"entries", std::move(entries)}};
  if (!revoked.is_null()) day["revokedRequestIds"] = std::move(revoked);
  return day;
}

inline SyncEntry sync_entry(std::uint64_t amount, const std::string& id,
                            const std::string& timestamp = "2024-03-01T09:00:00+08:00") {
  return SyncEntry{amount, timestamp, id, "water", std::nullopt};
}

inline SyncDay sync_day(const std::string& key, std::vector<SyncEntry> entries = {},
                        std::vector<std::string> revoked = {}, std::uint64_t goal = 0, std::uint64_t legacy = 0) {
  return SyncDay{key, std::move(entries), std::move(revoked), goal, legacy};
}

}  // namespace zavo::testing_support
