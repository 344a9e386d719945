// A login manager of the tests' own (org.freedesktop.login1) on the session bus given in
// $DBUS_SESSION_BUS_ADDRESS: every process gets the session /org/freedesktop/login1/session/e2e,
// unlocked at first. Lines on standard input switch it: "lock" or "unlock" (the LockedHint
// property and the Lock / Unlock signal). Prints "logind ready" once the name is taken.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QSocketNotifier>

class FakeManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public slots:
  QDBusObjectPath GetSessionByPID(uint) {
    return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/e2e"));
  }
  QDBusObjectPath GetSession(const QString&) { return GetSessionByPID(0); }
};

class FakeSession : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
  Q_PROPERTY(bool LockedHint READ lockedHint)
 public:
  bool lockedHint() const { return locked; }
  bool locked = false;
 signals:
  void Lock();
  void Unlock();
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  FakeManager manager;
  FakeSession session;
  if (!bus.isConnected() || !bus.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots) ||
      !bus.registerObject("/org/freedesktop/login1/session/e2e", &session,
                          QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties) ||
      !bus.registerService("org.freedesktop.login1")) {
    std::cerr << "cannot serve org.freedesktop.login1\n";
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "lock" || line == "unlock") {
        session.locked = line == "lock";
        if (session.locked)
          emit session.Lock();
        else
          emit session.Unlock();
        std::cout << "now " << line << "ed" << std::endl;
      }
    }
  });
  std::cout << "logind ready" << std::endl;
  return app.exec();
}

#include "fake_logind.moc"
