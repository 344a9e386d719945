#pragma once
// The start-up sequence at the first turn of the event loop: the drink history, the reminder
// threads, the widget and the UI language are started in order, then "main" is shown unless the
// start was silent.
#include <expected>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/ports/event_sink.hpp"
#include "core/ports/ui_thread.hpp"

namespace zavo {

class AppWindows;
class DesktopNotifier;
class DesktopWidget;
class ReminderHost;
class ReminderWindowsHost;
class StoreRegistry;

// What the start-up sequence starts and uses, owned by the application.
struct StartupPorts {
  // The process's arguments as given, program path first.
  const std::vector<std::string>& args;
  UiThread& ui;
  AppWindows& windows;
  StoreRegistry& stores;
  Clock& clock;
  Executor& executor;
  // Where the drink history's changes go (every window).
  EventSink& events;
  ReminderWindowsHost& reminder_windows;
  ReminderHost& reminders;
  DesktopWidget& widget;
  DesktopNotifier& notifier;
};

// The start-up steps in order; the error ends start-up.
std::expected<void, std::string> setup_app(const StartupPorts& ports);

}  // namespace zavo
