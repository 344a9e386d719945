/*
 * Keeps the main window alive behind the tray: a close request hides it, and a later launch
 * without the silent argument restores it through show_main_window. That function does its widget
 * work on the UI thread, whichever thread calls it.
 */
#include "host/main_window.hpp"

#include <chrono>

#include <QCloseEvent>

#include "core/base/log.hpp"
#include "host/app_windows.hpp"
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
    // The view's size is passed along because a string_view need not end in a zero byte.
    if (args[i] == QLatin1String(kSilentArg.data(), static_cast<qsizetype>(kSilentArg.size()))) return true;
  }
  return false;
}

std::expected<void, std::string> show_main_window(UiThread& ui, AppWindows& windows) {
  auto run = [&windows]() -> std::expected<void, std::string> {
    WebWindow* main = windows.window(kMainWindowLabel);
    if (main == nullptr) return std::unexpected(std::string("window not found"));
    // Clearing just the minimized bit keeps a maximized state.
    if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
    return {};
  };
  if (ui.is_ui_thread()) return run();
  auto result = ui.call(run, std::chrono::seconds(10));
  if (!result) return std::unexpected(std::string("runtime error: the event loop did not answer"));
  // The outer result told whether the loop answered within 10 seconds; this inner one can still be
  // "window not found".
  return *result;
}

void on_second_instance(UiThread& ui, AppWindows& windows, const QStringList& args, const QString&) {
  if (has_silent_arg(args)) return;
  if (auto shown = show_main_window(ui, windows); !shown) {
    log_err("showing the settings window failed: " + shown.error());
  }
}

void intercept_main_close(WebWindow& window, QCloseEvent* event) {
  // An accepted close event would let Qt go on with closing.
  event->ignore();
  window.hide();
  log_out("window close request intercepted");
}

}  // namespace zavo
