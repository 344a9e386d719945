#include "host/setup.hpp"

#include <chrono>

#include <QCloseEvent>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/log.hpp"
#include "core/drinks/drink_history_signal.hpp"
#include "core/drinks/drink_store.hpp"
#include "host/application.hpp"
#include "host/desktop_widget_host.hpp"
#include "core/reminders/timer_state.hpp"
#include "host/reminder_windows.hpp"
#include "host/web_window.hpp"

namespace zavo {

bool has_silent_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kSilentArg) return true;
  }
  return false;
}

bool has_silent_arg(const QStringList& args) {
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String(kSilentArg.data(), static_cast<qsizetype>(kSilentArg.size()))) return true;
  }
  return false;
}

std::expected<void, std::string> show_main_window(UiThread& ui, AppWindows& windows) {
  auto run = [&windows]() -> std::expected<void, std::string> {
    WebWindow* main = windows.window(kMainWindowLabel);
    if (main == nullptr) return std::unexpected(std::string("window not found"));
    if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
    return {};
  };
  if (ui.is_ui_thread()) return run();
  auto result = ui.call(run, std::chrono::seconds(10));
  if (!result) return std::unexpected(std::string("runtime error: the event loop did not answer"));
  return *result;
}

void on_second_instance(UiThread& ui, AppWindows& windows, const QStringList& args, const QString&) {
  if (has_silent_arg(args)) return;
  if (auto shown = show_main_window(ui, windows); !shown) {
    log_err("showing the settings window failed: " + shown.error());
  }
}

void intercept_main_close(WebWindow& window, QCloseEvent* event) {
  event->ignore();
  window.hide();
  log_out("window close request intercepted");
}

std::expected<void, std::string> setup_app(Application& app) {
  // 1. Temporary files of saves that a crash or a kill interrupted: every one whose writer is gone
  // (a restart after a crash comes within a second), and any older than a minute.
  remove_stale_temp_files(app.stores().data_dir(), app.clock().now(), std::chrono::minutes(1));

  // 2. The drink history, with automatic saving off; nothing may read the settings before it.
  if (auto opened = init_drink_history_store(app.stores()); !opened) return std::unexpected(opened.error());
  // Every change of it reaches the windows as one "drink-history-changed".
  start_drink_history_signal(app.stores(), app, app.executor());

  // 3. The core's listener of "reminder-session-closed".
  app.reminder_windows().listen_reminder_session_closed();

  // 4. The close hook of "main", then "timer-thread" and "lock-monitor-thread".
  if (WebWindow* main = app.window(kMainWindowLabel)) main->set_close_hook(&intercept_main_close);
  if (auto started = app.reminders().start(timer_state()); !started) return std::unexpected(started.error());

  // 5. The desktop widget comes with the reminders.
  app.desktop_widget().widget().start_desktop_widget();

  // 6. The UI language, from "config_store.json".
  if (auto config = app.stores().open(kConfigStoreFile); !config) {
    log_err("failed to open " + std::string(kConfigStoreFile) + ": " + config.error());
  }
  init_language(app.stores());

  // 7. Follow language changes.
  app.stores().add_listener([](const StoreChange& change) { on_store_change(change); });

  // 8-9. Show "main" unless the start was silent.
  if (has_silent_arg(app.args())) return {};
  return show_main_window(app.ui(), app);
}

}  // namespace zavo
