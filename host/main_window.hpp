#pragma once
// The main window "main" (the settings): created hidden with the configured windows, shown unless
// the start carried "--silent", hidden on a close request and shown again by a later launch.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/app/autostart.hpp"
#include "core/ports/ui_thread.hpp"

class QCloseEvent;

namespace zavo {

class AppWindows;
class WebWindow;

inline constexpr std::string_view kMainWindowLabel = "main";

// True when an element after the first (the program path) is exactly "--silent".
bool has_silent_arg(const std::vector<std::string>& args);
bool has_silent_arg(const QStringList& args);

// Restores, shows and focuses "main"; "window not found" when it does not exist. Any thread.
std::expected<void, std::string> show_main_window(UiThread& ui, AppWindows& windows);

// A later launch of the program: it shows "main" unless it was silent.
void on_second_instance(UiThread& ui, AppWindows& windows, const QStringList& args, const QString& working_dir);

// The close hook of "main": the close is refused and the window hidden.
void intercept_main_close(WebWindow& window, QCloseEvent* event);

}  // namespace zavo
