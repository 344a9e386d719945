#pragma once
// The desktop widget on Qt: its web-view window "desktop_widget" (built on demand, destroyed when
// switched off), the displays from QGuiApplication, and the Linux form of "the user cannot see the
// desktop": the active window is full screen (EWMH) or a reminder window is showing. The screen
// lock comes from the lock monitor through TimerState.
#include <atomic>
#include <memory>
#include <string>

#include "core/ports/ui_thread.hpp"
#include "core/reminders/desktop_widget.hpp"
#include "host/app_windows.hpp"
#include "host/reminder_windows.hpp"

struct _XDisplay;

namespace zavo {

class StoreRegistry;
class WebWindow;

class QtWidgetWindow final : public WidgetWindow {
 public:
  QtWidgetWindow(UiThread& ui, AppWindows& windows) : ui_(ui), windows_(windows), displays_(ui, windows) {}

  // The widget whose position a move records; set once before the first build.
  void attach(DesktopWidget* widget) { widget_ = widget; }
  void shutdown() {
    stopped_ = true;
    displays_.shutdown();
  }

  void post(std::function<void()> fn) override;
  bool exists() override;
  void show_existing() override;
  std::expected<void, std::string> build(bool always_on_top) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override { return displays_.monitors(); }
  std::optional<Monitor> primary_monitor() override { return displays_.primary_monitor(); }
  void set_outer_position(std::int32_t x, std::int32_t y) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override;
  void show_new() override;
  void hide() override;
  void close() override;
  std::expected<void, std::string> set_always_on_top(bool on_top) override;
  std::expected<void, std::string> show_main_window() override;
  bool user_moving() override;

  // While `below` (a file dialog of the program is open), the widget is not kept above other
  // windows, whatever its setting; after, the setting holds again. Event-loop thread only.
  void step_below(bool below);

 private:
  void apply_on_top();
  // Has the widget brought onto a screen again when the screens change under it.
  void follow_screens(WebWindow& window);

  UiThread& ui_;
  AppWindows& windows_;
  QtReminderDisplay displays_;
  DesktopWidget* widget_ = nullptr;
  std::atomic<bool> stopped_{false};
  // Event-loop thread only: the "always on top" setting and whether a dialog holds it off.
  bool on_top_ = false;
  bool below_ = false;
};

// Asked from "widget-monitor" only: its X connection belongs to that thread.
class X11DesktopPresence final : public DesktopPresence {
 public:
  X11DesktopPresence(UiThread& ui, AppWindows& windows) : ui_(ui), windows_(windows) {}
  ~X11DesktopPresence() override;
  X11DesktopPresence(const X11DesktopPresence&) = delete;
  X11DesktopPresence& operator=(const X11DesktopPresence&) = delete;

  std::expected<bool, std::string> obstructed() override;

 private:
  std::expected<bool, std::string> active_window_full_screen();
  bool reminder_window_showing();

  UiThread& ui_;
  AppWindows& windows_;
  _XDisplay* display_ = nullptr;
  bool open_failed_ = false;
};

// Everything of the widget, owned by the application.
class DesktopWidgetHost {
 public:
  // The widget's settings live in `stores`.
  DesktopWidgetHost(UiThread& ui, AppWindows& windows, StoreRegistry& stores);
  ~DesktopWidgetHost();
  DesktopWidget& widget() { return widget_; }
  // A file dialog of the program opened (true) or the last one closed (false).
  void file_dialog_open(bool open) { window_.step_below(open); }
  // Stops the monitor; later window calls do nothing.
  void shutdown();

 private:
  QtWidgetWindow window_;
  X11DesktopPresence presence_;
  DesktopWidget widget_;
};

}  // namespace zavo
