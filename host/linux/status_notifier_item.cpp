/*
 * Publishes a tray icon and its menu as two objects on the session bus and announces them to the
 * desktop's StatusNotifierWatcher. StatusNotifierExport creates both objects, claims a bus name
 * and registers again when the watcher reappears. The menu tree is flattened into a list whose
 * index is the item's id on the wire, so replacing the menu renumbers it. The menu object also
 * works out whether a host is showing it, from the host's events and, on X11, from polling for its
 * popup windows. The item holds back title and tooltip signals until the menu has closed.
 */
#include "host/linux/status_notifier_item.hpp"

#include <unistd.h>

#include <utility>

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QTimer>

#include "core/base/log.hpp"
#include "host/linux/x11_popup_menus.hpp"

namespace zavo {
namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

// dbusmenu labels mark mnemonics with "_"; a literal underscore is doubled.
QString menu_label(const std::string& text) { return QString::fromStdString(text).replace(u'_', QStringLiteral("__")); }

}  // namespace

// ---- menu --------------------------------------------------------------------------------------

DBusMenuObject::DBusMenuObject(Activate activate, QObject* parent) : QObject(parent), activate_(std::move(activate)) {
  // Entry 0 is the root and has no node, so a host can ask for the layout before a menu is set.
  items_.push_back(Flat{});
}

// items_ points into the tree that menu_ owns, so both have to be replaced together. A null menu
// leaves just the root. The revision rises before the signal, whose 0 names the root as the part
// that changed.
void DBusMenuObject::set_menu(std::shared_ptr<const NativeMenu> menu) {
  menu_ = std::move(menu);
  items_.clear();
  items_.push_back(Flat{});
  if (menu_) flatten(menu_->items, 0);
  ++revision_;
  emit LayoutUpdated(revision_, 0);
}

// Numbers the nodes depth first. Items A, submenu B holding C, then D get the ids 1, 2, 3 and 4;
// the root's children are 1, 2 and 4, and B's only child is 3.
void DBusMenuObject::flatten(const std::vector<MenuNode>& nodes, int parent) {
  for (const MenuNode& node : nodes) {
    const int id = static_cast<int>(items_.size());
    items_.push_back(Flat{&node, {}});
    // The parent is looked up by index again, because push_back may have moved the entries.
    items_[static_cast<std::size_t>(parent)].children.push_back(id);
    if (node.kind == MenuNode::Kind::Submenu) flatten(node.children, id);
  }
}

// An empty `names` asks for all properties; otherwise the rest are dropped at the end. An id
// outside the list gives an empty map.
QVariantMap DBusMenuObject::properties(int id, const QStringList& names) const {
  QVariantMap props;
  if (id < 0 || static_cast<std::size_t>(id) >= items_.size()) return props;
  const Flat& flat = items_[static_cast<std::size_t>(id)];
  if (flat.node == nullptr) {
    props.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  } else {
    const MenuNode& node = *flat.node;
    switch (node.kind) {
      case MenuNode::Kind::Separator:
        props.insert(QStringLiteral("type"), QStringLiteral("separator"));
        break;
      case MenuNode::Kind::Submenu:
        props.insert(QStringLiteral("label"), menu_label(node.text));
        props.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        break;
      case MenuNode::Kind::Item:
      case MenuNode::Kind::Quit:
        props.insert(QStringLiteral("label"), menu_label(node.text));
        // Sent only when it differs from the protocol's default, which is enabled.
        if (!node.enabled) props.insert(QStringLiteral("enabled"), false);
        break;
    }
  }
  if (!names.isEmpty()) {
    for (auto it = props.begin(); it != props.end();) it = names.contains(it.key()) ? std::next(it) : props.erase(it);
  }
  return props;
}

// The id must be known, since the children are read without a range check. Depth 0 gives the item
// alone, depth 1 adds its direct children.
DBusMenuLayoutItem DBusMenuObject::layout_of(int id, int depth, const QStringList& names) const {
  DBusMenuLayoutItem item;
  item.id = id;
  item.properties = properties(id, names);
  if (depth == 0) return item;
  for (int child : items_[static_cast<std::size_t>(id)].children)
    item.children.append(layout_of(child, depth - 1, names));
  return item;
}

// Sending an error through the D-Bus context suppresses the normal reply, so slots can return a
// filler value afterwards. A direct C++ call has no message to answer, hence the check.
void DBusMenuObject::unknown_id(int id) {
  if (calledFromDBus())
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("The menu has no item with id %1").arg(id));
}

uint DBusMenuObject::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                               DBusMenuLayoutItem& layout) {
  if (!known(parentId)) {
    unknown_id(parentId);
    return revision_;
  }
  // A negative depth asks for the whole tree; 64 levels stand for that here.
  layout = layout_of(parentId, recursionDepth < 0 ? 64 : recursionDepth, propertyNames);
  return revision_;
}

DBusMenuItemList DBusMenuObject::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
  // Ids the menu does not hold (any more) are left out, so a host that asks for a stale set still
  // gets the rest.
  DBusMenuItemList out;
  for (int id : ids) {
    if (known(id)) out.append(DBusMenuItem{id, properties(id, propertyNames)});
  }
  return out;
}

QDBusVariant DBusMenuObject::GetProperty(int id, const QString& name) {
  if (!known(id)) {
    unknown_id(id);
    // An invalid QVariant cannot be written to the bus, so a 0 fills the return value.
    return QDBusVariant(QVariant(0));
  }
  const QVariant value = properties(id, {name}).value(name);
  if (!value.isValid()) {
    // An unset property has its default, which hosts know; there is no value to send.
    if (calledFromDBus())
      sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Menu item %1 has no property '%2'").arg(id).arg(name));
    return QDBusVariant(QVariant(0));
  }
  return QDBusVariant(value);
}

// Ignores the root, unknown ids, disabled nodes, separators and submenus, so the action runs only
// for an enabled Item or Quit.
void DBusMenuObject::clicked(int id) {
  if (id <= 0 || !known(id) || !menu_) return;
  const MenuNode* node = items_[static_cast<std::size_t>(id)].node;
  if (node == nullptr || !node->enabled) return;
  if (node->kind != MenuNode::Kind::Item && node->kind != MenuNode::Kind::Quit) return;
  // The menu may be replaced by the action; keep it alive until the call ends.
  auto menu = menu_;
  activate_(*menu, *node);
}

void DBusMenuObject::root_event(const QString& event_id) {
  // Openers are told apart by the sender's bus name; a direct call counts under the empty name.
  const QString host = calledFromDBus() ? message().service() : QString();
  if (event_id == QLatin1String("opened")) set_opener(host, true);
  if (event_id == QLatin1String("closed")) set_opener(host, false);
}

// Callers read open() before they change the state and pass it in, so the listener hears only real
// transitions, not each event.
void DBusMenuObject::tell_open_changed(bool was_open) {
  if (open() != was_open && open_changed_) open_changed_(open());
}

// Starts watching the calling host's process for a popup window. Without a probe, outside a D-Bus
// call or without a process id there is nothing to watch.
void DBusMenuObject::root_about_to_show() {
  if (!popup_probe_ || !calledFromDBus()) return;
  const QString host = message().service();
  const QDBusReply<uint> pid = connection().interface()->servicePid(host);
  if (!pid.isValid() || pid.value() == 0) return;
  const bool was_open = open();
  PopupWatch& watch = popups_[host];
  watch.pid = pid.value();
  // A repeated announcement from the same host restarts its grace period and forgets any popup
  // seen earlier.
  watch.since.start();
  watch.seen = false;
  if (popup_timer_ == nullptr) {
    popup_timer_ = new QTimer(this);
    popup_timer_->setInterval(kPopupPoll);
    connect(popup_timer_, &QTimer::timeout, this, &DBusMenuObject::check_popups);
  }
  popup_timer_->start();
  tell_open_changed(was_open);
}

// Drops the watches whose popup is gone. The probe's false, true, false means: not up yet and kept
// within the grace period, then seen, then closed and removed.
void DBusMenuObject::check_popups() {
  const bool was_open = open();
  for (auto it = popups_.begin(); it != popups_.end();) {
    const std::optional<bool> shown = popup_probe_(it->pid);
    if (shown.value_or(false)) it->seen = true;
    // No answer from the probe ends the watch at once. A popup that was seen ends it when it
    // disappears; one never seen ends it once the grace period is over.
    const bool closed = !shown || (it->seen ? !*shown : it->since.elapsed() > kPopupGrace.count());
    it = closed ? popups_.erase(it) : std::next(it);
  }
  // With nothing left to watch the polling stops; root_about_to_show starts it again.
  if (popups_.isEmpty()) popup_timer_->stop();
  tell_open_changed(was_open);
}

void DBusMenuObject::set_opener(const QString& host, bool opened) {
  const bool was_open = open();
  if (opened) {
    // Openers form a set, so a host that reports "opened" twice still needs only one "closed".
    openers_.insert(host);
    // A host that leaves the bus with the menu shown has no menu shown any more.
    if (!host.isEmpty() && calledFromDBus()) {
      if (opener_watch_ == nullptr) {
        opener_watch_ = new QDBusServiceWatcher(this);
        // connection() is that of the message being handled, so the watcher can only be set up
        // during a D-Bus call.
        opener_watch_->setConnection(connection());
        opener_watch_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(opener_watch_, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& gone) { set_opener(gone, false); });
      }
      opener_watch_->addWatchedService(host);
    }
  } else {
    openers_.remove(host);
    if (opener_watch_ != nullptr) opener_watch_->removeWatchedService(host);
  }
  tell_open_changed(was_open);
}

void DBusMenuObject::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
  if (!known(id)) {
    unknown_id(id);
    return;
  }
  // "hovered" needs nothing of the program.
  if (eventId == QLatin1String("clicked")) clicked(id);
  if (id == 0) root_event(eventId);
}

// Reports the unknown ids and still handles the known ones. With 5 known and 99 not, {5, 99}
// returns {99}, while {98, 99} is answered with an error naming 98.
QList<int> DBusMenuObject::EventGroup(const DBusMenuEventList& events) {
  QList<int> errors;
  for (const auto& e : events) {
    if (!known(e.id)) errors.append(e.id);
  }
  if (!events.isEmpty() && errors.size() == events.size()) {
    unknown_id(errors.front());
    return errors;
  }
  // Clicks come in a second pass because an action can replace the menu; each id is therefore
  // looked up again here.
  for (const auto& e : events) {
    if (known(e.id) && e.event_id == QLatin1String("clicked")) clicked(e.id);
    if (e.id == 0) root_event(e.event_id);
  }
  return errors;
}

// The menu is built before it is shown, so no item needs an update.
bool DBusMenuObject::AboutToShow(int id) {
  if (!known(id)) unknown_id(id);
  if (id == 0) root_about_to_show();
  return false;
}

QList<int> DBusMenuObject::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
  idErrors.clear();
  for (int id : ids) {
    if (!known(id)) idErrors.append(id);
  }
  // As with EventGroup, the call fails only when none of the ids is known.
  if (!ids.isEmpty() && idErrors.size() == ids.size()) unknown_id(idErrors.front());
  if (ids.contains(0)) root_about_to_show();
  // An empty list tells the host that no item needs its layout fetched again.
  return {};
}

// ---- item --------------------------------------------------------------------------------------

SniPixmapList sni_pixmaps(const QImage& image) {
  // A null image gives an empty list. An image over 64 pixels on either side is offered in six
  // sizes, a smaller one just as it is.
  SniPixmapList out;
  if (image.isNull()) return out;
  QList<QImage> sizes;
  if (image.width() > 64 || image.height() > 64) {
    // The aspect ratio is kept, so 128x64 scaled for size 16 becomes 16x8.
    for (int size : {16, 22, 24, 32, 48, 64})
      sizes.append(image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    sizes.append(image);
  }
  for (const QImage& scaled : sizes) {
    const QImage argb = scaled.convertToFormat(QImage::Format_ARGB32);
    SniPixmap pixmap{argb.width(), argb.height(), {}};
    // Four bytes per pixel: a 16x16 icon takes 1024.
    pixmap.bytes.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    char* out_bytes = pixmap.bytes.data();
    for (int y = 0; y < argb.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
      for (int x = 0; x < argb.width(); ++x) {
        // The protocol wants the bytes in the order A, R, G, B. Writing them one by one gives that
        // on any machine, where copying whole QRgb values would depend on its byte order.
        const QRgb p = line[x];
        *out_bytes++ = static_cast<char>(qAlpha(p));
        *out_bytes++ = static_cast<char>(qRed(p));
        *out_bytes++ = static_cast<char>(qGreen(p));
        *out_bytes++ = static_cast<char>(qBlue(p));
      }
    }
    out.append(pixmap);
  }
  return out;
}

StatusNotifierItemObject::StatusNotifierItemObject(const TrayView& view, std::function<void()> activate,
                                                   QObject* parent)
    : QObject(parent), view_(view), activate_(std::move(activate)) {}

SniPixmapList StatusNotifierItemObject::icon_pixmap() const { return sni_pixmaps(view_.icon); }

SniToolTip StatusNotifierItemObject::tool_tip() const {
  SniToolTip tip;
  tip.title = view_.tooltip;
  return tip;
}

// While the menu is open the change is only noted; several changes then collapse into one pair of
// signals at closing.
void StatusNotifierItemObject::changed_title() {
  if (menu_open_) {
    title_held_ = true;
    return;
  }
  emit NewTitle();
  emit XAyatanaNewLabel(view_.title, QString());
}
void StatusNotifierItemObject::changed_tooltip() {
  if (menu_open_) {
    tooltip_held_ = true;
    return;
  }
  emit NewToolTip();
}

// Closing sends what was held back, with the title as it is at that moment. Each flag is cleared
// before its signals go out, so they are not repeated at the next closing.
void StatusNotifierItemObject::set_menu_open(bool open) {
  menu_open_ = open;
  if (open) return;
  if (std::exchange(title_held_, false)) {
    emit NewTitle();
    emit XAyatanaNewLabel(view_.title, QString());
  }
  if (std::exchange(tooltip_held_, false)) emit NewToolTip();
}
// Not held back: a new icon is signalled even while the menu is open.
void StatusNotifierItemObject::changed_icon() { emit NewIcon(); }

// Left and right clicks: hosts open the exported menu themselves (ItemIsMenu asks them to do so
// for the left click too); a plain activation only brings up what the tray's owner chose.
void StatusNotifierItemObject::ContextMenu(int, int) {}
void StatusNotifierItemObject::Activate(int, int) {
  if (activate_) activate_();
}
void StatusNotifierItemObject::SecondaryActivate(int, int) {}
void StatusNotifierItemObject::Scroll(int, const QString&) {}

// ---- export ------------------------------------------------------------------------------------

StatusNotifierExport::StatusNotifierExport(const TrayView& view, DBusMenuObject::Activate activate_item,
                                           std::function<void()> activate, QObject* parent)
    : QObject(parent),
      bus_(QDBusConnection::sessionBus()),
      item_(new StatusNotifierItemObject(view, std::move(activate), this)),
      menu_(new DBusMenuObject(std::move(activate_item), this)) {
  // The types have to be known to Qt before a message or property using them can be marshalled.
  register_tray_dbus_types();
  menu_->on_open_changed([item = item_](bool open) { item->set_menu_open(open); });
  // The popup probe works on X11 windows only. On other platforms it stays unset and the open
  // state rests on the hosts' "opened" and "closed" events.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    popup_menus_ = std::make_unique<X11PopupMenus>();
    // The probe keeps a plain pointer, so popup_menus_ must stay alive for as long as the menu can
    // poll.
    menu_->watch_popup_menus([menus = popup_menus_.get()](uint pid) { return menus->shown_by(pid); });
  }
}

StatusNotifierExport::~StatusNotifierExport() {
  if (!bus_.isConnected()) return;
  bus_.unregisterObject(kItemPath);
  bus_.unregisterObject(kMenuPath);
  if (!service_.isEmpty()) bus_.unregisterService(service_);
}

// Returns true once the objects and the name are on the bus, even when no watcher runs yet;
// registeredChanged tells later whether the item was accepted.
bool StatusNotifierExport::start() {
  if (!bus_.isConnected()) return false;
  const auto options =
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
  if (!bus_.registerObject(kItemPath, item_, options) || !bus_.registerObject(kMenuPath, menu_, options)) {
    log_err("tray: cannot export the tray item on the session bus");
    return false;
  }
  // With process id 4242 the name is "org.kde.StatusNotifierItem-4242-1".
  service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(::getpid());
  if (!bus_.registerService(service_)) {
    log_err("tray: cannot claim " + service_.toStdString() + " on the session bus");
    // An empty name keeps the destructor from releasing one that was not claimed.
    service_.clear();
    return false;
  }
  watcher_ = new QDBusServiceWatcher(
      kWatcherService, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
      this);
  // Also covers a watcher that restarts, which would not know the item otherwise.
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { register_with_watcher(); });
  connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set_registered(false); });
  // Asked after the signals are connected, so a watcher that starts in between is not missed.
  if (bus_.interface()->isServiceRegistered(kWatcherService)) register_with_watcher();
  return true;
}

void StatusNotifierExport::register_with_watcher() {
  // The watcher's service name serves as its interface name too, hence the constant appears twice.
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  registering_ = true;
  // Asynchronous, so a slow watcher does not hold up the event loop; the call watcher deletes
  // itself after the answer.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    registering_ = false;
    QDBusPendingReply<> reply = *w;
    if (reply.isError()) {
      log_err("tray: the StatusNotifierWatcher refused the item: " + reply.error().message().toStdString());
      set_registered(false);
      return;
    }
    set_registered(true);
  });
}

void StatusNotifierExport::set_registered(bool registered) {
  // Repeated reports of the same state stay silent, so listeners see changes only.
  if (registered_ == registered) return;
  registered_ = registered;
  emit registeredChanged(registered);
}

}  // namespace zavo
