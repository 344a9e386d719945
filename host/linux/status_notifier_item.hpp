#pragma once
// The tray item as a StatusNotifierItem on the session bus (org.kde.StatusNotifierItem at
// /StatusNotifierItem) with its menu exported as com.canonical.dbusmenu at /MenuBar. The item
// registers with org.kde.StatusNotifierWatcher whenever a watcher is on the bus.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include "host/linux/dbus_menu_types.hpp"
#include "host/linux/native_menu.hpp"

class QDBusServiceWatcher;
class QTimer;

namespace zavo {

class X11PopupMenus;

// What the item shows; the tray keeps it and the D-Bus objects read it.
struct TrayView {
  QString id;
  QString title;
  QString tooltip;
  QImage icon;
  std::shared_ptr<const NativeMenu> menu;
};

// The menu half: flattens the page's tree into numbered dbusmenu items. A call that names an id
// the menu does not hold is answered with org.freedesktop.DBus.Error.InvalidArgs; the group calls
// list such ids in their idErrors and fail only when no id of the group is known. Hosts tell when
// they show and hide the menu ("opened" and "closed" on the root); it counts as open while a host
// that said "opened" has not said "closed" and is still on the bus. Some hosts (xfce4-panel) only
// ask for the root's update before they show it: the menu then counts as open while that host's
// process has a popup menu on screen (told by the probe given to watch_popup_menus), and for up to
// kPopupGrace while none has come up yet.
class DBusMenuObject final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ version)
  Q_PROPERTY(QString TextDirection READ text_direction)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(QStringList IconThemePath READ icon_theme_path)

 public:
  using Activate = std::function<void(const NativeMenu& menu, const MenuNode& node)>;
  DBusMenuObject(Activate activate, QObject* parent = nullptr);

  void set_menu(std::shared_ptr<const NativeMenu> menu);
  bool open() const { return !openers_.isEmpty() || !popups_.isEmpty(); }
  // Told when the menu becomes shown by a host (true) or by none any more (false). A plain callback,
  // not a signal: every signal of this object is exported on the bus.
  void on_open_changed(std::function<void(bool)> changed) { open_changed_ = std::move(changed); }
  // Whether the process with this id shows a popup menu now; nothing when that cannot be told.
  using PopupProbe = std::function<std::optional<bool>(uint pid)>;
  void watch_popup_menus(PopupProbe probe) { popup_probe_ = std::move(probe); }
  static constexpr std::chrono::milliseconds kPopupGrace{3000};
  static constexpr std::chrono::milliseconds kPopupPoll{200};

  uint version() const { return 3; }
  QString text_direction() const { return QStringLiteral("ltr"); }
  QString status() const { return QStringLiteral("normal"); }
  QStringList icon_theme_path() const { return {}; }

 public slots:
  // Lists are spelled out as QList<...>: QtDBus finds a parameter's type by the name written here,
  // and a typedef's name is not registered, which left the slot or signal out of the interface.
  uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, zavo::DBusMenuLayoutItem& layout);
  QList<zavo::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
  QDBusVariant GetProperty(int id, const QString& name);
  void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
  QList<int> EventGroup(const QList<zavo::DBusMenuEvent>& events);
  bool AboutToShow(int id);
  QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

 signals:
  void ItemsPropertiesUpdated(const QList<zavo::DBusMenuItem>& updatedProps,
                              const QList<zavo::DBusMenuItemKeys>& removedProps);
  void LayoutUpdated(uint revision, int parent);
  void ItemActivationRequested(int id, uint timestamp);

 private:
  struct Flat {
    const MenuNode* node = nullptr;  // null for the root
    std::vector<int> children;
  };
  void flatten(const std::vector<MenuNode>& nodes, int parent);
  bool known(int id) const { return id >= 0 && static_cast<std::size_t>(id) < items_.size(); }
  // Answers the D-Bus call with an unknown-id error (when it came over D-Bus).
  void unknown_id(int id);
  void clicked(int id);
  // An "opened" or "closed" event of the root from the caller.
  void root_event(const QString& event_id);
  void set_opener(const QString& host, bool opened);
  // AboutToShow of the root from the caller.
  void root_about_to_show();
  void check_popups();
  void tell_open_changed(bool was_open);
  QVariantMap properties(int id, const QStringList& names) const;
  DBusMenuLayoutItem layout_of(int id, int depth, const QStringList& names) const;

  Activate activate_;
  std::shared_ptr<const NativeMenu> menu_;
  std::vector<Flat> items_;  // index = dbusmenu id; 0 is the root
  uint revision_ = 1;
  QSet<QString> openers_;  // bus names of the hosts that show the menu now
  std::function<void(bool)> open_changed_;
  QDBusServiceWatcher* opener_watch_ = nullptr;
  struct PopupWatch {
    uint pid = 0;
    QElapsedTimer since;  // since the host asked for the root's update
    bool seen = false;    // its popup menu was on screen
  };
  QHash<QString, PopupWatch> popups_;  // by the bus names of hosts that show the menu unsaid
  PopupProbe popup_probe_;
  QTimer* popup_timer_ = nullptr;
};

class StatusNotifierItemObject final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ window_id)
  Q_PROPERTY(QString IconName READ empty_text)
  Q_PROPERTY(QString IconThemePath READ empty_text)
  Q_PROPERTY(zavo::SniPixmapList IconPixmap READ icon_pixmap)
  Q_PROPERTY(QString OverlayIconName READ empty_text)
  Q_PROPERTY(zavo::SniPixmapList OverlayIconPixmap READ empty_pixmaps)
  Q_PROPERTY(QString AttentionIconName READ empty_text)
  Q_PROPERTY(zavo::SniPixmapList AttentionIconPixmap READ empty_pixmaps)
  Q_PROPERTY(QString AttentionMovieName READ empty_text)
  Q_PROPERTY(zavo::SniToolTip ToolTip READ tool_tip)
  Q_PROPERTY(bool ItemIsMenu READ item_is_menu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)
  Q_PROPERTY(QString XAyatanaLabel READ title)
  Q_PROPERTY(QString XAyatanaLabelGuide READ empty_text)
  Q_PROPERTY(uint XAyatanaOrderingIndex READ ordering_index)

 public:
  StatusNotifierItemObject(const TrayView& view, std::function<void()> activate, QObject* parent = nullptr);

  QString category() const { return QStringLiteral("ApplicationStatus"); }
  QString id() const { return view_.id; }
  QString title() const { return view_.title; }
  QString status() const { return QStringLiteral("Active"); }
  int window_id() const { return 0; }
  QString empty_text() const { return {}; }
  SniPixmapList icon_pixmap() const;
  SniPixmapList empty_pixmaps() const { return {}; }
  SniToolTip tool_tip() const;
  // A left click opens the menu, as the right click does.
  bool item_is_menu() const { return true; }
  QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }
  uint ordering_index() const { return 0; }

  // Title and tooltip changes are announced at once, or when the menu closes while it is open: a
  // host shows the tooltip again on every announcement (xfce4-panel on a new title too, as it reads
  // every property again then), over its open menu.
  void changed_title();
  void changed_tooltip();
  void changed_icon();
  void set_menu_open(bool open);

 public slots:
  void ContextMenu(int x, int y);
  void Activate(int x, int y);
  void SecondaryActivate(int x, int y);
  void Scroll(int delta, const QString& orientation);

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);
  void XAyatanaNewLabel(const QString& label, const QString& guide);

 private:
  const TrayView& view_;
  std::function<void()> activate_;
  bool menu_open_ = false;
  bool tooltip_held_ = false;
  bool title_held_ = false;
};

// Pixmaps of an image for the item: ARGB32, network byte order.
SniPixmapList sni_pixmaps(const QImage& image);

// Owns both objects, the bus name and the watcher registration.
class StatusNotifierExport final : public QObject {
  Q_OBJECT
 public:
  StatusNotifierExport(const TrayView& view, DBusMenuObject::Activate activate_item, std::function<void()> activate,
                       QObject* parent = nullptr);
  ~StatusNotifierExport() override;

  // Claims the bus name and exports the objects; false when there is no session bus.
  bool start();
  // True while a watcher has accepted the item.
  bool registered() const { return registered_; }
  // True while a registration is under way (a watcher is on the bus and has not answered).
  bool registering() const { return registering_; }

  StatusNotifierItemObject& item() { return *item_; }
  DBusMenuObject& menu() { return *menu_; }

 signals:
  // The item became shown by a watcher (true) or lost it (false).
  void registeredChanged(bool registered);

 private:
  void register_with_watcher();
  void set_registered(bool registered);

  QDBusConnection bus_;
  QString service_;
  StatusNotifierItemObject* item_;
  DBusMenuObject* menu_;
  QDBusServiceWatcher* watcher_ = nullptr;
  std::unique_ptr<X11PopupMenus> popup_menus_;
  bool registered_ = false;
  bool registering_ = false;
};

}  // namespace zavo
