#include "core/app/app_commands.hpp"

#include "core/analytics/analytics_commands.hpp"
#include "core/app/localization.hpp"
#include "core/base/log.hpp"
#include "core/cloud/google_auth.hpp"
#include "core/reminders/desktop_notification.hpp"
#include "core/reminders/reminder_commands.hpp"

namespace zavo {

OrderedJson runtime_info_json(bool is_running, const AppSettings& settings, std::string_view version,
                              const OsFacts& os) {
  OrderedJson info = OrderedJson::object();
  info["is_running"] = is_running;
  info["app_settings"] = to_json(settings);
  info["version"] = std::string(version);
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

void wire_available_commands(Dispatcher& dispatcher, AppServices& s) {
  dispatcher.wire("quit", [&s](const CommandArgs&) -> CommandResult {
    s.app.exit(0);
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
      log_err("get_app_runtime_info: " + settings.error());
      return std::unexpected(std::string(tr("err.store_unavailable")));
    }
    const bool running = s.timer.running.load();
    return runtime_info_json(running, *settings, s.version, s.system.os_facts());
  });

  dispatcher.wire("enable_silent_autostart", [&s](const CommandArgs&) -> CommandResult {
    auto enabled = enable_silent_autostart(s.autostart);
    if (!enabled) return std::unexpected(enabled.error());
    return OrderedJson(nullptr);
  });

  // True only when the build carries a Google registration (or a loopback test one).
  dispatcher.wire("google_oauth_available", [&s](const CommandArgs&) -> CommandResult {
    return OrderedJson(s.google != nullptr && s.google->available());
  });
  if (s.google != nullptr) {
    dispatcher.wire("google_oauth_sign_in", [&s](const CommandArgs&) -> CommandResult {
      // The page the browser shows at the end is in the program's language.
      GoogleBrowserTexts texts{std::string(tr("google.page.done")), std::string(tr("google.page.cancelled")),
                               std::string(tr("google.page.failed"))};
      auto token = s.google->sign_in(texts);
      if (!token) return std::unexpected(token.error());
      return OrderedJson(*token);
    });
    // Ends a sign-in still waiting for the browser; it answers "google_cancelled".
    dispatcher.wire("google_oauth_cancel", [&s](const CommandArgs&) -> CommandResult {
      s.google->cancel();
      return OrderedJson(nullptr);
    });
  }

  dispatcher.wire("sync_set_remote_reminder", [&s](const CommandArgs& args) -> CommandResult {
    s.timer.remote_reminder_at.exchange(remote_reminder_value(args.i64("nextAt")));
    return OrderedJson(nullptr);
  });

  if (s.analytics) wire_analytics_commands(dispatcher, *s.analytics);

  dispatcher.wire("start_timer", [&s](const CommandArgs&) -> CommandResult {
    s.timer.clear_manual_pause();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("pause_timer", [&s](const CommandArgs&) -> CommandResult {
    s.timer.set_manual_pause();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("reset_timer", [&s](const CommandArgs&) -> CommandResult {
    s.timer.stop_timer_and_resync();
    return OrderedJson(nullptr);
  });

  dispatcher.wire("sync_set_suppressed", [&s](const CommandArgs& args) -> CommandResult {
    s.timer.set_suppressed(args.boolean("suppressed"));
    return OrderedJson(nullptr);
  });

  dispatcher.wire("sync_desktop_state",
                  [&s](const CommandArgs&) -> CommandResult { return sync_desktop_state(s.timer); });

  if (s.installed_apps != nullptr) {
    dispatcher.wire("get_installed_apps", [&s](const CommandArgs&) -> CommandResult {
      return OrderedJson(s.installed_apps->list_installed_apps());
    });
  }

  if (s.reminders != nullptr) wire_reminder_commands(dispatcher, *s.reminders);
  if (s.notifications != nullptr) wire_desktop_notification_commands(dispatcher, *s.notifications);
}

}  // namespace zavo
