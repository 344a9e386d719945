/*
 * Puts in-process listeners in front of another event sink: a broadcast goes to the matching
 * listeners as JSON text and is then forwarded, while a message for one window goes straight
 * through.
 */
#include "core/reminders/app_events.hpp"

namespace zavo {

void ListeningEventSink::listen(std::string_view event, Listener listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(std::string(event), std::move(listener));
}

void ListeningEventSink::emit_all(std::string_view event, const Json& payload) {
  // Copied out under the lock and called without it, so a listener may itself call listen or
  // emit_all without deadlocking.
  std::vector<Listener> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, listener] : listeners_) {
      if (name == event) matching.push_back(listener);
    }
  }
  if (!matching.empty()) {
    const std::string text = to_compact_json(payload);
    for (const auto& listener : matching) listener(text);
  }
  pages_.emit_all(event, payload);
}

bool ListeningEventSink::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  return pages_.emit_to(window_label, event, payload);
}

}  // namespace zavo
