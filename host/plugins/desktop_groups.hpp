#pragma once
// The "plugin:" groups on the running application. Payloads (any other granted key answers
// "not supported"):
//   app|version                {}                                   -> "0.6.5"
//   autostart|is_enabled       {}                                   -> boolean
//   autostart|enable, disable  {}                                   -> null
//   clipboard-manager|write_text {text}                             -> null
//   event|emit, emit_to        see event_group.hpp
//   image|new                  {rgba: byte[], width, height}        -> rid   (RGBA, 4 bytes a pixel)
//   image|from_path            {path}                               -> rid   (a path from
//                                                   path|resolve_directory "Resource" only)
//   menu|new                   {items: MenuEntry[]}                 -> {rid}  (see native_menu.hpp);
//                              a click emits "menu://action" {rid, id} to the window that made it
//   notification|is_permission_granted {}                           -> boolean (a server is there)
//   notification|request_permission    {}                           -> "granted" | "denied"
//   notification|notify        {title, body?}                       -> null
//   opener|open_url            {url}                                -> null   (mailto:, tel:,
//                                                   http://, https:// only; no handler: rejected)
//   path|resolve_directory     {directory: "Resource", path?}       -> text
//   process|exit               {code?}                              -> null
//   process|restart            {}                                   -> null
//   resources|close            {rid}                                -> null
//   store|...                  see store_group.hpp
//   tray|get_by_id             {id}                                 -> id | null
//   tray|set_menu              {id, menu: rid | null}               -> null
//   tray|set_icon              {id, icon: rid | null}               -> null   (null: the program's icon)
//   tray|set_icon_with_as_template {id, icon: rid | null, asTemplate} -> null
//   tray|set_tooltip           {id, tooltip: text | null}           -> null
//   tray|set_title             {id, title: text | null}             -> null
//   window|get_all_windows     {}                                   -> labels
//   window|is_minimized        {label?}                             -> boolean
//   window|unminimize, show, hide, set_focus, start_dragging {label?} -> null
//   window|set_always_on_top   {label?, alwaysOnTop}                -> null
//   window|current_monitor     {label?} -> {name, position: {x, y}, size: {width, height},
//                                           scaleFactor} | null   (physical pixels)
//   window|outer_position      {label?}                             -> {x, y}
//   "window://moved" {x, y}: emitted to a window whenever it moves.
// `label` defaults to the calling window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QUrl>

#include "core/base/executor.hpp"
#include "host/plugins/event_group.hpp"
#include "host/plugins/plugin_router.hpp"

class QWidget;

namespace zavo {

class Autostart;
class DesktopNotifications;
class ResourceTable;
class StoreRegistry;
class TrayIcons;

// What the groups use of the running program.
struct DesktopGroupPorts {
  std::string version_text;
  // The labels of the configuration's windows, in their order (window|get_all_windows lists the
  // existing ones).
  std::vector<std::string> configured_windows;
  // The window with this label, or null. Event-loop thread.
  std::function<QWidget*(std::string_view label)> window;
  TrayIcons& trays;
  ResourceTable& resources;
  Autostart& autostart;
  DesktopNotifications& notifications;
  // Ends the event loop with a status; any thread.
  std::function<void(int code)> exit;
  // Ends the event loop; the program then starts itself again with the same arguments.
  std::function<void()> restart;
  PageEventEmitter page_events;
  StoreRegistry& stores;
  Executor& executor;
};

// The program's resource folder as pages see it: a Qt resource path.
inline constexpr std::string_view kResourceDirectory = ":/";

void add_desktop_groups(HostPluginRouter& router, const DesktopGroupPorts& ports);

// opener|open_url over `open` (the system's handler; false when none takes the address).
PluginGroup make_opener_group(std::function<bool(const QUrl&)> open);

}  // namespace zavo
