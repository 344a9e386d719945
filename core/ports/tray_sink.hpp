#pragma once
// The tray icon's two texts as the timer writes them.
#include <string_view>

namespace zavo {

class TraySink {
 public:
  virtual ~TraySink() = default;
  // Sets the title and the tooltip of the tray icon. The event loop applies the calls in their
  // order; a call from another thread returns without waiting for that. Errors are dropped.
  // Does nothing when the icon does not exist.
  virtual void set_title_tooltip(std::string_view title, std::string_view tooltip) = 0;
  // Called once when the timer thread is being stopped: a pending or later write returns at once.
  virtual void shutdown() {}
};

}  // namespace zavo
