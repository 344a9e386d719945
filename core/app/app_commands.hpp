#pragma once
// The shell's own command bodies (runtime information, `setting`, start at login, `quit`, and the
// two small bodies of the dispatcher itself), and the wiring of every body that exists so far.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/autostart.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/settings.hpp"
#include "core/base/clock.hpp"
#include "core/base/json.hpp"
#include "core/ports/app_control.hpp"
#include "core/ports/system_info.hpp"
#include "core/reminders/installed_apps.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/store/store.hpp"

namespace zavo {

class DesktopAnalytics;
class GoogleSignIn;
class DesktopNotifier;
class ReminderSessions;

// What the wired bodies use. Everything outlives the dispatcher.
struct AppServices {
  StoreRegistry& stores;
  const Clock& clock;
  TimerState& timer;
  AppControl& app;
  const SystemInfo& system;
  Autostart& autostart;
  std::string version;  // "0.6.5", with "-pre" and "+build" when present
  DesktopAnalytics* analytics = nullptr;  // the analytics commands are wired when set
  InstalledApps* installed_apps = nullptr;  // `get_installed_apps` is wired when set
  ReminderSessions* reminders = nullptr;  // the reminder-session commands are wired when set
  DesktopNotifier* notifications = nullptr;  // the desktop-notification commands are wired when set
  GoogleSignIn* google = nullptr;  // `google_oauth_sign_in` is wired when set
};

// `RuntimeInfo`, snake_case keys in this order: is_running, app_settings, version, os_version,
// os_arch, chip_info. `os_version` is the system's name (its family when the name is unknown),
// one space and the architecture.
OrderedJson runtime_info_json(bool is_running, const AppSettings& settings, std::string_view version,
                              const OsFacts& os);

// The last millisecond of 2099 (UTC); later, zero and negative times mean none.
inline constexpr std::int64_t kLastRemoteReminderAt = 4'102'444'799'999;

// `nextAt` when 1 <= nextAt <= kLastRemoteReminderAt, else 0.
constexpr std::int64_t remote_reminder_value(std::int64_t next_at) {
  return static_cast<std::uint64_t>(next_at) - 1 < static_cast<std::uint64_t>(kLastRemoteReminderAt) ? next_at : 0;
}

// "main_window_size: PhysicalSize { width: W, height: H }".
std::string main_window_size_line(const std::optional<PhysicalSize>& size);

// Wires every command whose body is built so far; the others keep answering "not available yet".
void wire_available_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace zavo
