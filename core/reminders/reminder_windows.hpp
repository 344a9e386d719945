#pragma once
// The full-screen reminder windows "reminder_<index>": one per chosen display, built on first use,
// then only hidden and shown again.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/settings.hpp"
#include "core/ports/reminder_display.hpp"

namespace zavo {

inline constexpr std::string_view kReminderLabelPrefix = "reminder_";
inline constexpr std::string_view kReminderRoute = "reminder/";

std::string reminder_label(std::size_t index);
// Longer than the prefix and beginning with it.
bool is_reminder_label(std::string_view label);
// Equal to "reminder_" followed by one of `indices`.
bool is_wanted_reminder_label(std::string_view label, const std::vector<std::size_t>& indices);
// The reminder windows among `labels`, in their order.
std::vector<std::string> reminder_window_labels(const std::vector<std::string>& labels);

// Physical size and position divided by the scale factor, rounded half away from zero; the
// position saturates to 32 bits (NaN gives 0).
LogicalRect logical_rect(const Monitor& monitor);

// Scope "all": every index in order. Scope "primary": the first monitor at the primary's
// position, else 0.
std::vector<std::size_t> reminder_monitor_indices(FullScreenScope scope, const std::vector<Monitor>& monitors,
                                                  const std::optional<Monitor>& primary);

// Rust-style debug form of a float: "1920.0", "1536.5".
std::string float_debug_text(double value);

class ReminderWindows {
 public:
  using ScopeSource = std::function<FullScreenScope()>;

  ReminderWindows(ReminderDisplay& display, ScopeSource scope) : display_(display), scope_(std::move(scope)) {}

  // Hides unwanted reminder windows, then shows (building when needed) one per chosen display.
  // A window that cannot be built is logged and skipped; when nothing could be shown, a reminder
  // window is put on the primary display instead. Answers how many windows are shown.
  std::size_t show_reminder();
  void hide_all_reminder_windows();
  void hide_window_by_label(std::string_view label);

 private:
  bool show_on(std::size_t index, const std::vector<Monitor>& monitors);

  ReminderDisplay& display_;
  ScopeSource scope_;
};

}  // namespace zavo
