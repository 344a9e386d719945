/*
 * Blocks in one event loop that turns up to three sources of desktop state into lock and display
 * events: logind's session and the screen saver over D-Bus, and the X11 power state by polling.
 * run() sets up each source, reports its present state where that can be read, then waits in the
 * loop until stop() ends it. Bus signals go through SessionSignalReceiver to the same
 * SessionEvents that run() calls directly for first readings and polls. One usable source is
 * enough to keep running. The loop pointer and the stopped flag are shared with stop() under a
 * mutex.
 */
#include "host/linux/linux_session_source.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEventLoop>
#include <QTimer>

#include <optional>

#include "core/base/log.hpp"
#include "host/linux/x11_foreground_probe.hpp"

namespace zavo {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// Bounds each blocking call on its own. Startup can make four in a row (two session lookups,
// LockedHint, GetActive), so slow services can hold run() for nearly 4 x 5 = 20 s before its loop
// starts.
constexpr int kCallTimeoutMs = 5000;

// An empty address gives Qt's shared connection, where `name` is unused; any other address opens a
// connection registered under `name`, which run() has to disconnect again.
QDBusConnection bus(const QString& address, QDBusConnection::BusType fallback, const QString& name) {
  if (address.isEmpty()) {
    return fallback == QDBusConnection::SystemBus ? QDBusConnection::systemBus() : QDBusConnection::sessionBus();
  }
  return QDBusConnection::connectToBus(address, name);
}

// This process's logind session: by our pid, else by $XDG_SESSION_ID.
std::optional<QString> logind_session_path(QDBusConnection& connection) {
  auto by_pid =
      QDBusMessage::createMethodCall(kLogindService, kLogindPath, kManagerInterface, QStringLiteral("GetSessionByPID"));
  by_pid << static_cast<uint>(::getpid());
  QDBusReply<QDBusObjectPath> reply = connection.call(by_pid, QDBus::Block, kCallTimeoutMs);
  if (reply.isValid()) return reply.value().path();
  const QByteArray id = qgetenv("XDG_SESSION_ID");
  // With neither lookup usable there is no session object to watch, and run() goes on with its
  // other sources.
  if (id.isEmpty()) return std::nullopt;
  auto by_id =
      QDBusMessage::createMethodCall(kLogindService, kLogindPath, kManagerInterface, QStringLiteral("GetSession"));
  by_id << QString::fromUtf8(id);
  QDBusReply<QDBusObjectPath> second = connection.call(by_id, QDBus::Block, kCallTimeoutMs);
  if (second.isValid()) return second.value().path();
  return std::nullopt;
}

std::optional<bool> read_locked_hint(QDBusConnection& connection, const QString& path) {
  auto get = QDBusMessage::createMethodCall(kLogindService, path, kPropertiesInterface, QStringLiteral("Get"));
  get << kSessionInterface << QStringLiteral("LockedHint");
  QDBusReply<QDBusVariant> reply = connection.call(get, QDBus::Block, kCallTimeoutMs);
  // A failed read stays distinct from "unlocked", so callers report nothing instead of a false
  // unlock.
  if (!reply.isValid()) return std::nullopt;
  return reply.value().variant().toBool();
}

// DPMS: On when disabled or on; Standby, Suspend and Off all blank the screen.
std::optional<DisplayState> read_dpms(Display* display) {
  CARD16 level = 0;
  BOOL enabled = False;
  if (!DPMSInfo(display, &level, &enabled)) return std::nullopt;
  if (!enabled || level == DPMSModeOn) return DisplayState{DisplayState::kOn};
  return DisplayState{DisplayState::kOff};
}

}  // namespace

namespace detail {

void SessionSignalReceiver::logindLock() { events_.lock_changed(LockSignal::SessionManager, true); }
void SessionSignalReceiver::logindUnlock() { events_.lock_changed(LockSignal::SessionManager, false); }

void SessionSignalReceiver::logindPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                    const QStringList& invalidated) {
  // PropertiesChanged names the interface whose properties changed; another interface's changes
  // say nothing about the lock.
  if (interface != kSessionInterface) return;
  if (auto it = changed.find(QStringLiteral("LockedHint")); it != changed.end()) {
    events_.lock_changed(LockSignal::SessionManager, it->toBool());
  } else if (invalidated.contains(QStringLiteral("LockedHint"))) {
    // An invalidated property comes by name without its value, so the value has to be fetched. The
    // receiver holds no connection; run() links this signal to a fresh read.
    emit lockedHintInvalidated();
  }
}

void SessionSignalReceiver::screenSaverActiveChanged(bool active) {
  events_.lock_changed(LockSignal::ScreenSaver, active);
}

}  // namespace detail

std::expected<void, std::string> LinuxSessionSource::run(SessionEvents& events) {
  QEventLoop loop;
  {
    std::lock_guard lock(mutex_);
    // A stop() that came before run() is honoured here. The flag is not reset, so a stopped source
    // returns success at once when run again.
    if (stopped_) return {};
    loop_ = &loop;
  }
  // Declared after `loop`, so it is destroyed first on each way out: loop_ is null before the loop
  // dies, and stop() cannot reach a dead loop.
  struct Clear {
    LinuxSessionSource* self;
    ~Clear() {
      std::lock_guard lock(self->mutex_);
      self->loop_ = nullptr;
    }
  } clear{this};

  detail::SessionSignalReceiver receiver(events);
  std::string missing;
  bool watching = false;

  // logind: subscribe first, then read the current hint, so no change falls in between.
  QDBusConnection logind = bus(options_.logind_bus_address, QDBusConnection::SystemBus, "zavo-lock-logind");
  std::optional<QString> session_path;
  if (logind.isConnected()) session_path = logind_session_path(logind);
  if (session_path) {
    const QString path = *session_path;
    bool ok =
        logind.connect(kLogindService, path, kSessionInterface, QStringLiteral("Lock"), &receiver, SLOT(logindLock()));
    // The connect call stands before `&& ok` so that it is still made when an earlier one failed;
    // the other order would skip it.
    ok = logind.connect(kLogindService, path, kSessionInterface, QStringLiteral("Unlock"), &receiver,
                        SLOT(logindUnlock())) &&
         ok;
    ok = logind.connect(kLogindService, path, kPropertiesInterface, QStringLiteral("PropertiesChanged"), &receiver,
                        SLOT(logindPropertiesChanged(QString, QVariantMap, QStringList))) &&
         ok;
    QObject::connect(&receiver, &detail::SessionSignalReceiver::lockedHintInvalidated, &receiver,
                     [&events, &logind, path] {
                       if (auto hint = read_locked_hint(logind, path)) {
                         events.lock_changed(LockSignal::SessionManager, *hint);
                       }
                     });
    // The session counts as watched only when all three subscriptions succeeded.
    if (ok) {
      watching = true;
      log_out("[lock-monitor] logind session " + path.toStdString());
      if (auto hint = read_locked_hint(logind, path)) events.lock_changed(LockSignal::SessionManager, *hint);
    }
  } else {
    missing += "logind session unavailable; ";
  }

  // The screen saver: the name may be taken later; signals of its owner count from then on.
  QDBusConnection saver = bus(options_.screensaver_bus_address, QDBusConnection::SessionBus, "zavo-lock-saver");
  if (saver.isConnected() &&
      saver.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("ActiveChanged"),
                    &receiver, SLOT(screenSaverActiveChanged(bool)))) {
    watching = true;
    auto get = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService,
                                              QStringLiteral("GetActive"));
    QDBusReply<bool> active = saver.call(get, QDBus::Block, kCallTimeoutMs);
    // An error here usually means that no screen saver owns the name yet; the subscription stays
    // and later signals still count.
    if (active.isValid()) events.lock_changed(LockSignal::ScreenSaver, active.value());
  } else {
    missing += "session bus unavailable; ";
  }

  // The display's power state.
  Display* display = nullptr;
  QTimer dpms_timer;
  std::optional<DisplayState> last_display;
  if (options_.watch_display) {
    display = XOpenDisplay(options_.x11_display.empty() ? nullptr : options_.x11_display.c_str());
    int event_base = 0;
    int error_base = 0;
    // Comes before the first DPMS request on this connection; forget_x11_display undoes the
    // pairing before each XCloseDisplay.
    if (display != nullptr) tolerate_x11_errors(display);
    if (display != nullptr && DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display)) {
      watching = true;
      auto poll = [&events, &last_display, display] {
        auto state = read_dpms(display);
        // Reports changes only: with readings On, On, Off, Off the events are On and Off.
        // last_display starts empty, so the first successful reading is reported, while a failed
        // one leaves the last state in place.
        if (!state || state == last_display) return;
        last_display = state;
        events.display_changed(*state);
      };
      // Gives the state at once instead of after the first interval.
      poll();
      QObject::connect(&dpms_timer, &QTimer::timeout, &receiver, poll);
      dpms_timer.start(static_cast<int>(options_.dpms_interval.count()));
    } else {
      missing += "DPMS unavailable; ";
    }
  }

  // `missing` reaches the caller only when nothing could be watched, for example "logind session
  // unavailable; session bus unavailable; " with watch_display off. If one source works, the text
  // is dropped.
  if (!watching) {
    if (display != nullptr) {
      forget_x11_display(display);
      XCloseDisplay(display);
    }
    return std::unexpected(missing);
  }
  log_out("listening; try turning the display off or locking the session...");
  loop.exec();

  // The timer's callback uses `display`, so it stops before the display is closed.
  dpms_timer.stop();
  if (display != nullptr) {
    forget_x11_display(display);
    XCloseDisplay(display);
  }
  // Only connections opened here by address are dropped; the shared system and session buses may
  // serve other code in the process.
  if (!options_.logind_bus_address.isEmpty()) QDBusConnection::disconnectFromBus(QStringLiteral("zavo-lock-logind"));
  if (!options_.screensaver_bus_address.isEmpty())
    QDBusConnection::disconnectFromBus(QStringLiteral("zavo-lock-saver"));
  return {};
}

void LinuxSessionSource::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Queued, so the quit runs on the loop's own thread. If stop() comes after loop_ is set but
  // before exec(), the event waits and ends the loop once it starts. Holding the mutex keeps the
  // loop alive during the post.
  if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
}

}  // namespace zavo
