// A StatusNotifierWatcher and tray host of the tests' own, on the session bus of the test.
//   sni_host watch                 owns org.kde.StatusNotifierWatcher; prints "watcher ready",
//                                  then "registered <service>" for every item that registers
//   sni_host read <service>        prints the item's title, label, tooltip, ItemIsMenu, icon sizes and menu
//                                  tree as one JSON line
//   sni_host click <service> <id>... sends the items' "clicked" events in one dbusmenu EventGroup,
//                                  as libdbusmenu hosts do; prints {"idErrors": [...]}
//   sni_host introspect <service>  prints the methods, signals and properties of the item's
//                                  com.canonical.dbusmenu interface as one JSON line
#include <cstdio>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDomDocument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// Acts as the watcher or as a one-shot client of a tray item, depending on the first argument that
// main reads. The watcher stays in the event loop and reports registrations, while the other modes
// make blocking calls, print one line and exit. Reading, clicking and introspecting all ask the
// item for its Menu path first, then talk to the dbusmenu object there. Errors are printed on
// standard output too, so a caller tells them apart by the exit code: 1 for a failed call, 2 for
// wrong arguments.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Flushes each line, since a test reading through a pipe would otherwise wait until the buffer
// fills or the process ends.
void line(const QString& text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
  Q_PROPERTY(int ProtocolVersion READ protocol_version)

 public:
  QStringList items() const { return items_; }
  // Constant, so an item that checks for a host before it registers finds one.
  bool host_registered() const { return true; }
  int protocol_version() const { return 0; }

 public slots:
  // QtDBus supplies the message argument from the call itself; callers pass the service string
  // alone. A call with "/org/x/Item" from ":1.7" is recorded as ":1.7", while "org.x.App" is kept
  // as it is.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // An item may pass its object path instead of its name; the sender names it then.
    const QString name = service.startsWith(u'/') ? message.service() : service;
    // Appended before the signal goes out, so a listener that reads the property in response
    // already finds the item. A second registration of the same name is listed twice.
    items_.append(name);
    emit StatusNotifierItemRegistered(name);
    line(QStringLiteral("registered ") + name);
  }
  void RegisterStatusNotifierHost(const QString&) {}

 signals:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  QStringList items_;
};

// (isvu): one event of an EventGroup call.
struct MenuEvent {
  int id = 0;
  QString event_id;
  QDBusVariant data;
  uint timestamp = 0;
};

// The field order is the wire order and must match the signature (isvu); QDBusVariant is what
// makes the third field a "v".
QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& e) {
  arg.beginStructure();
  arg << e.id << e.event_id << e.data << e.timestamp;
  arg.endStructure();
  return arg;
}
// This program only sends events, but qDBusRegisterMetaType needs both operators for a type.
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& e) {
  arg.beginStructure();
  arg >> e.id >> e.event_id >> e.data >> e.timestamp;
  arg.endStructure();
  return arg;
}

// Reads one property through org.freedesktop.DBus.Properties and removes the variant that Get
// wraps around the value. Simple types come back ready to convert; structures and arrays such as
// ToolTip or IconPixmap come back as a QDBusArgument for the caller to unpack.
QVariant property(const QString& service, const QString& path, const QString& iface, const QString& name) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("Get"));
  call << iface << name;
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  // A timeout after 10 seconds arrives as an error message as well. The process ends here, so
  // callers get a value only from a successful reply and need no check of their own.
  if (reply.type() != QDBusMessage::ReplyMessage) {
    line(QStringLiteral("error reading ") + name + QStringLiteral(": ") + reply.errorMessage());
    std::exit(1);
  }
  return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Walks an a(iiay) array and keeps width, height and byte count of each entry: a 22 x 22 icon with
// four bytes a pixel gives [22,22,1936]. Reading also moves the argument past the array, which
// read_item relies on for the tooltip.
QJsonArray pixmap_sizes(const QDBusArgument& arg) {
  QJsonArray sizes;
  arg.beginArray();
  while (!arg.atEnd()) {
    int w = 0, h = 0;
    QByteArray bytes;
    arg.beginStructure();
    arg >> w >> h >> bytes;
    arg.endStructure();
    sizes.append(QJsonArray{w, h, static_cast<int>(bytes.size())});
  }
  arg.endArray();
  return sizes;
}

// Unpacks one (ia{sv}av) node: id, properties, children. The parts can only be read in this order,
// as the argument is a forward cursor. An entry without children has an empty array, which ends
// the recursion.
QJsonObject layout_item(const QDBusArgument& arg) {
  int id = 0;
  QVariantMap props;
  arg.beginStructure();
  arg >> id;
  arg.beginMap();
  while (!arg.atEnd()) {
    QString key;
    QDBusVariant value;
    arg.beginMapEntry();
    arg >> key >> value;
    arg.endMapEntry();
    props.insert(key, value.variant());
  }
  arg.endMap();
  QJsonArray children;
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child;
    arg >> child;
    // Each child is a variant holding another node of the same shape. It has a cursor of its own,
    // so the recursive call does not disturb the position in the parent's array.
    children.append(layout_item(child.variant().value<QDBusArgument>()));
  }
  arg.endArray();
  arg.endStructure();
  QJsonObject out;
  out["id"] = id;
  if (props.contains("label")) out["label"] = props.value("label").toString();
  if (props.contains("type")) out["type"] = props.value("type").toString();
  // dbusmenu leaves out properties that have their default value, so a missing "enabled" means
  // true. Label and type are written only when the item sent them.
  out["enabled"] = props.value("enabled", true).toBool();
  out["children"] = children;
  return out;
}

// Collects everything before printing, so the output is either the full JSON object or an error
// line, not a mixture of the two.
int read_item(const QString& service) {
  const QString path = QStringLiteral("/StatusNotifierItem");
  QJsonObject out;
  out["title"] = property(service, path, kItemInterface, "Title").toString();
  out["label"] = property(service, path, kItemInterface, "XAyatanaLabel").toString();
  {
    const QDBusArgument tip = property(service, path, kItemInterface, "ToolTip").value<QDBusArgument>();
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    // The tooltip is (sa(iiay)ss). The result is dropped, but the pixmaps must be read to reach
    // the title behind them.
    pixmap_sizes(tip);
    tip >> title >> text;
    tip.endStructure();
    out["tooltip"] = title;
  }
  out["itemIsMenu"] = property(service, path, kItemInterface, "ItemIsMenu").toBool();
  out["icon"] = pixmap_sizes(property(service, path, kItemInterface, "IconPixmap").value<QDBusArgument>());
  const QString menu_path = property(service, path, kItemInterface, "Menu").value<QDBusObjectPath>().path();
  out["menuPath"] = menu_path;
  QDBusMessage call = QDBusMessage::createMethodCall(service, menu_path, QStringLiteral("com.canonical.dbusmenu"),
                                                     QStringLiteral("GetLayout"));
  // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
  // properties.
  call << 0 << -1 << QStringList{};
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    line(QStringLiteral("error GetLayout: ") + reply.errorMessage());
    return 1;
  }
  // GetLayout answers with two values, the revision number and then the root node.
  out["revision"] = static_cast<int>(reply.arguments().value(0).toUInt());
  out["menu"] = layout_item(reply.arguments().value(1).value<QDBusArgument>());
  line(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
  return 0;
}

QString menu_path_of(const QString& service) {
  return property(service, QStringLiteral("/StatusNotifierItem"), kItemInterface, "Menu")
      .value<QDBusObjectPath>()
      .path();
}

// Clicks as libdbusmenu hosts (xfce4-panel, ...) do: one EventGroup call of "clicked" events.
// Prints the ids the program did not know, or the error it answered.
int click(const QString& service, const QStringList& ids) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, menu_path_of(service), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("EventGroup"));
  QList<MenuEvent> group;
  for (const QString& id : ids)
    group.append(MenuEvent{id.toInt(), QStringLiteral("clicked"), QDBusVariant(QVariant(0)), 0u});
  // Sent as a(isvu), which works only because main has registered MenuEvent and its list; QtDBus
  // cannot marshal an unregistered type.
  call << QVariant::fromValue(group);
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    line(QStringLiteral("error ") + reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    return 1;
  }
  // Unknown ids are a result and not a failure: they are printed and the exit code stays 0. When
  // the item knows all of them the array is empty.
  QJsonArray errors;
  const QDBusArgument out = reply.arguments().value(0).value<QDBusArgument>();
  out.beginArray();
  while (!out.atEnd()) {
    int id = 0;
    out >> id;
    errors.append(id);
  }
  out.endArray();
  line(QString::fromUtf8(QJsonDocument(QJsonObject{{"idErrors", errors}}).toJson(QJsonDocument::Compact)));
  return 0;
}

// The menu interface as the program introspects it: {"methods": {name: "in -> out"},
// "signals": {name: "args"}, "properties": {name: "type"}}.
int introspect(const QString& service) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, menu_path_of(service),
                                                     QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                     QStringLiteral("Introspect"));
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    line(QStringLiteral("error Introspect: ") + reply.errorMessage());
    return 1;
  }
  QDomDocument doc;
  if (!doc.setContent(reply.arguments().value(0).toString())) {
    line(QStringLiteral("error: the introspection is not XML"));
    return 1;
  }
  QJsonObject methods, signals_, properties;
  for (QDomElement iface = doc.documentElement().firstChildElement("interface"); !iface.isNull();
       iface = iface.nextSiblingElement("interface")) {
    // The object also describes interfaces such as org.freedesktop.DBus.Properties, which would
    // mix their members into the result.
    if (iface.attribute("name") != QLatin1String("com.canonical.dbusmenu")) continue;
    for (QDomElement m = iface.firstChildElement(); !m.isNull(); m = m.nextSiblingElement()) {
      QString in, out;
      for (QDomElement a = m.firstChildElement("arg"); !a.isNull(); a = a.nextSiblingElement("arg")) {
        // Types are joined in order, each on its side: arguments i, i, as with results u,
        // (ia{sv}av) become "iias -> u(ia{sv}av)". An argument without a direction counts as
        // input, the default for methods.
        QString& side = a.attribute("direction") == QLatin1String("out") ? out : in;
        side += a.attribute("type");
      }
      if (m.tagName() == QLatin1String("method")) methods[m.attribute("name")] = in + QStringLiteral(" -> ") + out;
      // Signal arguments usually carry no direction and so land in the input side; joining both
      // sides also covers those marked "out".
      if (m.tagName() == QLatin1String("signal")) signals_[m.attribute("name")] = in + out;
      if (m.tagName() == QLatin1String("property")) properties[m.attribute("name")] = m.attribute("type");
    }
  }
  line(QString::fromUtf8(
      QJsonDocument(QJsonObject{{"methods", methods}, {"signals", signals_}, {"properties", properties}})
          .toJson(QJsonDocument::Compact)));
  return 0;
}

}  // namespace

// Stands outside the unnamed namespace because the macro specialises a global Qt template.
Q_DECLARE_METATYPE(MenuEvent)

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    line(QStringLiteral("error: no session bus"));
    return 1;
  }
  // Has to run before click builds its call, as the marshalling looks the types up at run time.
  qDBusRegisterMetaType<MenuEvent>();
  qDBusRegisterMetaType<QList<MenuEvent>>();
  const QString mode = args.value(1);
  if (mode == QLatin1String("watch")) {
    Watcher watcher;
    // Exporting the object comes before taking the name, so an item that reacts to the name's
    // appearance can register at once. "watcher ready" is printed only when both have succeeded.
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(kWatcher)) {
      line(QStringLiteral("error: cannot own ") + kWatcher);
      return 1;
    }
    line(QStringLiteral("watcher ready"));
    return app.exec();
  }
  // args still includes the program name, so a size of 3 means the mode and one service; for click
  // the ids start at index 3. A wrong count falls through to the usage line.
  if (mode == QLatin1String("read") && args.size() == 3) return read_item(args[2]);
  if (mode == QLatin1String("click") && args.size() >= 4) return click(args[2], args.mid(3));
  if (mode == QLatin1String("introspect") && args.size() == 3) return introspect(args[2]);
  line(QStringLiteral("usage: sni_host watch | read <service> | click <service> <id>... | introspect <service>"));
  return 2;
}

#include "sni_host.moc"
