#pragma once
// Setup at the first turn of the event loop, and the main window's life: it is created hidden,
// shown unless the start carried "--silent", hidden on a close request and shown again by a
// later launch.
#include <expected>
#include <string>
#include <vector>

#include <QStringList>

#include "core/app/autostart.hpp"
#include "core/ports/ui_thread.hpp"

class QCloseEvent;

namespace zavo {

class AppWindows;
class Application;
class WebWindow;

inline constexpr std::string_view kMainWindowLabel = "main";

// True when an element after the first (the program path) is exactly "--silent".
bool has_silent_arg(const std::vector<std::string>& args);
bool has_silent_arg(const QStringList& args);

// Restores, shows and focuses "main"; "window not found" when it does not exist. Any thread.
std::expected<void, std::string> show_main_window(UiThread& ui, AppWindows& windows);

void on_second_instance(UiThread& ui, AppWindows& windows, const QStringList& args, const QString& working_dir);

// The close hook of "main": the close is refused and the window hidden.
void intercept_main_close(WebWindow& window, QCloseEvent* event);

// The start-up steps in order. It takes the whole application: setup starts every part of it.
std::expected<void, std::string> setup_app(Application& app);

}  // namespace zavo
