#pragma once
// Whether the application in the foreground is one the user whitelisted.
#include <mutex>
#include <string>
#include <vector>

#include "core/app/settings.hpp"
#include "core/ports/foreground_probe.hpp"
#include "core/reminders/installed_apps.hpp"

namespace zavo {

class WhitelistCheck {
 public:
  virtual ~WhitelistCheck() = default;
  // True when the foreground application's name equals an entry of `whitelist_apps`, ignoring
  // letter case; false otherwise and on every failure.
  virtual bool check_whitelist(const AppSettings& settings) = 0;
};

// The foreground window's process program (or window class), named by its desktop entry.
class ForegroundWhitelist final : public WhitelistCheck {
 public:
  ForegroundWhitelist(ForegroundProbe& probe, InstalledApps& apps) : probe_(probe), apps_(apps) {}
  // Called once a second: its diagnostic lines are written only when they differ from the
  // previous pass's (a changed state), never the same lines every pass.
  bool check_whitelist(const AppSettings& settings) override;

 private:
  bool check(const AppSettings& settings, std::vector<std::string>& lines);

  ForegroundProbe& probe_;
  InstalledApps& apps_;
  std::mutex mutex_;
  std::vector<std::string> last_lines_;
};

// Whole-name comparison after lower-casing both sides; no trimming.
bool name_is_whitelisted(std::string_view app_name, const std::vector<std::string>& whitelist_apps);

}  // namespace zavo
