#pragma once
// Session lock and display power on a Linux desktop: logind's session (LockedHint, Lock,
// Unlock), org.freedesktop.ScreenSaver's ActiveChanged (both over QtDBus; signals are taken only
// from the current owner of the service name) and the X11 DPMS state, read every two seconds.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <mutex>
#include <string>

#include "core/ports/session_source.hpp"

class QEventLoop;

namespace zavo {

struct SessionSourceOptions {
  QString logind_bus_address;       // empty: the system bus
  QString screensaver_bus_address;  // empty: the session bus
  std::string x11_display;          // empty: $DISPLAY
  bool watch_display = true;
  std::chrono::milliseconds dpms_interval{2000};
};

class LinuxSessionSource final : public SessionSource {
 public:
  explicit LinuxSessionSource(SessionSourceOptions options = {}) : options_(std::move(options)) {}
  // Runs an event loop on the calling thread (a QCoreApplication must exist).
  std::expected<void, std::string> run(SessionEvents& events) override;
  void stop() override;

 private:
  SessionSourceOptions options_;
  std::mutex mutex_;
  bool stopped_ = false;
  QEventLoop* loop_ = nullptr;
};

namespace detail {

// Receives the bus signals on the monitor's thread.
class SessionSignalReceiver : public QObject {
  Q_OBJECT
 public:
  explicit SessionSignalReceiver(SessionEvents& events) : events_(events) {}

 public slots:
  void logindLock();
  void logindUnlock();
  void logindPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
  void screenSaverActiveChanged(bool active);

 signals:
  void lockedHintInvalidated();

 private:
  SessionEvents& events_;
};

}  // namespace detail
}  // namespace zavo
