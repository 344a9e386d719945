// A notification server of the tests' own on the session bus of the test.
//   notify_server serve                owns org.freedesktop.Notifications; prints "server ready",
//                                      then one JSON line per notification shown
//                                      ({"id", "app", "summary", "body", "actions", "hints",
//                                      "expire_timeout"})
//   notify_server action <id> <key>    makes the server emit ActionInvoked, then
//                                      NotificationClosed (2), as a click on a button does
//   notify_server close <id> <reason>  makes the server emit NotificationClosed
//   notify_server forge <id> <key>     emits ActionInvoked itself, from a connection that does
//                                      not own the name
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kControlPath = QStringLiteral("/control");
const QString kControlInterface = QStringLiteral("com.zavo.tests.NotifyControl");

void line(const QByteArray& text) {
  std::printf("%s\n", text.constData());
  std::fflush(stdout);
}

class Server : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  uint Notify(const QString& app_name, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int expire_timeout) {
    const uint id = next_id_++;
    QJsonObject o;
    o[QStringLiteral("id")] = static_cast<qint64>(id);
    o[QStringLiteral("app")] = app_name;
    o[QStringLiteral("summary")] = summary;
    o[QStringLiteral("body")] = body;
    o[QStringLiteral("actions")] = QJsonArray::fromStringList(actions);
    o[QStringLiteral("hints")] = QJsonObject::fromVariantMap(hints);
    o[QStringLiteral("expire_timeout")] = expire_timeout;
    line(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return id;
  }
  void CloseNotification(uint id) { closed(id, 3); }
  void Invoke(uint id, const QString& key) {
    QDBusConnection::sessionBus().send(QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"))
                                       << id << key);
    closed(id, 2);
  }
  void Close(uint id, uint reason) { closed(id, reason); }
  QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("zavo-tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("notify_server");
  }

 private:
  void closed(uint id, uint reason) {
    QDBusConnection::sessionBus().send(
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed")) << id << reason);
  }
  uint next_id_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QStringList args = app.arguments().mid(1);
  if (args.value(0) == QLatin1String("serve")) {
    Server server;
    if (!bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerObject(kControlPath, kControlInterface, &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
      std::fprintf(stderr, "cannot own org.freedesktop.Notifications\n");
      return 1;
    }
    line("server ready");
    return app.exec();
  }
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: notify_server serve | action <id> <key> | close <id> <reason> | forge <id> <key>\n");
    return 2;
  }
  const uint id = args[1].toUInt();
  if (args[0] == QLatin1String("forge")) {
    const bool sent =
        bus.send(QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked")) << id << args[2]);
    bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));  // flushes
    return sent ? 0 : 1;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), kControlPath, kControlInterface,
      args[0] == QLatin1String("action") ? QStringLiteral("Invoke") : QStringLiteral("Close"));
  if (args[0] == QLatin1String("action"))
    call << id << args[2];
  else
    call << id << args[2].toUInt();
  const QDBusMessage reply = bus.call(call);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    std::fprintf(stderr, "%s\n", reply.errorMessage().toUtf8().constData());
    return 1;
  }
  return 0;
}

#include "notify_server.moc"
