/*
 * Binds four command names to lambdas that read the shared services and answer with JSON or an
 * error text. The lambdas hold the services by reference, so the struct passed at wiring must
 * outlive every call. The answer with the runtime facts is put together by a free function that
 * takes plain values and touches no service.
 */
#include "core/app/app_commands.hpp"

#include "core/app/localization.hpp"
#include "core/base/log.hpp"

namespace zavo {

OrderedJson runtime_info_json(bool is_running, const AppSettings& settings, std::string_view version,
                              const OsFacts& os) {
  OrderedJson info = OrderedJson::object();
  info["is_running"] = is_running;
  info["app_settings"] = to_json(settings);
  info["version"] = std::string(version);
  // An empty name with family "linux" and architecture "x86_64" gives "linux x86_64".
  info["os_version"] = (os.name.empty() ? os.family : os.name) + " " + os.arch;
  info["os_arch"] = os.arch;
  info["chip_info"] = "Unknown";
  return info;
}

std::string main_window_size_line(const std::optional<PhysicalSize>& size) {
  if (!size) return "main_window_size: unavailable";
  return "main_window_size: PhysicalSize { width: " + std::to_string(size->width) +
         ", height: " + std::to_string(size->height) + " }";
}

void wire_app_commands(Dispatcher& dispatcher, AppServices& s) {
  dispatcher.wire("quit", [&s](const CommandArgs&) -> CommandResult {
    s.app.exit(0);
    // A JSON null is the success answer of a command that has nothing to return.
    return OrderedJson(nullptr);
  });

  dispatcher.wire("setting", [&s](const CommandArgs&) -> CommandResult {
    log_out(main_window_size_line(s.app.window_inner_size("main")));
    OrderedJson answer = OrderedJson::object();
    answer["screen"] = 2;
    return answer;
  });

  dispatcher.wire("get_app_runtime_info", [&s](const CommandArgs&) -> CommandResult {
    auto settings = load_app_settings(s.stores, s.clock);
    if (!settings) {
      // The cause goes to the log, while the page gets the localized text without it.
      log_err("get_app_runtime_info: " + settings.error());
      return std::unexpected(std::string(tr("err.store_unavailable")));
    }
    const bool running = s.timer_running.load();
    return runtime_info_json(running, *settings, s.version, s.system.os_facts());
  });

  dispatcher.wire("enable_silent_autostart", [&s](const CommandArgs&) -> CommandResult {
    auto enabled = enable_silent_autostart(s.autostart);
    if (!enabled) return std::unexpected(enabled.error());
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
