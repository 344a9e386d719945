// The lock monitor against a fake logind and screen saver on a private D-Bus bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/reminders/lock_monitor.hpp"
#include "desktop_services.hpp"
#include "host/linux/linux_session_source.hpp"

namespace zavo {
namespace {

using test::serve_until;

// Answers with one fixed session path. The test registers FakeSession at that same path, so the
// two strings must stay equal or the source finds no session to read.
class FakeManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public slots:
  QDBusObjectPath GetSessionByPID(uint pid) {
    asked_pid = pid;
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c7"));
  }

 public:
  uint asked_pid = 0;
};

class FakeSession : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool LockedHint READ lockedHint)
 public:
  bool lockedHint() const { return locked_hint; }
  // Starts true while the screen saver's GetActive answers false, so the two initial readings can
  // be told apart.
  bool locked_hint = true;
 signals:
  void Lock();
  void Unlock();
};

class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
 public slots:
  bool GetActive() { return false; }
 signals:
  void ActiveChanged(bool active);
};

// Records what reaches the monitor, and passes it on.
class Recorder final : public SessionEvents {
 public:
  explicit Recorder(LockMonitor& monitor) : monitor_(monitor) {}
  // Forwards first and records second: once count() has reached n, the monitor has already handled
  // event n, and the test may look at the timer state. The mutex is taken after the monitor
  // returns, so it is not held during the monitor's work.
  void lock_changed(LockSignal source, bool locked) override {
    monitor_.lock_changed(source, locked);
    std::lock_guard lock(mutex_);
    seen.emplace_back(source, locked);
  }
  // Passed on but not recorded, so count() counts lock events alone.
  void display_changed(DisplayState state) override { monitor_.display_changed(state); }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen.size();
  }
  // Returns a copy made under the lock, because the source's thread may still be appending to the
  // vector. An index past the end throws.
  std::pair<LockSignal, bool> at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return seen.at(i);
  }
  std::vector<std::pair<LockSignal, bool>> seen;

 private:
  LockMonitor& monitor_;
  std::mutex mutex_;
};

TEST(LockMonitorDbusTest, LogindAndScreenSaverSignalsReachSetLocked) {
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  const QString address = QString::fromStdString(bus.line());

  QDBusConnection services = QDBusConnection::connectToBus(address, "fake-services");
  ASSERT_TRUE(services.isConnected());
  FakeManager manager;
  FakeSession session;
  FakeScreenSaver saver;
  // The objects go up before the service names are claimed, so a client that sees a name can
  // already call what is behind it.
  ASSERT_TRUE(services.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(services.registerObject("/org/freedesktop/login1/session/c7", &session,
                                      QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties));
  ASSERT_TRUE(services.registerObject("/org/freedesktop/ScreenSaver", &saver,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  ASSERT_TRUE(services.registerService("org.freedesktop.login1"));
  ASSERT_TRUE(services.registerService("org.freedesktop.ScreenSaver"));

  TimerState state;
  LockMonitor monitor(state);
  Recorder recorder(monitor);
  LinuxSessionSource source(SessionSourceOptions{address, address, {}, false});
  std::expected<void, std::string> result;
  // run() blocks, so it gets its own thread while this one serves the fakes' replies. The thread
  // writes result, which may be read only after join().
  std::thread thread([&] { result = source.run(recorder); });

  // The initial state: logind says locked, the screen saver is not active.
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 2; }));
  EXPECT_EQ(manager.asked_pid, static_cast<uint>(::getpid()));
  EXPECT_EQ(recorder.at(0), std::make_pair(LockSignal::SessionManager, true));
  EXPECT_EQ(recorder.at(1), std::make_pair(LockSignal::ScreenSaver, false));
  // The screen saver's later false does not undo logind's true: the lock holds while one of the
  // two still reports it.
  EXPECT_TRUE(state.locked);
  EXPECT_FALSE(state.running);

  // locked_hint is still true here, so the false expected next comes from the Unlock signal itself
  // and not from the property.
  emit session.Unlock();
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 3; }));
  EXPECT_EQ(recorder.at(2), std::make_pair(LockSignal::SessionManager, false));
  EXPECT_FALSE(state.locked);
  EXPECT_TRUE(state.running);

  // Another peer on the bus pretending to be the screen saver is not heard.
  QDBusConnection impostor = QDBusConnection::connectToBus(address, "impostor");
  // Path, interface and member are the real ones; the sender alone differs.
  impostor.send(
      QDBusMessage::createSignal("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged")
      << true);
  emit saver.ActiveChanged(true);
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 4; }));
  serve_until([] { return false; }, 300);  // give a stray signal time to arrive
  // Both signals carry true, so the value cannot show which one arrived. The count can: a heard
  // impostor would make five.
  ASSERT_EQ(recorder.count(), 4u);
  EXPECT_EQ(recorder.at(3), std::make_pair(LockSignal::ScreenSaver, true));
  EXPECT_TRUE(state.locked);
  emit saver.ActiveChanged(false);
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 5; }));  // logind comes on another connection

  // LockedHint through PropertiesChanged.
  auto changed = QDBusMessage::createSignal("/org/freedesktop/login1/session/c7", "org.freedesktop.DBus.Properties",
                                            "PropertiesChanged");
  // The three arguments of the standard signal: interface name, changed values, invalidated names.
  // It is written by hand because Qt does not send it for exported properties, and it leaves
  // through services, the connection that owns the logind name.
  changed << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{QStringLiteral("LockedHint"), true}}
          << QStringList();
  services.send(changed);
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 6; }));
  EXPECT_EQ(recorder.at(5), std::make_pair(LockSignal::SessionManager, true));
  EXPECT_TRUE(state.locked);

  // The state is locked already, yet the repeated Lock must still come through as a seventh
  // record.
  emit session.Lock();
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 7; }));
  // Set before the signal, so that the property and Unlock agree.
  session.locked_hint = false;
  emit session.Unlock();
  ASSERT_TRUE(serve_until([&] { return recorder.count() >= 8; }));
  EXPECT_FALSE(state.locked);

  source.stop();
  thread.join();
  EXPECT_TRUE(result.has_value());
  QDBusConnection::disconnectFromBus("impostor");
  QDBusConnection::disconnectFromBus("fake-services");
}

TEST(LockMonitorDbusTest, NothingToWatchIsAnErrorAndStopBeforeRunReturnsAtOnce) {
  LinuxSessionSource nothing(
      SessionSourceOptions{"unix:path=/nonexistent/zavo-bus", "unix:path=/nonexistent/zavo-bus", {}, false});
  TimerState state;
  LockMonitor monitor(state);
  // Called without a thread: with neither bus reachable, run() has to come back by itself with an
  // error.
  auto result = nothing.run(monitor);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("logind session unavailable"), std::string::npos) << result.error();

  LinuxSessionSource stopped;
  // The stop comes before run(), which must still honour it and return success instead of starting
  // to watch.
  stopped.stop();
  EXPECT_TRUE(stopped.run(monitor).has_value());
}

}  // namespace
}  // namespace zavo

#include "lock_monitor_dbus_test.moc"
