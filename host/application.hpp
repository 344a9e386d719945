#pragma once
// The application handle: owns the process's facilities (executor, clock, stores, web profile,
// windows, tray, single-instance guard) and is the EventSink of the core.
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QStringList>

#include "core/app/app_commands.hpp"
#include "core/app/autostart.hpp"
#include "core/app/command_host.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/posix_system_info.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/google_signin/google_auth.hpp"
#include "core/ports/event_sink.hpp"
#include "core/store/store.hpp"
#include "core/analytics/desktop_analytics.hpp"
#include "host/reminder_host.hpp"
#include "host/app_context.hpp"
#include "host/app_lifecycle.hpp"
#include "host/app_windows.hpp"
#include "host/bridge.hpp"
#include "host/host_app_control.hpp"
#include "host/linux/qt_dialogs.hpp"
#include "host/linux/qt_ui_thread.hpp"
#include "host/page_events.hpp"
#include "host/plugins/resource_table.hpp"
#include "host/tray/tray_icons.hpp"

class QWebEngineProfile;

namespace zavo {

class AppSchemeHandler;
class DesktopNotifications;
class DesktopNotifier;
class DesktopWidgetHost;
class ReminderWindowsHost;
class HostPluginRouter;
class HostUpdater;
class SingleInstance;
class TrayIcon;
class WebWindow;

class Application final : public QObject,
                          public EventSink,
                          public AppWindows,
                          public PageEvents,
                          public AppLifecycle,
                          public TrayIcons {
  Q_OBJECT
 public:
  // `args`: the process's arguments as given, program path first.
  Application(AppContext context, std::vector<std::string> args);
  ~Application() override;

  // Start-up, in order. False from init_single_instance: another instance runs and got our
  // launch; this process ends.
  bool init_single_instance();
  void create_tray();
  void init_web_profile();
  // At the first turn of the event loop: the configured windows (hidden), then setup.
  void create_configured_windows();

  const std::vector<std::string>& args() const { return args_; }
  UiThread& ui() { return ui_; }
  Executor& executor() { return *executor_; }
  Clock& clock() { return clock_; }
  StoreRegistry& stores() { return *stores_; }
  // The full-screen reminders: sessions, their windows, Esc and the reminder history.
  ReminderWindowsHost& reminder_windows() { return *reminder_windows_; }
  // "timer-thread" and "lock-monitor-thread" with their Linux adapters.
  ReminderHost& reminders() { return *reminders_; }
  DesktopNotifier& notifier() { return *notifier_; }
  // The desktop widget, its window and "widget-monitor".
  DesktopWidgetHost& desktop_widget() { return *widget_; }
  // The tray icon with this id, or null.
  TrayIcon* tray(std::string_view id) override;

  // The window with this label, or null.
  WebWindow* window(std::string_view label) override;
  WebWindow& create_window(const WindowConfig& config) override;
  // Removes the window and deletes it once the event loop is back (its page goes with it).
  void destroy_window(std::string_view label) override;
  // Labels of the existing windows. Event-loop thread.
  std::vector<std::string> window_labels() const override;

  // EventSink: any thread.
  void emit_all(std::string_view event, const Json& payload) override;
  static constexpr std::chrono::seconds kEmitToTimeout{10};
  bool emit_to(std::string_view window_label, std::string_view event, const Json& payload) override;

  // An event for the pages only (to one window, or to all when `target` is none). It never
  // reaches a listener of the core. Any thread.
  void emit_page_event(const std::optional<std::string>& target, const std::string& name, const Json& payload) override;

  // The system's handler for an address (browser, mail program, dialler).
  void open_url(const QUrl& url);

  // Ends the event loop with `code`; any thread.
  void exit(int code) override;
  // Ends the event loop; the program then starts itself again with the same arguments.
  void request_restart() override;
  bool restart_requested() const { return restart_requested_; }

 signals:
  void secondInstance(const QStringList& args, const QString& working_dir);

 private:
  void wire_commands();

  AppContext context_;
  std::vector<std::string> args_;
  QtUiThread ui_;
  SystemClock clock_;
  std::unique_ptr<ThreadPoolExecutor> executor_;
  // Commands that wait on the user (file dialogs, the browser sign-in) run here.
  std::unique_ptr<ThreadPoolExecutor> waits_;
  std::unique_ptr<StoreRegistry> stores_;
  HostAppControl app_control_;
  PosixSystemInfo system_info_;
  std::unique_ptr<Autostart> autostart_;
  QtDialogs dialogs_;
  std::unique_ptr<AppServices> services_;
  std::unique_ptr<Dispatcher> dispatcher_;
  ResourceTable resources_;
  DesktopNotifications* notifications_ = nullptr;
  std::unique_ptr<HostPluginRouter> plugins_;
  std::unique_ptr<HostUpdater> updater_;
  SingleInstance* single_instance_ = nullptr;
  TrayIcon* tray_ = nullptr;
  std::atomic<bool> restart_requested_{false};
  QWebEngineProfile* profile_ = nullptr;
  AppSchemeHandler* scheme_handler_ = nullptr;
  std::map<std::string, WebWindow*, std::less<>> windows_;
  // Store changes on their way to the windows, by file and key: a change to a key whose earlier
  // change still waits for the event loop replaces it, so a burst of writes to one key sends its
  // newest value once instead of queueing every value in between.
  std::mutex pending_store_changes_mutex_;
  std::map<std::string, QString, std::less<>> pending_store_changes_;
  std::unique_ptr<ReminderWindowsHost> reminder_windows_;
  std::unique_ptr<DesktopAnalytics> analytics_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<DesktopWidgetHost> widget_;
  std::unique_ptr<UrlOpener> url_opener_;
  std::unique_ptr<GoogleSignIn> google_;
  // Destroyed first (the destructor resets it): its threads use everything above.
  std::unique_ptr<ReminderHost> reminders_;
};

// Writes the saves still waiting in the running application's stores (nothing when none runs).
// For ends of the process that bypass the event loop's normal end.
void flush_pending_saves_now();

}  // namespace zavo
