#pragma once
// The tray icon's title and tooltip while the timer runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app/settings.hpp"
#include "core/base/clock.hpp"
#include "core/ports/tray_sink.hpp"
#include "core/reminders/timer_state.hpp"

namespace zavo {

struct TrayTexts {
  std::string title;
  std::string tooltip;
  friend bool operator==(const TrayTexts&, const TrayTexts&) = default;
};

// Remaining seconds as minutes, a colon and two-digit seconds: "20:00", "1:05", "120:00".
std::string format_countdown(std::uint64_t remaining_seconds);

// The tooltip while the interval counts: the time left in plain digits, in the current language
// (classic trays and screen readers show the tooltip, not the title's monospace digits).
std::string countdown_tooltip(std::string_view countdown);

// Digits 0-9 become U+1D7F6..U+1D7FF and ':' becomes U+2236; everything else stays.
std::string monospace_title(std::string_view title);

// The texts of a pass in which the interval does not count, first match: suppressed (phone
// reminder, with the other device's time of day in the language's clock when known), goal reached, settings'
// pause, outside the window on a work day, not a work day.
TrayTexts tray_status_text(const AppSettings& settings, const TimerState& state, const Clock& clock);

// The texts while the timer does not run because of the manual pause (the paused texts) or a
// locked session or dark display (an empty title and the locked tooltip); nothing otherwise (the
// tray keeps what it shows, e.g. while a reminder is answered or another device reminds).
std::optional<TrayTexts> idle_tray_text(const TimerState& state);

// Writes both texts; a non-empty title gets the monospace digits. Nothing without a tray.
void set_tray_countdown(TraySink* tray, std::string_view title, std::string_view tooltip);

}  // namespace zavo
