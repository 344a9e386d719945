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
  auto window = probe_.active_window();
  if (!window) {
    log_out("[check_whitelist] Failed to get foreground window");
    return false;
  }
  if (window->pid == 0) {
    log_out("[check_whitelist] Failed to get process ID");
    return false;
  }
  auto executable = probe_.process_executable(window->pid);
  if (!executable) {
    log_out("[check_whitelist] Failed to open process " + std::to_string(window->pid) + ": " + executable.error());
    return false;
  }
  if (executable->empty()) {
    log_out("[check_whitelist] Failed to get module filename");
    return false;
  }
  log_out("[check_whitelist] Process path: " + executable->string());
  auto name = apps_.app_name_for(*executable, window->wm_class);
  if (!name) {
    log_out("[check_whitelist] Failed to get app name from registry");
    return false;
  }
  const bool whitelisted = name_is_whitelisted(*name, settings.whitelist_apps);
  log_out("[check_whitelist] App name: " + *name + ", Whitelisted: " + (whitelisted ? "true" : "false"));
  return whitelisted;
}

}  // namespace zavo
