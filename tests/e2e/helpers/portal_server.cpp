// A file chooser portal of the tests' own (org.freedesktop.portal.FileChooser) on the session
// bus of the test.
//   portal_server serve ANSWER...   owns org.freedesktop.portal.Desktop; prints "portal ready",
//                                   then one JSON line per request ({"method", "parent",
//                                   "title", "current_name", "current_folder", "filters"}).
//                                   The n-th request is answered with the n-th ANSWER: a path
//                                   (sent as a file:// URI), "cancel" (code 1), or "ended"
//                                   (code 2, as GTK's chooser answers Escape).
#include <cstdio>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace {

// Plays scripted answers to file chooser calls. main registers the filter types with QtDBus,
// exports one Portal and then takes the bus name. SaveFile and OpenFile both end in request, which
// prints the call as JSON, takes the next answer from a list the two methods share, and returns a
// request handle. The outcome follows later as a Response signal on that handle, so the event loop
// has to be running.
struct Rule {
  uint type = 0;
  QString pattern;
};
struct Filter {
  QString name;
  QList<Rule> rules;
};

}  // namespace

// Qt's macro specialises a template of the global namespace, so the unnamed namespace is closed
// before it and opened again after it.
Q_DECLARE_METATYPE(Rule)
Q_DECLARE_METATYPE(Filter)

namespace {

// The order of the reads is the wire format, the D-Bus structure (us); the writer below has to
// keep the same order.
const QDBusArgument& operator>>(const QDBusArgument& arg, Rule& rule) {
  arg.beginStructure();
  arg >> rule.type >> rule.pattern;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const Rule& rule) {
  arg.beginStructure();
  arg << rule.type << rule.pattern;
  arg.endStructure();
  return arg;
}
// Reading the rules goes through the Rule operator for each element, which makes the whole
// structure (sa(us)).
const QDBusArgument& operator>>(const QDBusArgument& arg, Filter& filter) {
  arg.beginStructure();
  arg >> filter.name >> filter.rules;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const Filter& filter) {
  arg.beginStructure();
  arg << filter.name << filter.rules;
  arg.endStructure();
  return arg;
}

// Flushes at once, because stdout to a pipe is block buffered and a waiting reader would not see
// the line.
void line(const QByteArray& text) {
  std::printf("%s\n", text.constData());
  std::fflush(stdout);
}

class Portal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
  Q_PROPERTY(uint version READ version)

 public:
  explicit Portal(QStringList answers) : answers_(std::move(answers)) {}
  uint version() const { return 3; }

 public slots:
  // QtDBus fills in the trailing QDBusMessage itself; it is not part of the D-Bus signature, and
  // request needs it for the caller's name.
  QDBusObjectPath SaveFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& m) {
    return request(QStringLiteral("SaveFile"), parent, title, options, m);
  }
  QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
                           const QDBusMessage& m) {
    return request(QStringLiteral("OpenFile"), parent, title, options, m);
  }

 private:
  QDBusObjectPath request(const QString& method, const QString& parent, const QString& title,
                          const QVariantMap& options, const QDBusMessage& m) {
    QJsonObject o;
    o[QStringLiteral("method")] = method;
    o[QStringLiteral("parent")] = parent;
    o[QStringLiteral("title")] = title;
    o[QStringLiteral("current_name")] = options.value(QStringLiteral("current_name")).toString();
    QByteArray folder = options.value(QStringLiteral("current_folder")).toByteArray();
    // The folder comes as bytes with a closing NUL: "/tmp\0" is printed as "/tmp". A missing
    // option gives an empty array and an empty string.
    if (folder.endsWith('\0')) folder.chop(1);
    o[QStringLiteral("current_folder")] = QString::fromUtf8(folder);
    QJsonArray filters;
    // Without a "filters" option the cast yields an empty list, printed as []. Rule types are not
    // printed, only the patterns.
    for (const Filter& f : qdbus_cast<QList<Filter>>(options.value(QStringLiteral("filters")))) {
      QJsonArray patterns;
      for (const Rule& r : f.rules) patterns.append(r.pattern);
      filters.append(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("patterns"), patterns}});
    }
    o[QStringLiteral("filters")] = filters;
    line(QJsonDocument(o).toJson(QJsonDocument::Compact));

    // The sender ":1.42" becomes "1_42", so with the token "t" the handle ends in /request/1_42/t.
    // A client can work this path out and subscribe before it calls.
    const QString sender = m.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                               .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    // Once the list is used up, further requests count as cancelled.
    const QString answer = answers_.value(next_++, QStringLiteral("cancel"));
    // The zero timer waits for the event loop, so the reply with the handle leaves before the
    // Response. Handle and answer are captured by value because request has returned by then.
    QTimer::singleShot(0, this, [handle, answer] {
      const uint code = answer == QLatin1String("cancel") ? 1 : answer == QLatin1String("ended") ? 2 : 0;
      QVariantMap results;
      if (code == 0)
        results.insert(QStringLiteral("uris"), QStringList{QUrl::fromLocalFile(answer).toString(QUrl::FullyEncoded)});
      QDBusConnection::sessionBus().send(QDBusMessage::createSignal(handle,
                                                                    QStringLiteral("org.freedesktop.portal.Request"),
                                                                    QStringLiteral("Response"))
                                         << code << results);
    });
    return QDBusObjectPath(handle);
  }

  QStringList answers_;
  int next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qDBusRegisterMetaType<Rule>();
  qDBusRegisterMetaType<QList<Rule>>();
  qDBusRegisterMetaType<Filter>();
  qDBusRegisterMetaType<QList<Filter>>();
  const QStringList args = app.arguments().mid(1);
  if (args.value(0) != QLatin1String("serve")) {
    std::fprintf(stderr, "usage: portal_server serve ANSWER...\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  Portal portal(args.mid(1));
  // The object is exported before the name is taken, so a client that sees the name also finds the
  // object.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "cannot own org.freedesktop.portal.Desktop\n");
    return 1;
  }
  line("portal ready");
  return app.exec();
}

#include "portal_server.moc"
