#pragma once
// Events from the core to the pages of the windows.
#include <string_view>

#include "core/base/json.hpp"

namespace zavo {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual void emit_all(std::string_view event, const Json& payload) = 0;
  // To the window with this label. False when the event was not handed to a page: no window has
  // that label, or its page is not loaded (still loading, or its renderer is gone).
  virtual bool emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;
};

}  // namespace zavo
