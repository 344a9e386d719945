// A notification server of the tests' own on the session bus of the test.
//   notify_server serve                owns org.freedesktop.Notifications; prints "server ready",
//                                      then one JSON line per notification shown
//                                      ({"id", "app", "summary", "body", "actions", "hints",
//                                      "expire_timeout", "replaces_id", "icon"}); "icon" is the
//                                      image loaded as a server would (the "image-data" or
//                                      "image-path" hint, else app_icon as a file or a name in
//                                      the hicolor theme of the XDG data folders): {"from",
//                                      "width", "height", "opaque"}, or null when none loads
//   notify_server action <id> <key>    makes the server emit ActionInvoked, then
//                                      NotificationClosed (2), as a click on a button does
//   notify_server close <id> <reason>  makes the server emit NotificationClosed
//   notify_server forge <id> <key>     emits ActionInvoked itself, from a connection that does
//                                      not own the name
#include <cstdio>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QUrl>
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

// Raw pixels as the "image-data" hint carries them: (iiibiiay) width, height, rowstride, alpha,
// bits per sample, channels, data. A null image when the fields do not describe the data.
QImage raw_image(const QDBusArgument& arg) {
  int width = 0, height = 0, rowstride = 0, bits = 0, channels = 0;
  bool alpha = false;
  QByteArray data;
  arg.beginStructure();
  arg >> width >> height >> rowstride >> alpha >> bits >> channels >> data;
  arg.endStructure();
  if (width <= 0 || height <= 0 || bits != 8 || channels != (alpha ? 4 : 3) || rowstride < width * channels) return {};
  if (data.size() < qsizetype(rowstride) * (height - 1) + qsizetype(width) * channels) return {};
  QImage image(reinterpret_cast<const uchar*>(data.constData()), width, height, rowstride,
               alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  return image.copy();
}

QImage file_image(const QString& path_or_uri) {
  const QString path = path_or_uri.startsWith(QLatin1String("file://")) ? QUrl(path_or_uri).toLocalFile() : path_or_uri;
  return QFileInfo(path).isAbsolute() ? QImage(path) : QImage();
}

// A named icon from the hicolor theme, the largest size found.
QImage theme_image(const QString& name) {
  if (name.isEmpty()) return {};
  QImage best;
  for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    QDir sizes(base + QStringLiteral("/icons/hicolor"));
    for (const QString& size : sizes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      for (const char* ext : {".png", ".svg", ".xpm"}) {
        const QImage image(sizes.filePath(size + QStringLiteral("/apps/") + name + QLatin1String(ext)));
        if (!image.isNull() && image.width() > best.width()) best = image;
      }
    }
  }
  return best;
}

QJsonValue icon_json(const QString& app_icon, const QVariantMap& hints) {
  QImage image;
  QString from;
  for (const char* key : {"image-data", "image_data", "icon_data"}) {
    if (image.isNull() && hints.contains(QLatin1String(key))) {
      image = raw_image(hints.value(QLatin1String(key)).value<QDBusArgument>());
      from = QLatin1String(key);
    }
  }
  for (const char* key : {"image-path", "image_path"}) {
    if (image.isNull() && hints.contains(QLatin1String(key))) {
      image = file_image(hints.value(QLatin1String(key)).toString());
      from = QLatin1String(key);
    }
  }
  if (image.isNull()) {
    image = file_image(app_icon);
    if (image.isNull()) image = theme_image(app_icon);
    from = QStringLiteral("app_icon");
  }
  if (image.isNull()) return QJsonValue::Null;
  int opaque = 0;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) opaque += qAlpha(argb.pixel(x, y)) > 0 ? 1 : 0;
  }
  return QJsonObject{{"from", from}, {"width", image.width()}, {"height", image.height()}, {"opaque", opaque}};
}

class Server : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout) {
    const uint id = next_id_++;
    QJsonObject o;
    o[QStringLiteral("replaces_id")] = static_cast<qint64>(replaces_id);
    o[QStringLiteral("icon")] = icon_json(app_icon, hints);
    QVariantMap plain_hints = hints;
    plain_hints.remove(QStringLiteral("image-data"));
    o[QStringLiteral("id")] = static_cast<qint64>(id);
    o[QStringLiteral("app")] = app_name;
    o[QStringLiteral("summary")] = summary;
    o[QStringLiteral("body")] = body;
    o[QStringLiteral("actions")] = QJsonArray::fromStringList(actions);
    o[QStringLiteral("hints")] = QJsonObject::fromVariantMap(plain_hints);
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
