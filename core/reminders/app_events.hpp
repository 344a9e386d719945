#pragma once
// Application events that the core listens to itself, besides the pages: a listener runs on the
// thread that emits, before the event goes on to the windows.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/event_sink.hpp"

namespace zavo {

class ListeningEventSink final : public EventSink {
 public:
  // Gets the payload as its JSON text.
  using Listener = std::function<void(std::string_view payload)>;

  explicit ListeningEventSink(EventSink& pages) : pages_(pages) {}

  // Never removed.
  void listen(std::string_view event, Listener listener);

  void emit_all(std::string_view event, const Json& payload) override;
  bool emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;

 private:
  EventSink& pages_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Listener>> listeners_;
};

}  // namespace zavo
