#pragma once
// The application's own command bodies (runtime information, `setting`, start at login, `quit`)
// and their wiring. Each feature folder wires its own commands; the host calls every wiring.
#include <atomic>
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
#include "core/store/store.hpp"

namespace zavo {

// What the wired bodies use. Everything outlives the dispatcher.
struct AppServices {
  StoreRegistry& stores;
  const Clock& clock;
  const std::atomic<bool>& timer_running;  // the reminder timer counts down
  AppControl& app;
  const SystemInfo& system;
  Autostart& autostart;
  std::string version;  // "0.6.5", with "-pre" and "+build" when present
};

// `RuntimeInfo`, snake_case keys in this order: is_running, app_settings, version, os_version,
// os_arch, chip_info. `os_version` is the system's name (its family when the name is unknown),
// one space and the architecture.
OrderedJson runtime_info_json(bool is_running, const AppSettings& settings, std::string_view version,
                              const OsFacts& os);

// "main_window_size: PhysicalSize { width: W, height: H }".
std::string main_window_size_line(const std::optional<PhysicalSize>& size);

// quit, setting, get_app_runtime_info and enable_silent_autostart.
void wire_app_commands(Dispatcher& dispatcher, AppServices& services);

}  // namespace zavo
