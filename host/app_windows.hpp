#pragma once
// The program's web windows by label: what window helpers (reminders, the widget, the plugin
// groups) need of the application. Event-loop thread only.
#include <string>
#include <string_view>
#include <vector>

#include "host/app_context.hpp"

namespace zavo {

class WebWindow;

class AppWindows {
 public:
  virtual ~AppWindows() = default;
  // The window with this label, or null.
  virtual WebWindow* window(std::string_view label) = 0;
  virtual WebWindow& create_window(const WindowConfig& config) = 0;
  // Removes the window and deletes it once the event loop is back (its page goes with it).
  virtual void destroy_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
};

}  // namespace zavo
