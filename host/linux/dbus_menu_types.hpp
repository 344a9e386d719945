#pragma once
// D-Bus wire types of the tray item (org.kde.StatusNotifierItem) and its menu
// (com.canonical.dbusmenu).
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace zavo {

// (iiay): ARGB32 in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using SniPixmapList = QList<SniPixmap>;

// (sa(iiay)ss)
struct SniToolTip {
  QString icon_name;
  SniPixmapList icon_pixmap;
  QString title;
  QString description;
};

// (ia{sv}av): an item, its properties and its children (each a variant of the same type).
struct DBusMenuLayoutItem {
  int id = 0;
  QVariantMap properties;
  QList<DBusMenuLayoutItem> children;
};

// (ia{sv})
struct DBusMenuItem {
  int id = 0;
  QVariantMap properties;
};
using DBusMenuItemList = QList<DBusMenuItem>;

// (ias)
struct DBusMenuItemKeys {
  int id = 0;
  QStringList properties;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// (isvu)
struct DBusMenuEvent {
  int id = 0;
  QString event_id;
  QDBusVariant data;
  uint timestamp = 0;
};
using DBusMenuEventList = QList<DBusMenuEvent>;

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& v);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& v);

// Registers the types with Qt's D-Bus type system; idempotent.
void register_tray_dbus_types();

}  // namespace zavo

Q_DECLARE_METATYPE(zavo::SniPixmap)
Q_DECLARE_METATYPE(zavo::SniToolTip)
Q_DECLARE_METATYPE(zavo::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(zavo::DBusMenuItem)
Q_DECLARE_METATYPE(zavo::DBusMenuItemKeys)
Q_DECLARE_METATYPE(zavo::DBusMenuEvent)
