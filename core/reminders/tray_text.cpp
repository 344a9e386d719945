/*
 * Chooses the tray's texts and writes them. A counting pass uses format_countdown and
 * countdown_tooltip, a pass that does not count uses tray_status_text, and idle_tray_text serves
 * while `running` is clear. set_tray_countdown does the writing and changes the digits of the
 * title alone, leaving the tooltip plain.
 */
#include "core/reminders/tray_text.hpp"

#include <cstdio>

#include "core/app/figures.hpp"
#include "core/app/localization.hpp"

namespace zavo {

std::string format_countdown(std::uint64_t remaining_seconds) {
  // Holds two digits and the terminator; the remainder is 0 to 59, so it fits. Minutes do not roll
  // over into hours: 3725 s gives "62:05".
  char seconds[4];
  std::snprintf(seconds, sizeof seconds, "%02u", static_cast<unsigned>(remaining_seconds % 60));
  return std::to_string(remaining_seconds / 60) + ":" + seconds;
}

std::string countdown_tooltip(std::string_view countdown) {
  return format_message(tr("tray.countdown.tooltip"), {{"time", countdown}});
}

std::string monospace_title(std::string_view title) {
  std::string out;
  // A digit grows to four bytes and a colon to three, so this is enough for the longest result.
  out.reserve(title.size() * 4);
  for (char c : title) {
    if (c >= '0' && c <= '9') {
      // U+1D7F6 + d: F0 9D 9F (B6 + d).
      out += "\xF0\x9D\x9F";
      // For '5' the last byte is 0xBB, giving U+1D7FB; for '9' it is 0xBF, still a valid
      // continuation byte.
      out += static_cast<char>(0xB6 + (c - '0'));
    } else if (c == ':') {
      out += "\xE2\x88\xB6";  // U+2236 RATIO
    } else {
      out += c;
    }
  }
  return out;
}

TrayTexts tray_status_text(const AppSettings& settings, const TimerState& state, const Clock& clock) {
  if (state.suppressed.load()) {
    const std::int64_t remote = state.remote_reminder_at.load();
    std::string text;
    if (remote >= 1) {
      const LocalDateTime local = clock.local(from_unix_millis(remote));
      const std::string time = format_time_of_day(current_language(), local.hour, local.minute);
      text = format_message(tr("tray.phone_reminder.title"), {{"time", time}});
    } else {
      text = std::string(tr("tray.phone_reminder.title_no_time"));
    }
    return {text, text};
  }
  if (settings.today_drink_amount >= settings.gold) {
    return {std::string(tr("status.goal_reached.title")), std::string(tr("status.goal_reached.tooltip"))};
  }
  if (settings.is_paused) {
    return {std::string(tr("status.paused.title")), std::string(tr("status.paused.tooltip"))};
  }
  // Goal and pause are ruled out by now, so on a work day only the reminder hours can be holding
  // the countdown.
  if (settings.is_work_day) return {std::string(), std::string(tr("status.out_of_range.tooltip"))};
  return {std::string(), std::string(tr("status.not_workday.tooltip"))};
}

std::optional<TrayTexts> idle_tray_text(const TimerState& state) {
  if (state.manual_pause.load()) {
    return TrayTexts{std::string(tr("status.paused.title")), std::string(tr("status.paused.tooltip"))};
  }
  if (state.locked.load()) return TrayTexts{std::string(), std::string(tr("status.locked.tooltip"))};
  return std::nullopt;
}

void set_tray_countdown(TraySink* tray, std::string_view title, std::string_view tooltip) {
  if (tray == nullptr) return;
  try {
    if (title.empty()) {
      tray->set_title_tooltip(title, tooltip);
    } else {
      tray->set_title_tooltip(monospace_title(title), tooltip);
    }
  } catch (...) {
    // Tray write errors are dropped.
  }
}

}  // namespace zavo
