/*
 * Finds the program behind the foreground window, resolves it to an application name and looks
 * that name up in the user's list. The private check goes through these steps in order and answers
 * false at the first that fails, leaving a line that says where. check_whitelist runs it under the
 * mutex and compares its lines with the previous ones.
 */
#include "core/reminders/whitelist.hpp"

#include "core/base/log.hpp"

namespace zavo {

bool name_is_whitelisted(std::string_view app_name, const std::vector<std::string>& whitelist_apps) {
  const std::string name = lower_utf8(app_name);
  for (const std::string& entry : whitelist_apps) {
    if (lower_utf8(entry) == name) return true;
  }
  return false;
}

bool ForegroundWhitelist::check_whitelist(const AppSettings& settings) {
  // Held across the probing too, so concurrent callers run one after another and each compares
  // with a complete earlier result.
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  const bool whitelisted = check(settings, lines);
  // The path and process number are part of the text, so switching to another program is logged
  // even when the answer stays the same.
  if (lines != last_lines_) {
    for (const auto& line : lines) log_out(line);
    last_lines_ = std::move(lines);
  }
  return whitelisted;
}

bool ForegroundWhitelist::check(const AppSettings& settings, std::vector<std::string>& lines) {
  auto window = probe_.active_window();
  if (!window) {
    lines.push_back("[check_whitelist] Failed to get foreground window");
    return false;
  }
  if (window->pid == 0) {
    lines.push_back("[check_whitelist] Failed to get process ID");
    return false;
  }
  auto executable = probe_.process_executable(window->pid);
  if (!executable) {
    lines.push_back("[check_whitelist] Failed to open process " + std::to_string(window->pid) + ": " +
                    executable.error());
    return false;
  }
  if (executable->empty()) {
    lines.push_back("[check_whitelist] Failed to get module filename");
    return false;
  }
  lines.push_back("[check_whitelist] Process path: " + executable->string());
  auto name = apps_.app_name_for(*executable, window->wm_class);
  if (!name) {
    lines.push_back("[check_whitelist] Failed to get app name from registry");
    return false;
  }
  const bool whitelisted = name_is_whitelisted(*name, settings.whitelist_apps);
  lines.push_back("[check_whitelist] App name: " + *name + ", Whitelisted: " + (whitelisted ? "true" : "false"));
  return whitelisted;
}

}  // namespace zavo
