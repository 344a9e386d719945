#include "host/start_app.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "core/app/posix_system_info.hpp"
#include "core/base/log.hpp"
#include "host/app_context.hpp"
#include "host/application.hpp"
#include "host/build_settings.hpp"
#include "host/desktop_widget_host.hpp"
#include "host/main_window.hpp"
#include "host/memory_trim.hpp"
#include "host/scheme_handler.hpp"
#include "host/setup.hpp"
#include "host/startup_env.hpp"
#include "host/linux/x11_window_state.hpp"

// The host's resources live in a static library: register them before anything reads them.
static void init_host_resources() {
  Q_INIT_RESOURCE(zavo_host_resources);
  Q_INIT_RESOURCE(zavo_tray_resources);
}

namespace zavo {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtFatalMsg) fatal_exit("error while building the application: " + message.toStdString());
  // Our own warning already said that the sandbox is off as root.
  if (engine_sandbox_turned_off_for_root() && message.startsWith(QLatin1String("Sandboxing disabled by user."))) return;
  const std::string text = message.toStdString();
  std::fprintf(stderr, "%s\n", text.c_str());
  // Qt ends the process with exit(1) right after this warning when the X server has gone. Write
  // the pending saves now and end before exit() runs the static destructors under threads that
  // are still working (which could crash the process before anything was written).
  if (message.startsWith(QLatin1String("The X11 connection broke"))) {
    flush_pending_saves_now();
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

struct ContextJob {
  AssetTable assets;
  std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context_thread_body(job->assets);
  } catch (const std::exception& e) {
    log_err(std::string("context thread: ") + e.what());
  } catch (...) {
  }
  return nullptr;
}

// Builds the context on a thread with an 8 MiB stack and takes its result at the join.
AppContext build_context_on_thread(AssetTable assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_exit(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "zavo-context");
  pthread_join(thread, nullptr);
  if (!job.result) fatal_exit("failed to create the generated application context");
  return std::move(*job.result);
}

// SIGTERM, SIGINT and SIGHUP end the event loop like a quit, so pending saves are written. The
// handlers are installed first thing; a signal that comes before the event loop runs waits in
// the pipe and ends the loop at its first turn.
int g_signal_pipe[2] = {-1, -1};

void on_terminate_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void install_terminate_handlers() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    log_err(std::string("cannot watch for termination signals: ") + std::strerror(errno));
    return;
  }
  struct sigaction action {};
  action.sa_handler = &on_terminate_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

void watch_terminate_signals(QObject* parent) {
  if (g_signal_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buf[16];
    while (::read(g_signal_pipe[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::exit(0);
  });
}

// Replaces this process by a fresh start of the program with the same arguments, once the
// single-instance guard and the windows are gone. The program is started from its path on disk
// as it was at start: after an update that is the new executable (/proc/self/exe would still
// run the old one).
void restart_program(const std::vector<std::string>& args) {
  auto program = startup_executable_path();
  if (!program) {
    log_err("restart failed: " + program.error());
    return;
  }
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program->c_str(), argv.data());
  log_err(std::string("restart failed: ") + std::strerror(errno));
}

// The web engine's own teardown runs in QApplication's destructor, after the program's (stores
// saved, tray gone, windows and profile deleted). With the pages in the program's process it can
// wait forever for the engine's in-process renderer thread; past a deadline the process then ends
// (or starts again) without waiting for it.
class EngineTeardownDeadline {
 public:
  static constexpr std::chrono::seconds kLimit{5};

  EngineTeardownDeadline(const std::vector<std::string>& args, bool restart, int status)
      : thread_([this, args, restart, status] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_for(lock, kLimit, [this] { return done_; })) return;
          log_err("the web engine did not stop within " + std::to_string(kLimit.count()) + " s; ending without it");
          std::fflush(nullptr);
          if (restart) restart_program(args);
          std::_Exit(status);
        }) {}

  ~EngineTeardownDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// What the start-up sequence starts, from the application that owns it.
StartupPorts startup_ports(Application& app) {
  return StartupPorts{.args = app.args(),
                      .ui = app.ui(),
                      .windows = app,
                      .stores = app.stores(),
                      .clock = app.clock(),
                      .executor = app.executor(),
                      .events = app,
                      .reminder_windows = app.reminder_windows(),
                      .reminders = app.reminders(),
                      .widget = app.desktop_widget().widget(),
                      .notifier = app.notifier()};
}

// Without a display Qt would end with a stack of messages; say it in one line instead.
void require_display() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (auto message = missing_display_message(display, wayland, platform)) {
    std::fprintf(stderr, "%s\n", message->c_str());
    std::exit(1);
  }
  const bool x11_only = (wayland == nullptr || *wayland == '\0') &&
                        (platform == nullptr || *platform == '\0' || std::string_view(platform).starts_with("xcb"));
  if (x11_only && display != nullptr && *display != '\0') {
    if (!x11_display_opens(display)) {
      std::fprintf(stderr,
                   "zavo: cannot open the display %s; start it in a desktop session, or under a virtual X server: "
                   "xvfb-run -a make run\n",
                   display);
      std::exit(1);
    }
  }
}

}  // namespace

void start_app(int argc, char** argv) {
  install_terminate_handlers();
  configure_malloc();
  std::vector<std::string> args(argv, argv + argc);
  require_display();
  // The executable's path now, before an update can replace the file.
  (void)startup_executable_path();
  init_host_resources();

  // Registration: what must be settled before the engine and the application exist.
  qInstallMessageHandler(&qt_message_handler);
  configure_engine_environment();
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setApplicationName(QStringLiteral("Zavo"));
  QCoreApplication::setApplicationVersion(QString::fromStdString(build_settings().version));
  QGuiApplication::setDesktopFileName(QStringLiteral("com.zavo.app"));

  AppContext context = build_context_on_thread(embedded_asset_table());

  // Building the application.
  std::vector<std::string> qt_args = qt_arguments(args);
  std::vector<char*> qt_argv;
  for (auto& arg : qt_args) qt_argv.push_back(arg.data());
  qt_argv.push_back(nullptr);
  int qt_argc = static_cast<int>(qt_args.size());
  int status = 0;
  bool restart = false;
  std::optional<EngineTeardownDeadline> engine_teardown;
  {
    QApplication qt_app(qt_argc, qt_argv.data());
    QApplication::setQuitOnLastWindowClosed(false);
    auto app = std::make_unique<Application>(std::move(context), args);
    if (!app->init_single_instance()) {
      app.reset();
      std::exit(0);
    }
    app->create_tray();
    app->init_web_profile();
    QObject::connect(app.get(), &Application::secondInstance, app.get(),
                     [raw = app.get()](const QStringList& forwarded, const QString& cwd) {
                       on_second_instance(raw->ui(), *raw, forwarded, cwd);
                     });

    // Running: the configured windows, then setup, at the first turn of the loop.
    QTimer::singleShot(0, app.get(), [raw = app.get()] {
      raw->create_configured_windows();
      if (auto done = setup_app(startup_ports(*raw)); !done)
        fatal_exit("Failed to setup app: error encountered during setup hook: " + done.error());
    });
    // Watched from here on: a quit asked for before the loop runs then ends it at its first turn
    // (QCoreApplication::exit does nothing outside the loop).
    watch_terminate_signals(app.get());
    status = QApplication::exec();
    restart = app->restart_requested();
    app.reset();
    engine_teardown.emplace(args, restart, status);
  }
  engine_teardown.reset();
  if (restart) restart_program(args);
  std::exit(status);
}

}  // namespace zavo
