#include "host/linux/portal_file_chooser.hpp"

#include <atomic>
#include <memory>
#include <random>

#include <QDBusError>
#include <QDBusMessage>
#include <QFile>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace zavo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// Asking for the interface's version also starts a portal that is installed but not yet running;
// a portal without a file chooser, or none at all, answers with an error.
constexpr int kProbeTimeoutMs = 10'000;
constexpr int kCallTimeoutMs = 30'000;

QString random_token() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  return QStringLiteral("zavo%1_%2").arg(counter.fetch_add(1)).arg(device() & 0xffffff);
}

// One request: waits for the Response signal of its Request object, or for the portal to leave
// the bus, and answers once. Deletes itself after answering.
class PortalRequest final : public QObject {
  Q_OBJECT
 public:
  PortalRequest(QDBusConnection bus, std::function<void(PortalAnswer)> done)
      : bus_(std::move(bus)),
        done_(std::move(done)),
        watcher_(kService, bus_, QDBusServiceWatcher::WatchForUnregistration) {
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { finish({}); });
  }

  // Listens on `handle`; only the portal's own signals arrive (the match names its bus name).
  bool listen(const QString& handle) {
    if (handle == handle_) return true;
    if (!handle_.isEmpty()) {
      bus_.disconnect(kService, handle_, kRequest, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    }
    handle_ = handle;
    return bus_.connect(kService, handle_, kRequest, QStringLiteral("Response"), this,
                        SLOT(response(uint, QVariantMap)));
  }

  void finish(PortalAnswer answer) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    if (!handle_.isEmpty()) {
      bus_.disconnect(kService, handle_, kRequest, QStringLiteral("Response"), this, SLOT(response(uint, QVariantMap)));
    }
    deleteLater();
    done(std::move(answer));
  }

 public slots:
  void response(uint code, const QVariantMap& results) {
    PortalAnswer answer;
    // 1: the user cancelled; 2: the chooser ended another way (Escape or its close button in
    // GTK's). Either way the user is done, and no other dialog opens.
    if (code == 1 || code == 2) {
      answer.kind = PortalAnswer::Kind::Cancelled;
    } else if (code == 0) {
      const QStringList uris = results.value(QStringLiteral("uris")).toStringList();
      if (uris.isEmpty()) {
        answer.kind = PortalAnswer::Kind::Cancelled;
      } else if (auto path = path_of_file_uri(uris.front()); !path.empty()) {
        answer.kind = PortalAnswer::Kind::Chosen;
        answer.path = std::move(path);
      } else {
        answer.kind = PortalAnswer::Kind::Failed;
        answer.error = "the chosen location is not a file path";
      }
    } else {
      answer.kind = PortalAnswer::Kind::Failed;
      answer.error = "the file chooser answered with an unknown code " + std::to_string(code);
    }
    finish(std::move(answer));
  }

 private:
  QDBusConnection bus_;
  std::function<void(PortalAnswer)> done_;
  QDBusServiceWatcher watcher_;
  QString handle_;
};

// A portal that is not there, or has no such method, is asked another way; any other error of
// the call is the chooser's failure, which the caller hears.
PortalAnswer answer_for_call_error(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownObject:
      return {};
    default:
      break;
  }
  PortalAnswer answer;
  answer.kind = PortalAnswer::Kind::Failed;
  answer.error = "the file chooser failed: " + error.message().toStdString();
  return answer;
}

// "/org/freedesktop/portal/desktop/request/1_42/<token>" for the unique name ":1.42".
QString expected_handle(const QDBusConnection& bus, const QString& token) {
  QString sender = bus.baseService();
  if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

QVariantMap request_options(const FileChooserRequest& request, const QString& token) {
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("modal"), true);
  const PortalFilterList filters = portal_filters(request.filters);
  if (!filters.isEmpty()) {
    options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
    options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.front()));
  }
  if (request.save && !request.current_name.isEmpty())
    options.insert(QStringLiteral("current_name"), request.current_name);
  if (!request.save) options.insert(QStringLiteral("multiple"), false);
  if (!request.folder.isEmpty()) {
    // A byte string ending in NUL, as the portal expects of paths.
    QByteArray folder = QFile::encodeName(request.folder);
    folder.append('\0');
    options.insert(QStringLiteral("current_folder"), folder);
  }
  return options;
}

void send_request(const QDBusConnection& bus, const FileChooserRequest& request,
                  std::function<void(PortalAnswer)> done) {
  const QString token = random_token();
  auto* pending_request = new PortalRequest(bus, std::move(done));
  // Listen before asking, so that an answer cannot come before the match is in place.
  if (!pending_request->listen(expected_handle(bus, token))) {
    pending_request->finish({});
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      kService, kPath, kFileChooser, request.save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
  call << request.parent_window << request.title << request_options(request, token);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), pending_request);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending_request, [pending_request, watcher] {
    watcher->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
      pending_request->finish(answer_for_call_error(reply.error()));
      return;
    }
    // An older portal may answer with another object than the one it was asked for.
    if (!pending_request->listen(reply.value().path())) pending_request->finish({});
  });
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilterRule& rule) {
  arg.beginStructure();
  arg << rule.type << rule.pattern;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilterRule& rule) {
  arg.beginStructure();
  arg >> rule.type >> rule.pattern;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& filter) {
  arg.beginStructure();
  arg << filter.name << filter.rules;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& filter) {
  arg.beginStructure();
  arg >> filter.name >> filter.rules;
  arg.endStructure();
  return arg;
}

void register_portal_types() {
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalFilterRule>();
    qDBusRegisterMetaType<QList<PortalFilterRule>>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilterList>();
    return true;
  }();
  (void)registered;
}

PortalFilterList portal_filters(const std::vector<FileDialogFilter>& filters) {
  PortalFilterList out;
  for (const auto& filter : filters) {
    PortalFilter f;
    f.name = QString::fromStdString(filter.name);
    for (const auto& extension : filter.extensions)
      f.rules.push_back({0, QStringLiteral("*.") + QString::fromStdString(extension)});
    out.push_back(std::move(f));
  }
  return out;
}

std::filesystem::path path_of_file_uri(const QString& uri) {
  const QByteArray bytes = uri.toUtf8();
  static const QByteArray kScheme = "file://";
  if (!bytes.startsWith(kScheme)) return {};
  QByteArray rest = bytes.mid(kScheme.size());
  // "file:///x" or "file://localhost/x"; another host is not on this machine.
  const qsizetype slash = rest.indexOf('/');
  if (slash < 0) return {};
  const QByteArray host = rest.left(slash);
  if (!host.isEmpty() && host != "localhost") return {};
  const QByteArray path = QByteArray::fromPercentEncoding(rest.mid(slash));
  if (path.contains('\0')) return {};
  return std::filesystem::path(path.toStdString());
}

void ask_portal_file_chooser(const QDBusConnection& bus, const FileChooserRequest& request,
                             std::function<void(PortalAnswer)> done) {
  register_portal_types();
  if (!bus.isConnected()) {
    done({});
    return;
  }
  QDBusMessage probe = QDBusMessage::createMethodCall(
      kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  probe << kFileChooser << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(probe, kProbeTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, bus, request, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     if (watcher->isError()) {
                       done({});
                       return;
                     }
                     send_request(bus, request, std::move(done));
                   });
}

}  // namespace zavo

#include "portal_file_chooser.moc"
