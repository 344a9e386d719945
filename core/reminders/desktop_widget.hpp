#pragma once
// The desktop widget's native side: the window "desktop_widget" (created on demand, placed at its
// remembered position or in the bottom-right corner of the primary display), its commands, its
// position in "desktop_widget_store.json", and the thread "widget-monitor" that saves a moved
// position and hides the widget while the session is locked or the desktop is covered. While the
// widget is off (and no move waits to be saved) the monitor sleeps until it is switched on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/json.hpp"
#include "core/ports/widget_window.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/reminders/timer_thread.hpp"
#include "core/store/store.hpp"

namespace zavo {

class Dispatcher;

inline constexpr std::string_view kDesktopWidgetLabel = "desktop_widget";
inline constexpr std::string_view kDesktopWidgetRoute = "widget/";
inline constexpr std::string_view kDesktopWidgetTitle = "Zavo Widget";
inline constexpr int kDesktopWidgetWidth = 340;   // logical pixels
inline constexpr int kDesktopWidgetHeight = 132;  // logical pixels
inline constexpr std::chrono::milliseconds kWidgetMonitorPeriod{2000};

struct WidgetState {
  std::atomic<bool> enabled{false};
  std::atomic<bool> shown{false};
  std::atomic<bool> always_on_top{true};
};

struct WidgetPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const WidgetPosition&, const WidgetPosition&) = default;
};

// The stored "position" when it is an object whose "x" and "y" are both JSON numbers.
std::optional<WidgetPosition> read_widget_position(const std::optional<Json>& stored);

// Truncates toward zero, saturating at the 32-bit limits (NaN gives 0).
std::int32_t truncate_to_i32(double value);

// Where a new widget window goes: the remembered position when more than 80 × 50 scaled pixels of
// the widget lie on one of the monitors (or the list is empty), else the bottom-right corner of
// the primary monitor (the first listed when there is no primary); nothing (the system places the
// window) when no monitor can be had.
std::optional<std::pair<std::int32_t, std::int32_t>> widget_placement(
    const std::optional<WidgetPosition>& remembered, const std::expected<std::vector<Monitor>, std::string>& monitors,
    const std::optional<Monitor>& primary);

// Where a widget at `position` is brought when no monitor holds enough of it (as widget_placement
// counts it): the place nearest to it that lies wholly on the monitor nearest to it. Nothing when
// a monitor holds enough of it or there is no monitor.
std::optional<std::pair<std::int32_t, std::int32_t>> widget_rescue_place(const WidgetPosition& position,
                                                                         const std::vector<Monitor>& monitors);

// The boolean member `key` of the `general` object of "config_store.json"; none otherwise.
std::optional<bool> read_general_settings(StoreRegistry& stores, const std::string& key);

class DesktopWidget {
 public:
  DesktopWidget(StoreRegistry& stores, WidgetWindow& window, DesktopPresence& presence, TimerState& timer);
  ~DesktopWidget();  // stops the monitor
  DesktopWidget(const DesktopWidget&) = delete;
  DesktopWidget& operator=(const DesktopWidget&) = delete;

  // Setup's step, on the event-loop thread: reads the switches, shows the widget when it is on,
  // and starts "widget-monitor" (`start_monitor` false leaves the thread out, for tests), which
  // makes a pass every `monitor_period` while the widget is on or a move waits to be saved.
  void start_desktop_widget(bool start_monitor = true, std::chrono::milliseconds monitor_period = kWidgetMonitorPeriod);
  void stop();

  // Commands (event-loop thread).
  void set_desktop_widget(bool enabled);
  void set_desktop_widget_always_on_top(bool always_on_top);
  void open_desktop_widget_main();

  // Event-loop thread.
  void show_desktop_widget();
  // The window moved: its outer position is recorded in memory. A widget that came to rest where
  // no monitor holds enough of it is brought onto the nearest one first.
  void save_widget_window_position();
  // Writes a recorded position that is not stored yet; any thread.
  void save_widget_position();

  // One cycle of the monitor after its wait (the thread's body calls it).
  void monitor_pass();

  const WidgetState& state() const { return state_; }
  // The monitor thread waits for the widget to be switched on, with no timed wake-ups.
  bool monitor_parked() const { return monitor_parked_.load(); }
  // Passes the monitor thread has made.
  std::uint64_t monitor_passes() const { return monitor_passes_.load(); }

 private:
  void post_show();
  void post_hide();
  void wake_monitor();
  bool monitor_has_work() const;
  void monitor_main(std::chrono::milliseconds period);

  StoreRegistry& stores_;
  WidgetWindow& window_;
  DesktopPresence& presence_;
  TimerState& timer_;
  WidgetState state_;
  std::mutex position_mutex_;
  std::optional<WidgetPosition> position_;
  std::atomic<bool> position_pending_{false};
  // A move was recorded while the user may still have been moving the widget: the monitor's next
  // pass looks at its resting place once more.
  std::atomic<bool> recheck_place_{false};
  std::mutex monitor_mutex_;
  std::condition_variable monitor_cv_;
  bool monitor_stop_ = false;  // guarded by monitor_mutex_
  std::atomic<bool> monitor_parked_{false};
  std::atomic<std::uint64_t> monitor_passes_{0};
  std::thread monitor_;
};

// `set_desktop_widget`, `set_desktop_widget_always_on_top`, `open_desktop_widget_main`.
void wire_desktop_widget_commands(Dispatcher& dispatcher, DesktopWidget& widget);

}  // namespace zavo
