/*
 * Runs the desktop widget window: opens it as the saved settings say, places it on a monitor,
 * remembers where it was moved and hides it while the timer is locked or the presence check
 * reports an obstruction. Commands and a monitor thread share atomic flags, where `enabled` is the
 * user's choice and `shown` is what was last requested of the window. Showing, hiding and closing
 * are posted through the window port. A move is first kept in memory and marked pending, and a
 * later monitor pass, or switching the widget off, writes it to the store.
 */
#include "core/reminders/desktop_widget.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/app/dispatcher.hpp"
#include "core/app/store_files.hpp"
#include "core/base/executor.hpp"
#include "core/base/log.hpp"

namespace zavo {
namespace {

constexpr double kMinOverlapX = 80;  // scaled pixels of the widget's width that must be on a monitor
constexpr double kMinOverlapY = 50;
// Distances from the monitor's right and bottom edges before scaling: at a scale of 1.5 they
// become 36 and 72 pixels.
constexpr double kMarginRight = 24;
constexpr double kMarginBottom = 48;

std::int32_t clamp_i64(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

bool overlaps_enough(const WidgetPosition& p, const Monitor& m) {
  const double s = m.scale_factor;
  const double mx = m.x, my = m.y, mw = m.width, mh = m.height;
  // Each axis needs an overlap larger than its minimum, measured with this monitor's scale. On a
  // monitor from 0 to 1920 at scale 1, a widget at x 1839 still passes on the right and one at
  // 1840 does not.
  return p.x + kDesktopWidgetWidth * s - kMinOverlapX * s > mx && mx + mw > p.x + kMinOverlapX * s &&
         p.y + kDesktopWidgetHeight * s - kMinOverlapY * s > my && my + mh > p.y + kMinOverlapY * s;
}

std::pair<std::int32_t, std::int32_t> bottom_right(const Monitor& m) {
  const double s = m.scale_factor;
  // Size and margin are scaled and truncated separately; at scale 1.25 the right margin takes off
  // 30 pixels. The sum is done in 64 bits so that a monitor's offset plus its width cannot
  // overflow.
  const std::int64_t x =
      std::int64_t{m.x} + m.width - truncate_to_i32(kDesktopWidgetWidth * s) - truncate_to_i32(kMarginRight * s);
  const std::int64_t y =
      std::int64_t{m.y} + m.height - truncate_to_i32(kDesktopWidgetHeight * s) - truncate_to_i32(kMarginBottom * s);
  return {x <= 0 ? 0 : clamp_i64(x), y <= 0 ? 0 : clamp_i64(y)};
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so NaN becomes
  // 0 and large values stop at the limits: 1e12 gives 2147483647, while -3.7 simply gives -3.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

std::optional<WidgetPosition> read_widget_position(const std::optional<Json>& stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  auto x = stored->find("x");
  auto y = stored->find("y");
  // Half a position is no position: if either axis is missing or not a number, the caller falls
  // back to the default corner.
  if (x == stored->end() || y == stored->end() || !x->is_number() || !y->is_number()) return std::nullopt;
  return WidgetPosition{x->get<double>(), y->get<double>()};
}

std::optional<std::pair<std::int32_t, std::int32_t>> widget_placement(
    const std::optional<WidgetPosition>& remembered, const std::expected<std::vector<Monitor>, std::string>& monitors,
    const std::optional<Monitor>& primary) {
  if (remembered && monitors) {
    // An empty list gives nothing to check against, so the remembered place is accepted. A failed
    // query is different: it skips this block and goes on to the primary monitor.
    bool usable = monitors->empty();
    for (const Monitor& m : *monitors) usable = usable || overlaps_enough(*remembered, m);
    if (usable) return std::pair{truncate_to_i32(remembered->x), truncate_to_i32(remembered->y)};
  }
  if (primary) return bottom_right(*primary);
  if (monitors && !monitors->empty()) return bottom_right(monitors->front());
  // With no monitor known, show_desktop_widget sets no position and leaves the new window where it
  // is.
  return std::nullopt;
}

std::optional<std::pair<std::int32_t, std::int32_t>> widget_rescue_place(const WidgetPosition& position,
                                                                         const std::vector<Monitor>& monitors) {
  const Monitor* nearest = nullptr;
  double nearest_distance = 0;
  for (const Monitor& m : monitors) {
    // One monitor with enough overlap settles it, whatever the others say: no result means the
    // widget stays put.
    if (overlaps_enough(position, m)) return std::nullopt;
    // The gap between the widget and the monitor (0 along an axis on which they overlap).
    const double s = m.scale_factor;
    const double right = position.x + kDesktopWidgetWidth * s;
    const double bottom = position.y + kDesktopWidgetHeight * s;
    const double mx = m.x, my = m.y, mw = m.width, mh = m.height;
    // At scale 1, a widget at x 2500 beside a monitor covering 0 to 1920 has a gap of 580. Where
    // the two overlap, both differences are negative and 0 wins.
    const double dx = std::max({0.0, mx - right, position.x - (mx + mw)});
    const double dy = std::max({0.0, my - bottom, position.y - (my + mh)});
    const double distance = std::hypot(dx, dy);
    // The strict comparison keeps the earlier monitor when two are equally near.
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &m;
      nearest_distance = distance;
    }
  }
  if (nearest == nullptr) return std::nullopt;
  const Monitor& m = *nearest;
  const double s = m.scale_factor;
  const auto clamp_axis = [](double value, double low, double span, double size) {
    // A widget larger than the monitor keeps its top-left corner on it.
    return std::max(low, std::min(value, low + span - size));
  };
  // Moves the widget only as far as needed, flush with the edge and without the margins of
  // bottom_right. On a monitor from 0 to 1920, a size of 200 turns x 2500 into 1720, and an x
  // already inside stays.
  const double x = clamp_axis(position.x, m.x, m.width, std::trunc(kDesktopWidgetWidth * s));
  const double y = clamp_axis(position.y, m.y, m.height, std::trunc(kDesktopWidgetHeight * s));
  return std::pair{truncate_to_i32(x), truncate_to_i32(y)};
}

std::optional<bool> read_general_settings(StoreRegistry& stores, const std::string& key) {
  auto store = stores.open(kConfigStoreFile);
  // An unreadable store, a missing key and a value that is not a boolean all give nothing, so each
  // caller picks its own default.
  if (!store) return std::nullopt;
  auto general = (*store)->get("general");
  if (!general || !general->is_object()) return std::nullopt;
  auto member = general->find(key);
  if (member == general->end() || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

DesktopWidget::DesktopWidget(StoreRegistry& stores, WidgetWindow& window, DesktopPresence& presence, TimerState& timer)
    : stores_(stores), window_(window), presence_(presence), timer_(timer) {}

DesktopWidget::~DesktopWidget() { stop(); }

void DesktopWidget::stop() {
  {
    // Set under the mutex so that the monitor cannot check the flag, miss the change and then
    // sleep through the notification.
    std::lock_guard lock(monitor_mutex_);
    monitor_stop_ = true;
  }
  monitor_cv_.notify_all();
  // After the first join the thread is no longer joinable, so the destructor may call stop again.
  if (monitor_.joinable()) monitor_.join();
}

void DesktopWidget::wake_monitor() {
  // Taking the lock orders the change the caller made before the monitor's check of it.
  { std::lock_guard lock(monitor_mutex_); }
  monitor_cv_.notify_all();
}

bool DesktopWidget::monitor_has_work() const { return state_.enabled.load() || position_pending_.load(); }

void DesktopWidget::monitor_main(std::chrono::milliseconds period) {
  std::unique_lock lock(monitor_mutex_);
  for (;;) {
    // Nothing to watch while the widget is off and no move waits to be written: no wake-ups.
    if (!monitor_has_work()) {
      monitor_parked_.store(true);
      monitor_cv_.wait(lock, [this] { return monitor_stop_ || monitor_has_work(); });
      monitor_parked_.store(false);
    }
    // The wait comes before the work, so a pass runs one full period after starting or waking.
    // Only a stop request ends the wait early.
    if (monitor_cv_.wait_for(lock, period, [this] { return monitor_stop_; })) return;
    // Released for the pass, which may write files: wake_monitor and stop take the same mutex and
    // would otherwise be blocked until it ends.
    lock.unlock();
    monitor_pass();
    monitor_passes_.fetch_add(1);
    lock.lock();
  }
}

void DesktopWidget::start_desktop_widget(bool start_monitor, std::chrono::milliseconds monitor_period) {
  // The two settings default differently when missing: comparing with != false makes always-on-top
  // on, while == true below leaves the widget off.
  state_.always_on_top.store(read_general_settings(stores_, "isDesktopWidgetAlwaysOnTop") != false);
  if (read_general_settings(stores_, "isDesktopWidget") == true) {
    state_.enabled.store(true);
    state_.shown.store(true);
    post_show();
  }
  if (!start_monitor) return;
  try {
    monitor_ = std::thread([this, monitor_period] {
      set_current_thread_name("widget-monitor");
      monitor_main(monitor_period);
    });
  } catch (const std::system_error&) {
    // Start-up carries on without a monitor.
  }
}

void DesktopWidget::post_show() {
  // A show that waited while the widget was switched off is dropped.
  window_.post([this] {
    if (state_.enabled.load()) show_desktop_widget();
  });
}

void DesktopWidget::post_hide() {
  window_.post([this] {
    if (window_.exists()) window_.hide();
  });
}

void DesktopWidget::show_desktop_widget() {
  // An existing window keeps its place; only a newly built one gets its position from the store or
  // the monitors.
  if (window_.exists()) {
    window_.show_existing();
    return;
  }
  if (auto built = window_.build(state_.always_on_top.load()); !built) {
    log_err("[widget] creating the desktop widget window failed: " + built.error());
    return;
  }
  std::optional<WidgetPosition> remembered;
  if (auto store = stores_.open(kDesktopWidgetStoreFile)) remembered = read_widget_position((*store)->get("position"));
  const auto monitors = window_.monitors();
  const auto primary = window_.primary_monitor();
  // Positioned before it is shown, so that it does not appear in one place and then jump.
  if (auto place = widget_placement(remembered, monitors, primary))
    window_.set_outer_position(place->first, place->second);
  window_.show_new();
}

void DesktopWidget::save_widget_window_position() {
  auto position = window_.outer_position();
  if (!position) return;
  // During a drag the window is not pulled back under the user's hand. The flag makes a later
  // monitor pass call this method again, and the place reached so far is still recorded.
  if (window_.user_moving()) {
    recheck_place_.store(true);
  } else if (const auto monitors = window_.monitors(); monitors) {
    const WidgetPosition here{static_cast<double>(position->first), static_cast<double>(position->second)};
    if (const auto place = widget_rescue_place(here, *monitors)) {
      window_.set_outer_position(place->first, place->second);
      // The corrected place is what gets recorded, not the one out of reach.
      position = place;
    }
  }
  {
    std::lock_guard lock(position_mutex_);
    position_ = WidgetPosition{static_cast<double>(position->first), static_cast<double>(position->second)};
  }
  // Raised after position_ is stored, so whoever sees the flag finds the new place, and before the
  // wake-up, so a parked monitor finds work.
  position_pending_.store(true);
  wake_monitor();
}

void DesktopWidget::save_widget_position() {
  // Cleared before the position is read: a move that arrives during the write raises it again and
  // is written later. Several moves between two passes become one write.
  if (!position_pending_.exchange(false)) return;
  std::optional<WidgetPosition> position;
  {
    std::lock_guard lock(position_mutex_);
    position = position_;
  }
  if (!position) return;
  auto store = stores_.open(kDesktopWidgetStoreFile);
  if (!store) return;
  Json value = Json::object();
  value["x"] = position->x;
  value["y"] = position->y;
  auto saved = (*store)->set("position", std::move(value));
  if (saved) saved = (*store)->save();
  if (!saved) log_err("[widget] saving the widget position failed: " + saved.error());
}

void DesktopWidget::set_desktop_widget(bool enabled) {
  state_.enabled.exchange(enabled);
  state_.shown.exchange(enabled);
  if (enabled) {
    // With the widget off the monitor may be parked without a time-out, so it has to be told that
    // there is something to watch again.
    wake_monitor();
    post_show();
    return;
  }
  // The place is read and written before the close is posted, because a closed window can no
  // longer be asked for it.
  if (window_.exists()) save_widget_window_position();
  save_widget_position();
  window_.post([this] {
    if (window_.exists()) window_.close();
  });
}

void DesktopWidget::set_desktop_widget_always_on_top(bool always_on_top) {
  // Stored first, so that a window built later starts with this value; the task below only updates
  // a window that already exists.
  state_.always_on_top.exchange(always_on_top);
  window_.post([this, always_on_top] {
    if (!window_.exists()) return;
    if (auto applied = window_.set_always_on_top(always_on_top); !applied) {
      log_err("[widget] changing always-on-top failed: " + applied.error());
    }
  });
}

void DesktopWidget::open_desktop_widget_main() {
  if (auto shown = window_.show_main_window(); !shown)
    log_err("[widget] showing the main window failed: " + shown.error());
}

void DesktopWidget::monitor_pass() {
  // Clearing the flag first lets a drag that is still going on raise it again for the next pass.
  if (recheck_place_.exchange(false)) {
    // Where the last move left it is looked at first; what it records is written next time.
    window_.post([this] {
      if (window_.exists()) save_widget_window_position();
    });
  } else {
    save_widget_position();
  }
  if (!state_.enabled.load()) return;
  if (timer_.locked.load()) {
    // exchange returns the old value, so the hide is posted only when `shown` changes from true to
    // false, not on every pass while locked.
    if (state_.shown.exchange(false)) post_hide();
    return;
  }
  auto covered = presence_.obstructed();
  // A presence check that fails counts as not obstructed, so the widget is kept or brought back.
  if (covered && *covered) {
    if (state_.shown.exchange(false)) post_hide();
    return;
  }
  // Reached only when enabled, unlocked and unobstructed: a widget hidden by an earlier pass comes
  // back once.
  if (!state_.shown.load()) {
    state_.shown.exchange(true);
    post_show();
  }
}

// The handlers hold a reference, so the widget must outlive the dispatcher's use of them.
void wire_desktop_widget_commands(Dispatcher& dispatcher, DesktopWidget& widget) {
  dispatcher.wire("set_desktop_widget", [&widget](const CommandArgs& args) -> CommandResult {
    widget.set_desktop_widget(args.boolean("enabled"));
    return OrderedJson(nullptr);
  });
  dispatcher.wire("set_desktop_widget_always_on_top", [&widget](const CommandArgs& args) -> CommandResult {
    widget.set_desktop_widget_always_on_top(args.boolean("alwaysOnTop"));
    return OrderedJson(nullptr);
  });
  dispatcher.wire("open_desktop_widget_main", [&widget](const CommandArgs&) -> CommandResult {
    widget.open_desktop_widget_main();
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
