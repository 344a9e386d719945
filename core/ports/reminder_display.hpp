#pragma once
// The displays and the reminder windows as the core sees them. The host carries every window
// operation over to the event-loop thread; monitor queries wait for its answer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo {

// One display as the platform lists it, in physical pixels of the virtual screen.
struct Monitor {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  double scale_factor = 1.0;

  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A monitor's rectangle in logical pixels.
struct LogicalRect {
  double width = 0;
  double height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const LogicalRect&, const LogicalRect&) = default;
};

class ReminderDisplay {
 public:
  virtual ~ReminderDisplay() = default;
  // The displays in the platform's order; the error text when they cannot be read.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  // The primary display; nothing when it cannot be determined.
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Labels of every web-view window that exists, in the host's order.
  virtual std::vector<std::string> window_labels() = 0;
  // Hides the window when it exists; failures are ignored.
  virtual void hide_window(std::string_view label) = 0;
  // Fits an existing window to the monitor `index` (`rect` in logical pixels) and shows it.
  // False when no such window exists.
  virtual bool show_existing(std::string_view label, std::size_t index, const Monitor& monitor,
                             const LogicalRect& rect) = 0;
  // Builds a new reminder window full screen on the monitor `index`, on top, without a taskbar
  // button, transparent where a compositor runs; it is shown and focused. The error's text on failure.
  virtual std::expected<void, std::string> build_window(std::string_view label, std::size_t index,
                                                        const Monitor& monitor, const LogicalRect& rect) = 0;
};

}  // namespace zavo
