#pragma once
// The desktop widget's window and what the widget monitor needs to know about the desktop, as
// the core sees them. Every window call runs on the event-loop thread; `post` carries work there.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ports/reminder_display.hpp"

namespace zavo {

class WidgetWindow {
 public:
  virtual ~WidgetWindow() = default;

  // Runs `fn` on the event-loop thread; at once when called there. Dropped after shutdown.
  virtual void post(std::function<void()> fn) = 0;

  // Event-loop thread only from here on.
  virtual bool exists() = 0;
  // Shows the existing window without moving it or taking the focus.
  virtual void show_existing() = 0;
  // Builds the widget window hidden, keep-above when `always_on_top`. Its moves are reported to
  // the handler given to the host (which calls DesktopWidget::save_widget_window_position).
  virtual std::expected<void, std::string> build(bool always_on_top) = 0;
  // The displays in the platform's order, and the primary one.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // Outer top-left corner in physical pixels.
  virtual void set_outer_position(std::int32_t x, std::int32_t y) = 0;
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() = 0;
  // Shows the freshly built window (without taking the focus).
  virtual void show_new() = 0;
  virtual void hide() = 0;
  // Destroys the window; a later build makes a new one.
  virtual void close() = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on_top) = 0;
  // Brings the main window up (restored, shown, focused).
  virtual std::expected<void, std::string> show_main_window() = 0;
  // True while the user may still be moving the window (a pointer button is held).
  virtual bool user_moving() = 0;
};

// Whether the user can see the desktop at the moment: false (not obstructed) also when the
// question cannot be answered. Asked from the widget monitor thread.
class DesktopPresence {
 public:
  virtual ~DesktopPresence() = default;
  // True when something covers the desktop for the user (a full-screen window is active, a
  // reminder window is showing); an error text when the state cannot be read.
  virtual std::expected<bool, std::string> obstructed() = 0;
};

}  // namespace zavo
