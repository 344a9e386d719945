/*
 * Marshals the tray and menu structs to and from D-Bus, one pair of stream operators per struct.
 * The order and types of the streamed fields form the wire signature, so both operators of a pair
 * must list the same fields in the same order. Qt finds the operators only after
 * register_tray_dbus_types() has run, so that comes before any of these types travels in a message
 * or a variant.
 */
#include "host/linux/dbus_menu_types.hpp"

#include <QDBusMetaType>

namespace zavo {

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& v) {
  arg.beginStructure();
  arg << v.width << v.height << v.bytes;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& v) {
  arg.beginStructure();
  arg >> v.width >> v.height >> v.bytes;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& v) {
  arg.beginStructure();
  arg << v.icon_name << v.icon_pixmap << v.title << v.description;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& v) {
  arg.beginStructure();
  arg >> v.icon_name >> v.icon_pixmap >> v.title >> v.description;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& v) {
  arg.beginStructure();
  arg << v.id << v.properties;
  // The element type is named up front so that an item without children still writes a correctly
  // typed empty array.
  arg.beginArray(qMetaTypeId<QDBusVariant>());
  // A D-Bus signature cannot contain itself, so each child travels inside a variant. Marshalling
  // that variant comes back to this operator, one level deeper.
  for (const auto& child : v.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& v) {
  arg.beginStructure();
  arg >> v.id >> v.properties;
  // Children are appended below, so a reused item would otherwise keep its old ones.
  v.children.clear();
  arg.beginArray();
  while (!arg.atEnd()) {
    QDBusVariant child_variant;
    arg >> child_variant;
    DBusMenuLayoutItem child;
    const QVariant inner = child_variant.variant();
    // A struct read off the bus arrives as a still packed QDBusArgument and is unpacked by
    // recursion; a variant that already holds the item is taken as it is.
    if (inner.canConvert<QDBusArgument>()) {
      inner.value<QDBusArgument>() >> child;
    } else {
      child = inner.value<DBusMenuLayoutItem>();
    }
    v.children.append(child);
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& v) {
  arg.beginStructure();
  arg << v.id << v.properties;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& v) {
  arg.beginStructure();
  arg >> v.id >> v.properties;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& v) {
  arg.beginStructure();
  arg << v.id << v.properties;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& v) {
  arg.beginStructure();
  arg >> v.id >> v.properties;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& v) {
  arg.beginStructure();
  arg << v.id << v.event_id << v.data << v.timestamp;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& v) {
  arg.beginStructure();
  arg >> v.id >> v.event_id >> v.data >> v.timestamp;
  arg.endStructure();
  return arg;
}

void register_tray_dbus_types() {
  // The static's initializer runs once, on the first call, even when several threads call
  // together.
  static const bool done = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmapList>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<QList<int>>();
    return true;
  }();
  (void)done;
}

}  // namespace zavo
