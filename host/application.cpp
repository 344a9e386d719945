/*
 * Builds the program's services, routes page calls to them and carries events back to the web
 * windows. The constructor makes the services in order of dependency and ends with wire_commands;
 * the web profile has to follow before the first window, which takes both profile_ and the routes.
 * Events leave through the emit methods, which move to the event-loop thread because windows_ has
 * no lock. The destructor stops activity first and deletes the stores and then the executor last.
 */
#include "host/application.hpp"

#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "core/analytics/analytics_commands.hpp"
#include "core/backup/backup_commands.hpp"
#include "core/base/log.hpp"
#include "core/analytics/curl_http_client.hpp"
#include "core/base/paths.hpp"
#include "core/drinks/drink_commands.hpp"
#include "core/google_signin/google_signin_commands.hpp"
#include "core/reminders/desktop_notification.hpp"
#include "core/reminders/reminder_commands.hpp"
#include "core/reminders/timer_commands.hpp"
#include "core/reminders/timer_state.hpp"
#include "host/desktop_widget_host.hpp"
#include "core/sync/sync_commands.hpp"
#include "host/linux/desktop_notifications.hpp"
#include "host/plugins/desktop_groups.hpp"
#include "host/plugins/plugin_router.hpp"
#include "host/page_scripts.hpp"
#include "host/reminder_windows.hpp"
#include "host/scheme_handler.hpp"
#include "host/main_window.hpp"
#include "host/single_instance.hpp"
#include "host/tray/tray_icon.hpp"
#include "host/updater_host.hpp"
#include "host/web_window.hpp"

namespace zavo {
namespace {

// The stores whose pending saves an unplanned exit() writes: Qt ends the process with exit(1) when
// the X server goes away, past the event loop's normal end.
std::atomic<StoreRegistry*> g_stores_at_exit{nullptr};

// Two ends can race when the X server goes: the engine's own X connection may call exit() (which
// runs this as an atexit hook) while Qt's warning makes the main thread write and _Exit. The
// second caller waits here until the first one's writes are done.
std::mutex g_flush_at_exit_mutex;

// The exchange hands the registry to one caller only, so the pending saves are written once
// however many exits meet here. A later caller, or one that comes after the destructor cleared the
// pointer, finds null and does nothing.
void flush_stores_at_exit() {
  std::lock_guard lock(g_flush_at_exit_mutex);
  if (StoreRegistry* stores = g_stores_at_exit.exchange(nullptr)) stores->flush_pending_saves();
}

// dump() throws on broken UTF-8 by default. The replace handler writes U+FFFD in its place, so one
// bad string cannot stop an event from being sent.
QString json_text(const Json& payload) {
  return QString::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The system's handler, asked on the event-loop thread.
class QtUrlOpener final : public UrlOpener {
 public:
  explicit QtUrlOpener(UiThread& ui) : ui_(ui) {}
  // Blocks the caller for up to ten seconds while the event loop asks the system. False covers
  // both a refused address and a call that brought back no answer. The lambda owns a copy of the
  // address, so it does not depend on the caller's string.
  bool open_url(const std::string& url) override {
    const auto opened = ui_.call([url] { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); },
                                 std::chrono::seconds(10));
    return opened && *opened;
  }

 private:
  UiThread& ui_;
};

}  // namespace

void flush_pending_saves_now() { flush_stores_at_exit(); }

Application::Application(AppContext context, std::vector<std::string> args)
    : context_(std::move(context)),
      args_(std::move(args)),
      ui_(this),
      app_control_(*this, *this),
      dialogs_(ui_, QDBusConnection::sessionBus(), [this]() -> QWidget* {
        // The dialogs belong to the main window while it is shown.
        WebWindow* main = window("main");
        return main && main->isVisible() ? main : nullptr;
      }) {
  // Keeps the pool between 2 and 8 threads: 1 core gives 2, 6 give 6 and 16 give 8.
  // hardware_concurrency() may return 0 when the count is unknown, which also ends at 2.
  const std::size_t workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  executor_ = std::make_unique<ThreadPoolExecutor>(workers, "zavo-worker");
  // Dialogs and sign-in can wait for as long as the user takes. They get threads of their own, so
  // open waits do not use up the workers that run the other commands.
  waits_ = std::make_unique<ThreadPoolExecutor>(4, "zavo-wait");
  stores_ = std::make_unique<StoreRegistry>(app_data_dir(), *executor_, clock_, this);
  // atexit takes a plain function without arguments, so the hook reaches the stores through the
  // global pointer set below. call_once keeps it registered once even if another Application is
  // built in the same process.
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(&flush_stores_at_exit); });
  g_stores_at_exit = stores_.get();
  autostart_ = std::make_unique<Autostart>(autostart_entry_path(), system_info_);
  services_ = std::make_unique<AppServices>(AppServices{*stores_, clock_, timer_state().running, app_control_,
                                                        system_info_, *autostart_, context_.package.version_text});
  analytics_ = std::make_unique<DesktopAnalytics>(
      AnalyticsSetup{.data_dir = stores_->data_dir(), .app_version = context_.package.version_text}, clock_, *executor_,
      system_info_);
  reminders_ = std::make_unique<ReminderHost>(clock_, *executor_, *this, *stores_, *this, context_.package.name);
  notifications_ = new DesktopNotifications(this);
  reminder_windows_ = std::make_unique<ReminderWindowsHost>(ReminderWindowsPorts{
      ui_, *this, *this, *stores_, clock_, *executor_,
      [this](std::string_view name, const Json& params) { analytics_->track_event(name, params); }});
  notifier_ = std::make_unique<DesktopNotifier>(DesktopNotificationPorts{
      *stores_, clock_, *executor_, timer_state(), reminder_windows_->events(), *notifications_,
      [this] { return show_main_window(ui_, *this); }, [this] { return reminder_windows_->sessions().call_reminder(); },
      [this](std::string_view name, const Json& params) { analytics_->track_event(name, params); },
      [this](std::uint64_t amount, const DrinkRecordResult& r) {
        analytics_->track_drink_recorded("notification", static_cast<std::int64_t>(amount),
                                         static_cast<std::int64_t>(r.total), static_cast<std::int64_t>(r.goal),
                                         r.goal_reached, true);
      },
      context_.identifier, [] { return std::optional(app_log_dir()); }});
  widget_ = std::make_unique<DesktopWidgetHost>(ui_, *this, *stores_);
  // A widget kept above other windows would cover the file dialogs (at the bottom right, their
  // buttons): it steps below while one is open.
  dialogs_.set_open_listener([this](bool open) {
    if (widget_) widget_->file_dialog_open(open);
  });
  url_opener_ = std::make_unique<QtUrlOpener>(ui_);
  google_ = std::make_unique<GoogleSignIn>(
      google_oauth_settings(google_oauth_built_client_id(), google_oauth_built_client_secret(),
                            [](const char* name) -> std::optional<std::string> {
                              const char* value = std::getenv(name);
                              return value ? std::optional<std::string>(value) : std::nullopt;
                            }),
      *url_opener_, [](const HttpClientOptions& options) { return make_curl_http_client(options); });
  wire_commands();
}

// Runs last in the constructor because it dereferences the services made there. create_window
// later puts dispatcher_ and plugins_ into each window's routes as raw pointers, so both must stay
// in place while windows exist.
void Application::wire_commands() {
  // Bodies are wired before any window exists, so no call can arrive first.
  dispatcher_ = std::make_unique<Dispatcher>(ui_, *executor_, *waits_);
  wire_app_commands(*dispatcher_, *services_);
  wire_drink_commands(*dispatcher_, *stores_, clock_, dialogs_);
  wire_analytics_commands(*dispatcher_, *analytics_);
  wire_google_signin_commands(*dispatcher_, google_.get());
  wire_timer_commands(*dispatcher_, timer_state());
  wire_installed_apps_commands(*dispatcher_, reminders_->installed_apps());
  wire_reminder_commands(*dispatcher_, reminder_windows_->sessions());
  wire_desktop_notification_commands(*dispatcher_, *notifier_);
  wire_desktop_widget_commands(*dispatcher_, widget_->widget());
  wire_backup_commands(*dispatcher_, *stores_, clock_, dialogs_);
  wire_sync_commands(*dispatcher_, *stores_, clock_);
  plugins_ = std::make_unique<HostPluginRouter>();
  std::vector<std::string> configured_windows;
  for (const auto& config : context_.windows) configured_windows.push_back(config.label);
  add_desktop_groups(
      *plugins_,
      DesktopGroupPorts{.version_text = context_.package.version_text,
                        .configured_windows = std::move(configured_windows),
                        .window = [this](std::string_view label) -> QWidget* { return window(label); },
                        .trays = *this,
                        .resources = resources_,
                        .autostart = *autostart_,
                        .notifications = *notifications_,
                        .exit = [this](int code) { exit(code); },
                        .restart = [this] { request_restart(); },
                        .page_events = [this](const std::optional<std::string>& target, const std::string& name,
                                              const Json& payload) { emit_page_event(target, name, payload); },
                        .stores = *stores_,
                        .executor = *executor_});
  updater_ = std::make_unique<HostUpdater>(updater_settings(context_), ui_, *this);
  plugins_->add_group("updater", updater_->plugin_group());
}

Application::~Application() {
  // Waiting dialogs and tray writes give up; pages go before their profile; the executor's
  // commands end before the stores they use save what is pending and go. Update transfers, the
  // widget and the reminder threads stop first.
  updater_.reset();
  if (widget_) widget_->shutdown();
  reminders_.reset();
  if (google_) google_->shutdown();
  if (reminder_windows_) reminder_windows_->shutdown();
  dialogs_.shutdown();
  if (tray_ != nullptr) tray_->shutdown();
  // Deleted at once, not through deleteLater as in destroy_window, because web pages must be gone
  // before their QWebEngineProfile, which is deleted a few lines down. Clearing the map then makes
  // window() return null instead of a dead pointer.
  for (auto& [label, window] : windows_) delete window;
  windows_.clear();
  delete tray_;
  tray_ = nullptr;
  delete profile_;
  profile_ = nullptr;
  // The waits ended above (dialogs and sign-in gave up). The commands still running or queued
  // use the stores: they end first, then the stores save what is pending (without the executor).
  waits_.reset();
  // This ends the work but keeps the object, because stores_ was built with *executor_ and has to
  // go before it.
  executor_->shutdown();
  g_stores_at_exit = nullptr;
  stores_.reset();
  executor_.reset();
}

// Decides whether this launch runs. True means the lock is held and secondInstance is connected;
// false means the running instance took the launch; the other outcomes print a reason and exit
// with code 1. The lock is tried first, then forwarding, then the lock again for a limited time,
// so a launch that meets an instance just closing can still start.
bool Application::init_single_instance() {
  auto names = single_instance_names(QString::fromStdString(context_.identifier));
  if (!names) {
    std::fprintf(stderr, "zavo: %s\n", names.error().c_str());
    std::exit(1);
  }
  single_instance_ = new SingleInstance(std::move(*names), this);
  if (single_instance_->acquire()) {
    connect(single_instance_, &SingleInstance::secondInstance, this, &Application::secondInstance);
    return true;
  }
  QStringList args;
  for (const auto& arg : args_) args << QString::fromLocal8Bit(arg.data(), static_cast<qsizetype>(arg.size()));
  const ForwardResult sent = single_instance_->forward(ForwardedLaunch{args, QDir::currentPath()});
  switch (sent.kind) {
    case ForwardResult::Kind::Acknowledged:
      return false;
    case ForwardResult::Kind::ForeignListener:
      std::fprintf(stderr, "zavo: the program's socket is served by another user; this launch does not run\n");
      std::exit(1);
    case ForwardResult::Kind::NoInstance:
    case ForwardResult::Kind::NoAnswer:
    case ForwardResult::Kind::Closed:
      break;
  }
  // Nobody took the launch. An instance on its way out lets go of the lock: this launch then runs
  // in its place. One that keeps the lock hangs, and the user is told so.
  if (single_instance_->acquire_within(SingleInstance::kTakeOverWait)) {
    log_err("single instance: the running instance did not answer and has ended; this launch runs in its place");
    connect(single_instance_, &SingleInstance::secondInstance, this, &Application::secondInstance);
    return true;
  }
  const std::string who = sent.listener > 0 ? " (process " + std::to_string(sent.listener) + ")" : std::string();
  if (sent.kind == ForwardResult::Kind::Closed) {
    // It read the whole launch and kept running: versions before the answer was added act on a
    // launch as they read it, without a word.
    log_err("single instance: the running instance" + who + " took this launch without an answer");
    return false;
  }
  std::fprintf(stderr,
               "zavo: the running instance%s does not answer; this launch was not handed to it. End that process "
               "or wait until it answers, then start the program again.\n",
               who.c_str());
  std::exit(1);
}

// Quit is handled here and needs no page. Other items are forwarded with the menu's rid and their
// own id to the menu's owner; if that window is gone by then, emit_page_event drops the click.
void Application::create_tray() {
  tray_ = new TrayIcon(QString::fromStdString(context_.tray.id), context_.tray_image, ui_,
                       [this](const NativeMenu& menu, const MenuNode& node) {
                         if (node.kind == MenuNode::Kind::Quit) {
                           exit(0);
                           return;
                         }
                         // The item's click goes to the page that built the menu.
                         Json payload = Json::object();
                         payload["rid"] = menu.rid;
                         payload["id"] = node.id;
                         emit_page_event(menu.owner, "menu://action", payload);
                       });
  tray_->set_title(QString::fromStdString(context_.tray.title));
  tray_->start();
}

TrayIcon* Application::tray(std::string_view id) {
  if (tray_ != nullptr && tray_->id().toStdString() == id) return tray_;
  return nullptr;
}

// Must run before the first create_window, which hands profile_ to the window. The scheme handler
// and the scripts are also put on the profile here, so the first page load already finds both.
void Application::init_web_profile() {
  const QString data = QString::fromStdString((app_data_dir() / "webview").string());
  profile_ = new QWebEngineProfile(QStringLiteral("zavo"));
  if (QDir().mkpath(data)) {
    profile_->setPersistentStoragePath(data);
    profile_->setCachePath(data + QStringLiteral("/cache"));
  } else {
    log_err(
        "failed to resolve the app local data directory, the webview falls back to its default data directory: "
        "cannot create " +
        data.toStdString());
  }
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  profile_->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  profile_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  scheme_handler_ = new AppSchemeHandler(context_.assets, profile_);
  profile_->installUrlSchemeHandler(kAppScheme, scheme_handler_);
  profile_->scripts()->insert(page_init_scripts());
}

void Application::create_configured_windows() {
  for (const auto& config : context_.windows) {
    if (config.create) create_window(config);
  }
}

WebWindow* Application::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// The window enters windows_ before its page starts to load, so events sent by label find it at
// once, though emit_to refuses it until page_loaded() is true. The page loads even when the window
// stays hidden.
WebWindow& Application::create_window(const WindowConfig& config) {
  BridgeRoutes routes{dispatcher_.get(), plugins_.get(), &ui_, executor_.get()};
  auto* window = new WebWindow(config, profile_, routes, [this](const QUrl& url) { open_url(url); });
  if (context_.default_window_icon) window->setWindowIcon(QIcon(QPixmap::fromImage(*context_.default_window_icon)));
  windows_[config.label] = window;
  // The label is copied because config is only a reference and may be gone when the window moves.
  // The event goes out by label, so a move reported just before the window is destroyed finds no
  // window and is dropped.
  QObject::connect(window, &WebWindow::moved, this, [this, label = config.label](QPoint position) {
    Json payload = Json::object();
    payload["x"] = position.x();
    payload["y"] = position.y();
    emit_page_event(label, "window://moved", payload);
  });
  window->load_app_page(config.url);
  if (config.visible) window->show();
  return *window;
}

// The map entry goes first, so later lookups and events no longer reach the window. Deletion waits
// for the event loop because a request from the window's own page would otherwise delete objects
// that call is still using. An unknown label is ignored.
void Application::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WebWindow* window = it->second;
  windows_.erase(it);
  window->hide();
  window->deleteLater();
}

std::vector<std::string> Application::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

// Store changes are merged per key; other events are sent one by one. If a key changes to 1, 2 and
// 3 before the event loop gets to it, the first call posts a job and the next two only replace the
// waiting text, so the pages get one event carrying 3. A store change without a string path and
// key takes the ordinary route.
void Application::emit_all(std::string_view event, const Json& payload) {
  if (event == kStoreChangeEvent) {
    const Json* path = json_member(payload, "path");
    const Json* key = json_member(payload, "key");
    if (path != nullptr && key != nullptr && path->is_string() && key->is_string()) {
      std::string slot = path->get<std::string>();
      // The zero byte keeps path and key apart: without it, path "a" with key "bc" and path "ab"
      // with key "c" would share the slot "abc", and one change would replace the other.
      slot.push_back('\0');
      slot += key->get<std::string>();
      {
        std::lock_guard lock(pending_store_changes_mutex_);
        // A change of this key is already on its way: it carries the newest value instead.
        if (!pending_store_changes_.insert_or_assign(slot, json_text(payload)).second) return;
      }
      ui_.post([this, slot = std::move(slot)] {
        QString text;
        {
          std::lock_guard lock(pending_store_changes_mutex_);
          // Taking the entry out before sending means that a change made from now on posts a job
          // of its own instead of being lost. The lock ends with this block, so other threads can
          // report changes while the windows get the event.
          auto node = pending_store_changes_.extract(slot);
          if (node.empty()) return;
          text = std::move(node.mapped());
        }
        const QString name =
            QString::fromUtf8(kStoreChangeEvent.data(), static_cast<qsizetype>(kStoreChangeEvent.size()));
        for (auto& [label, window] : windows_) emit window->bridge().event(name, text);
      });
      return;
    }
  }
  // Name and payload become owned text on the calling thread, since both arguments may be gone
  // when the job runs.
  ui_.post(
      [this, name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())), text = json_text(payload)] {
        for (auto& [label, window] : windows_) emit window->bridge().event(name, text);
      });
}

// True means the event was raised on the bridge of a loaded page, not that a script handled it.
// False covers an unknown label, a page still loading and no answer within kEmitToTimeout.
bool Application::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  // Waits for the event loop, so the caller learns whether a loaded page took the event.
  auto delivered = ui_.call(
      [this, label = std::string(window_label),
       name = QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())), text = json_text(payload)] {
        WebWindow* window = this->window(label);
        if (window == nullptr || !window->page_loaded()) return false;
        emit window->bridge().event(name, text);
        return true;
      },
      kEmitToTimeout);
  return delivered.value_or(false);
}

// The target is looked up when the job runs, not when it is posted. A target that no longer exists
// drops the event without a log entry; no target at all means every window.
void Application::emit_page_event(const std::optional<std::string>& target, const std::string& name,
                                  const Json& payload) {
  ui_.post([this, target, name = QString::fromStdString(name), text = json_text(payload)] {
    if (target) {
      if (WebWindow* window = this->window(*target)) emit window->bridge().event(name, text);
      return;
    }
    for (auto& [label, window] : windows_) emit window->bridge().event(name, text);
  });
}

void Application::open_url(const QUrl& url) {
  if (!QDesktopServices::openUrl(url)) log_err("no program opens " + url.toString().toStdString());
}

// Posted because QCoreApplication::exit acts on a running event loop: called directly before the
// loop starts, it would have no effect.
void Application::exit(int code) {
  ui_.post([code] { QCoreApplication::exit(code); });
}

// The flag is set before the exit is posted, so it is already true when the loop ends. The exit
// code is 0, as with the tray's Quit, so the code alone does not tell a restart from a plain end.
void Application::request_restart() {
  restart_requested_ = true;
  exit(0);
}

}  // namespace zavo
