/*
 * Chooses which displays get a reminder window and brings the windows in line with that choice.
 * show_reminder reads the monitors, turns the scope into monitor indices, hides reminder windows
 * outside the choice, and has show_on reuse or build one window for each index. The index is the
 * link: it picks the monitor and forms the window's label. No list of windows is kept here;
 * showing and hiding all ask the display for its current labels.
 */
#include "core/reminders/reminder_windows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/base/log.hpp"

namespace zavo {
namespace {

std::int32_t saturate_i32(double value) {
  // NaN fails both comparisons below and would reach the cast, where converting it, like a value
  // out of range, is undefined. Out-of-range values stop at the limits: 3e9 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

std::string position_text(std::int64_t x, std::int64_t y) {
  return "PhysicalPosition { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }";
}

}  // namespace

std::string reminder_label(std::size_t index) { return std::string(kReminderLabelPrefix) + std::to_string(index); }

bool is_reminder_label(std::string_view label) { return label.size() > 8 && label.starts_with(kReminderLabelPrefix); }

bool is_wanted_reminder_label(std::string_view label, const std::vector<std::size_t>& indices) {
  for (std::size_t index : indices) {
    if (label == reminder_label(index)) return true;
  }
  return false;
}

std::vector<std::string> reminder_window_labels(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  for (const auto& label : labels) {
    if (is_reminder_label(label)) out.push_back(label);
  }
  return out;
}

// A 2880 x 1800 monitor at scale 1.5 gives 1920 x 1200. Halves move away from zero on either side
// of the origin: at scale 2, x = 2561 gives 1281 and x = -2561 gives -1281.
LogicalRect logical_rect(const Monitor& m) {
  const double s = m.scale_factor;
  LogicalRect rect;
  rect.width = std::round(static_cast<double>(m.width) / s);
  rect.height = std::round(static_cast<double>(m.height) / s);
  rect.x = saturate_i32(std::round(static_cast<double>(m.x) / s));
  rect.y = saturate_i32(std::round(static_cast<double>(m.y) / s));
  return rect;
}

std::vector<std::size_t> reminder_monitor_indices(FullScreenScope scope, const std::vector<Monitor>& monitors,
                                                  const std::optional<Monitor>& primary) {
  std::vector<std::size_t> indices;
  if (scope == FullScreenScope::All) {
    for (std::size_t i = 0; i < monitors.size(); ++i) indices.push_back(i);
    return indices;
  }
  if (primary) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
      // The primary is recognised by its position alone, and the first match wins.
      if (monitors[i].x == primary->x && monitors[i].y == primary->y) return {i};
    }
  }
  // Index 0 is returned even for an empty list, so callers check it against the monitor count
  // before using it.
  return {0};
}

std::string float_debug_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) {
    // A whole number below 1e16 has at most 16 digits, so with sign and ".0" it fits the buffer
    // easily.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The index must be within monitors, since it is used unchecked; show_reminder tests it first.
bool ReminderWindows::show_on(std::size_t index, const std::vector<Monitor>& monitors) {
  const Monitor& monitor = monitors[index];
  const LogicalRect rect = logical_rect(monitor);
  const std::string label = reminder_label(index);
  const auto labels = display_.window_labels();
  const bool exists = std::find(labels.begin(), labels.end(), label) != labels.end();
  if (exists) {
    log_out("window " + label + ": size=(" + float_debug_text(rect.width) + ", " + float_debug_text(rect.height) +
            "), position=" + position_text(rect.x, rect.y));
    // A window that exists but cannot be shown falls through to the build below under the same
    // label.
    if (display_.show_existing(label, index, monitor, rect)) return true;
  }
  log_out("Monitor " + std::to_string(index) + ": position=" + position_text(monitor.x, monitor.y) +
          ", scale_factor=" + float_debug_text(monitor.scale_factor) + ", scaled_size=(" +
          float_debug_text(rect.width) + ", " + float_debug_text(rect.height) + ")");
  log_out("width xxxxx" + float_debug_text(rect.width) + float_debug_text(rect.height));
  log_out("position xxxxx" + position_text(rect.x, rect.y));
  if (auto built = display_.build_window(label, index, monitor, rect); !built) {
    log_err("failed to create reminder window " + built.error());
    return false;
  }
  return true;
}

std::size_t ReminderWindows::show_reminder() {
  log_out("[windows] show_reminder");
  auto monitors = display_.monitors();
  // Without monitors nothing is hidden either, so existing windows stay as they are.
  if (!monitors || monitors->empty()) return 0;
  const auto primary = display_.primary_monitor();
  // An unset scope source counts as All.
  const auto indices = reminder_monitor_indices(scope_ ? scope_() : FullScreenScope::All, *monitors, primary);

  for (const auto& label : reminder_window_labels(display_.window_labels())) {
    // Matters when the choice shrinks: with reminder_0 and reminder_1 present and only index 0
    // wanted, reminder_1 is hidden.
    if (!is_wanted_reminder_label(label, indices)) display_.hide_window(label);
  }

  std::size_t shown = 0;
  for (std::size_t index : indices) {
    if (index >= monitors->size()) continue;
    if (show_on(index, *monitors)) ++shown;
  }
  if (shown > 0) return shown;

  // Nothing could be shown: put any existing reminder window on the primary display, so a
  // reminder is never left running with nothing on screen.
  const std::size_t fallback = reminder_monitor_indices(FullScreenScope::Primary, *monitors, primary).front();
  if (fallback >= monitors->size()) return 0;
  const LogicalRect rect = logical_rect((*monitors)[fallback]);
  // Labels are read afresh because the attempts above may have changed them. The first window that
  // can be shown ends the search, whatever index its label carries.
  for (const auto& label : reminder_window_labels(display_.window_labels())) {
    if (display_.show_existing(label, fallback, (*monitors)[fallback], rect)) return 1;
  }
  return 0;
}

void ReminderWindows::hide_all_reminder_windows() {
  // Goes by label and not by the current scope, so windows of displays no longer chosen are hidden
  // too.
  for (const auto& label : reminder_window_labels(display_.window_labels())) display_.hide_window(label);
}

void ReminderWindows::hide_window_by_label(std::string_view label) { display_.hide_window(label); }

}  // namespace zavo
