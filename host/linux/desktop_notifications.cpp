/*
 * Shows desktop notifications through the session bus's notification server and reports what
 * became of them. A request first asks the server for its capabilities, then sends Notify, and on
 * success files its callbacks in pending_ under the id the server gave. Signals for a click or a
 * close take the entry out again, so a notification is answered at most once. owner_ holds the bus
 * name of the current server; ids mean something only together with it, so signals and
 * replacements are checked against both. The bus work is asynchronous on the object's event loop,
 * except for the availability and permission queries, which block.
 */
#include "host/linux/desktop_notifications.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

namespace zavo {
namespace {

// Serves as both the bus name and the interface name in the calls and signal subscriptions below.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Sent as the action id for a click on the body and compared again in onActionInvoked.
const QString kDefaultAction = QStringLiteral("default");

// The variable is a colon-separated list: "ubuntu:GNOME" gives UBUNTU and GNOME. Upper case makes
// it match the names used for lookup; unset gives an empty list.
QStringList desktops() {
  return QProcessEnvironment::systemEnvironment()
      .value(QStringLiteral("XDG_CURRENT_DESKTOP"))
      .toUpper()
      .split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The desktop's notification settings program with its arguments, when it is installed.
QStringList settings_command() {
  struct Candidate {
    const char* desktop;
    QStringList command;
  };
  const Candidate candidates[] = {
      {"GNOME", {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}},
      {"UNITY", {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")}},
      {"KDE", {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}},
      {"KDE", {QStringLiteral("systemsettings5"), QStringLiteral("kcm_notifications")}},
      {"XFCE", {QStringLiteral("xfce4-notifyd-config")}},
      {"MATE", {QStringLiteral("mate-notification-properties")}},
  };
  const QStringList current = desktops();
  // The first match that is installed wins, so the order of the table counts: on KDE,
  // systemsettings5 is tried only when systemsettings is not found.
  for (const auto& c : candidates) {
    if (!current.contains(QLatin1String(c.desktop))) continue;
    if (!QStandardPaths::findExecutable(c.command.front()).isEmpty()) return c.command;
  }
  return {};
}

// GNOME's own switches: all banners, and this application's entry.
std::optional<bool> gnome_setting(const QStringList& args) {
  const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
  if (gsettings.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(gsettings, args);
  // Blocks the caller for up to a second. A timeout, a crash or a non-zero exit, such as for a
  // schema that is not installed, gives no answer rather than "off".
  if (!process.waitForFinished(1000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    return std::nullopt;
  }
  const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  if (out == QLatin1String("true")) return true;
  if (out == QLatin1String("false")) return false;
  return std::nullopt;
}

// Only a definite "false" counts as off. An empty optional does not equal false, so a setting that
// could not be read leaves notifications regarded as on. The second query runs only when banners
// are not switched off, and each may wait for its own process.
bool gnome_turned_off() {
  if (!desktops().contains(QLatin1String("GNOME"))) return false;
  if (gnome_setting({QStringLiteral("get"), QStringLiteral("org.gnome.desktop.notifications"),
                     QStringLiteral("show-banners")}) == false)
    return true;
  return gnome_setting({QStringLiteral("get"),
                        QStringLiteral("org.gnome.desktop.notifications.application:/org/gnome/desktop/"
                                       "notifications/application/com-zavo-app/"),
                        QStringLiteral("enable")}) == false;
}

// The program's icon as raw pixels (the "image-data" hint), which servers show whether or not
// the icon that app_icon names is installed (it is not in a run from the build folder).
QVariant icon_image_data() {
  constexpr int kSide = 128;  // pixels: sharp at twice the size servers usually draw
  // Loaded and scaled once, then kept for later notifications.
  static const QImage icon = [] {
    QImage image(QStringLiteral(":/zavo-256.png"));
    if (image.isNull()) return image;
    return image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGBA8888);
  }();
  // An invalid variant makes send_notify leave the hint out.
  if (icon.isNull()) return {};
  QDBusArgument data;
  data.beginStructure();
  // Width, height, bytes per row, has alpha, bits per sample, channels, then the pixels. A square
  // icon gives 128, 128, 512, true, 8, 4 and 65536 bytes. The byte array copies the pixels.
  data << icon.width() << icon.height() << static_cast<int>(icon.bytesPerLine()) << true << 8 << 4
       << QByteArray(reinterpret_cast<const char*>(icon.constBits()), icon.sizeInBytes());
  data.endStructure();
  return QVariant::fromValue(data);
}

}  // namespace

// Turns "a < b" into "a &lt; b", so that a server which renders markup shows the text literally.
QString escape_notification_markup(const QString& text) { return text.toHtmlEscaped(); }

DesktopNotifications::DesktopNotifications(QObject* parent)
    : DesktopNotifications(QDBusConnection::sessionBus(), parent) {}

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  // Without a bus the object stays usable: watcher_ is not set up, show requests report an error
  // and the queries answer that no server is there.
  if (!bus_.isConnected()) return;
  // Any sender reaches the slots; each signal is then checked against the owner of the name.
  bus_.connect(QString(), kPath, kService, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString, QDBusMessage)));
  bus_.connect(QString(), kPath, kService, QStringLiteral("NotificationClosed"), this,
               SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
  watcher_ = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onOwnerChanged);
  // The watcher reports only later changes, so the present owner is asked for once. With no server
  // running, owner_ stays empty and signals are ignored until one is known.
  const QDBusReply<QString> owner = bus_.interface()->serviceOwner(kService);
  if (owner.isValid()) owner_ = owner.value();
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::available() const {
  if (!bus_.isConnected()) return false;
  QDBusConnectionInterface* iface = bus_.interface();
  // A server that is not running yet but that the bus can start on demand counts too; permission()
  // accepts only a running one.
  if (iface->isServiceRegistered(kService)) return true;
  const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kService);
}

// Starts directly instead of queueing, so it must be called on this object's thread. Only the
// shown callback is set, so the notification never enters pending_ and its clicks and close are
// not reported.
void DesktopNotifications::notify(const QString& title, const QString& body,
                                  std::function<void(std::optional<std::string>)> done) {
  NotificationContent content;
  content.title = title.toStdString();
  content.body = body.toStdString();
  content.app_id = "com.zavo.app";
  Callbacks callbacks;
  callbacks.shown = std::move(done);
  show_on_loop(std::move(content), std::move(callbacks));
}

// May be called from another thread. The call is queued even on the object's own thread, so no
// callback runs before show() returns.
void DesktopNotifications::show(NotificationContent content, Callbacks callbacks) {
  QMetaObject::invokeMethod(
      this,
      [this, content = std::move(content), callbacks = std::move(callbacks)]() mutable {
        show_on_loop(std::move(content), std::move(callbacks));
      },
      Qt::QueuedConnection);
}

// The shown callback gets no value on success and an error text on failure. After a failure
// neither answered nor lost is called, since nothing was filed in pending_.
void DesktopNotifications::show_on_loop(NotificationContent content, Callbacks callbacks) {
  if (!bus_.isConnected()) {
    if (callbacks.shown) callbacks.shown(std::string("no D-Bus session bus"));
    return;
  }
  // Whether the server renders markup decides how the texts travel.
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
  // Being a child of this object, and with it as the connection's context, the pending call cannot
  // reach the lambda after the object is gone.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, content = std::move(content), callbacks = std::move(callbacks)](QDBusPendingCallWatcher* w) mutable {
            // Deleted later because the watcher is still emitting its signal here; the reply is
            // read from it below.
            w->deleteLater();
            QDBusPendingReply<QStringList> reply = *w;
            if (reply.isError()) {
              if (callbacks.shown) {
                callbacks.shown("the notification could not be shown: " + reply.error().message().toStdString());
              }
              return;
            }
            const QStringList capabilities = reply.value();
            send_notify(std::move(content), std::move(callbacks), capabilities.contains(QStringLiteral("body-markup")),
                        capabilities.contains(QStringLiteral("persistence")));
          });
}

void DesktopNotifications::send_notify(NotificationContent content, Callbacks callbacks, bool markup,
                                       bool persistence) {
  auto text = [markup](const std::string& s) {
    const QString q = QString::fromStdString(s);
    return markup ? escape_notification_markup(q) : q;
  };
  // Subtitle and body share the one body field: "A" and "B" become two lines, and a missing or
  // empty subtitle leaves no blank first line. Each part is escaped before joining.
  QString body = content.subtitle ? text(*content.subtitle) : QString();
  if (!content.body.empty()) {
    if (!body.isEmpty()) body += QLatin1Char('\n');
    body += text(content.body);
  }
  // A flat list of pairs, id then label. The ids come back in ActionInvoked, so an action with the
  // id "default" would be reported as a click on the body.
  QStringList actions;
  // A click on the body. Servers that list the actions (a context menu) show its label.
  if (callbacks.answered) actions << kDefaultAction << QString::fromStdString(content.default_label);
  for (const auto& action : content.actions) {
    actions << QString::fromStdString(action.id) << QString::fromStdString(action.label);
  }
  QVariantMap hints;
  if (content.app_id) hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(*content.app_id));
  if (QVariant icon = icon_image_data(); icon.isValid()) hints.insert(QStringLiteral("image-data"), icon);
  // A resident notification never times out; a server that keeps notifications (persistence)
  // also keeps it after a button, until it is closed (onActionInvoked).
  const bool resident = content.resident && persistence;
  if (resident) hints.insert(QStringLiteral("resident"), true);
  // 0 asks the server never to expire it; -1 leaves the time to the server. The 0 is sent even
  // when the server lacks persistence.
  const int expire_timeout = content.resident ? 0 : -1;
  // The unanswered notification with the same tag, still on screen, is replaced in place.
  const std::string tag = content.replace_tag;
  // 0 asks for a new notification.
  uint replaces_id = 0;
  if (!tag.empty()) {
    // tagged_ keeps ids after they are answered, so an id is reused only while it is still pending
    // with the same server. If a tag last gave 7, 7 is sent while unanswered and 0 afterwards.
    // After a server restart, 7 could belong to another notification.
    if (auto last = tagged_.find(tag); last != tagged_.end()) {
      auto it = pending_.find(last->second);
      if (it != pending_.end() && it->second.owner == owner_) replaces_id = last->second;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  // The order and C++ types here make up the call's signature, so replaces_id must stay unsigned
  // and expire_timeout signed.
  call << QStringLiteral("Zavo") << replaces_id << QStringLiteral("com.zavo.app")
       << QString::fromStdString(content.title) << body << actions << hints << expire_timeout;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, tag, replaces_id, callbacks = std::move(callbacks)](QDBusPendingCallWatcher* w) mutable {
            w->deleteLater();
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              if (callbacks.shown) {
                callbacks.shown("the notification could not be shown: " + reply.error().message().toStdString());
              }
              return;
            }
            const QString sender = reply.reply().service();
            // The call itself may have started the server. Taking the owner from the reply lets
            // its signals be accepted without waiting for onOwnerChanged.
            if (!sender.isEmpty()) owner_ = sender;
            const uint id = reply.value();
            // The replaced one, unless the user answered it while the call travelled. One replaced
            // in place answers now; a server that gave a new id left it on screen, where its
            // buttons work until the close reaches the server.
            std::optional<Pending> replaced;
            if (replaces_id != 0) {
              if (auto it = pending_.find(replaces_id); it != pending_.end() && it->second.owner == sender) {
                // With 7 replaced and 7 returned, the old entry must be moved out before the new
                // callbacks are stored under the same key. With 9 returned, entry 7 stays, marked,
                // until it is closed.
                if (id == replaces_id) {
                  replaced = std::move(it->second);
                  pending_.erase(it);
                } else {
                  it->second.replaced = true;
                  close_replaced(replaces_id, id);
                }
              }
            }
            if (!tag.empty()) tagged_[tag] = id;
            // Taken out first, because the rest of the callbacks may move into pending_. The
            // callbacks run last, when both maps are already up to date, so one that shows another
            // notification finds a consistent state.
            auto shown = std::move(callbacks.shown);
            if (callbacks.answered || callbacks.lost) {
              pending_[id] = Pending{sender, std::move(callbacks)};
            }
            if (shown) shown(std::nullopt);
            if (replaced && replaced->callbacks.answered) {
              replaced->callbacks.answered({NotificationAnswer::Kind::Replaced, "replaced by " + std::to_string(id)});
            }
          });
}

void DesktopNotifications::close_replaced(uint id, uint by) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
  call << id;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  // The server answers the call after it has sent what happened to the notification before (a
  // button, its close); whatever is still pending then was closed unanswered.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, by](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    auto it = pending_.find(id);
    // A button or close signal that came first has already removed the entry and given the answer.
    // The mark also keeps an unrelated entry under the same id from being taken.
    if (it == pending_.end() || !it->second.replaced) return;
    Pending pending = std::move(it->second);
    pending_.erase(it);
    if (pending.callbacks.answered) {
      pending.callbacks.answered({NotificationAnswer::Kind::Replaced, "replaced by " + std::to_string(by)});
    }
  });
}

// Accepts a signal only from the current server and only for a notification that this server
// showed. Taking the entry out makes a second signal for the same id find nothing.
std::optional<DesktopNotifications::Pending> DesktopNotifications::take_answer(uint id, const QDBusMessage& message) {
  const QString sender = message.service();
  if (sender.isEmpty() || sender != owner_) return std::nullopt;
  auto it = pending_.find(id);
  if (it == pending_.end() || it->second.owner != sender) return std::nullopt;
  Pending pending = std::move(it->second);
  pending_.erase(it);
  return pending;
}

// A marked, replaced notification still reports its button here as a real action, not as replaced.
void DesktopNotifications::onActionInvoked(uint id, const QString& key, const QDBusMessage& message) {
  auto pending = take_answer(id, message);
  if (!pending) return;
  // Answered: taken down, since a resident one stays, and some servers keep a notification whose
  // action came from their menu (dunst's context menu). Its NotificationClosed is no answer.
  bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification")) << id);
  if (!pending->callbacks.answered) return;
  NotificationAnswer answer;
  if (key == kDefaultAction) {
    answer.kind = NotificationAnswer::Kind::BodyClicked;
  } else {
    answer.kind = NotificationAnswer::Kind::Action;
    answer.text = key.toStdString();
  }
  pending->callbacks.answered(std::move(answer));
}

// The entry is gone after this even when nobody asked for the answer.
void DesktopNotifications::onNotificationClosed(uint id, uint reason, const QDBusMessage& message) {
  auto pending = take_answer(id, message);
  if (!pending || !pending->callbacks.answered) return;
  if (pending->replaced) {
    pending->callbacks.answered({NotificationAnswer::Kind::Replaced, "closed: " + std::to_string(reason)});
    return;
  }
  // Reason 1: it expired, which the user did not choose; 2: the user dismissed it; 3: closed by a
  // CloseNotification call; anything else: undefined.
  const auto kind = reason == 1 ? NotificationAnswer::Kind::Expired : NotificationAnswer::Kind::Other;
  pending->callbacks.answered({kind, "closed: " + std::to_string(reason)});
}

// new_owner is empty when the server leaves without a successor, so signals are ignored until
// another appears. An empty old_owner means a server has just started, with nothing to lose.
void DesktopNotifications::onOwnerChanged(const QString&, const QString& old_owner, const QString& new_owner) {
  owner_ = new_owner;
  if (!old_owner.isEmpty()) lose_all(old_owner, "the notification server left the bus");
}

void DesktopNotifications::lose_all(const QString& owner, const std::string& why) {
  // Entries are collected first and called back afterwards: a callback may show a new notification
  // and change pending_, which would upset the loop over it.
  std::vector<Pending> lost;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.owner == owner) {
      lost.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& p : lost) {
    // One already replaced needs no reminder in its place: the newer one has it.
    if (p.replaced) {
      if (p.callbacks.answered) p.callbacks.answered({NotificationAnswer::Kind::Replaced, why});
    } else if (p.callbacks.lost) {
      p.callbacks.lost(why);
    }
  }
}

NotificationPermission DesktopNotifications::permission() {
  // Checked first, so the GNOME settings are queried only when a server is running.
  if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kService)) return NotificationPermission::NoServer;
  return gnome_turned_off() ? NotificationPermission::TurnedOff : NotificationPermission::Allowed;
}

std::string DesktopNotifications::settings_target() { return settings_command().join(QLatin1Char(' ')).toStdString(); }

std::expected<void, std::string> DesktopNotifications::open_settings() {
  QStringList command = settings_command();
  if (command.isEmpty()) return std::unexpected(std::string("this desktop has no notification settings program"));
  // Leaves only the arguments in command. The program is started detached, so it keeps running
  // when this one exits.
  const QString program = command.takeFirst();
  if (!QProcess::startDetached(program, command)) {
    return std::unexpected("could not start " + program.toStdString());
  }
  return {};
}

}  // namespace zavo
