/*
 * Answers the pages' desktop requests (windows, images, menus, tray, clipboard, paths, process,
 * notifications, links) with Qt and the ports handed in. Each group is a map from command name to
 * handler, and add_desktop_groups registers them with the router. A handler checks its arguments
 * before it acts and answers with JSON or an error text. Images and menus live in a shared
 * resource table under a number and the calling window's label: a page creates one, passes the
 * number to a tray command and may close it afterwards.
 */
#include "host/plugins/desktop_groups.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include "core/app/autostart.hpp"
#include "host/linux/desktop_notifications.hpp"
#include "host/linux/screen_pixels.hpp"
#include "host/linux/x11_window_state.hpp"
#include "host/plugins/event_group.hpp"
#include "host/plugins/resource_table.hpp"
#include "host/plugins/store_group.hpp"
#include "host/tray/tray_icon.hpp"
#include "host/tray/tray_icons.hpp"

namespace zavo {
namespace {

using namespace plugin_args;

// Bounds each side, so the largest image takes 1024 x 1024 x 4 = 4,194,304 bytes.
constexpr int kMaxImageSide = 1024;

PluginResult fail(std::string text) { return std::unexpected(std::move(text)); }

// ---- window ------------------------------------------------------------------------------------

using WindowLookup = std::function<QWidget*(std::string_view label)>;

// Finds the window a command is meant for: the one named by "label", or the calling window when no
// label is given. An argument error is passed on as it is, apart from "window not found".
std::expected<QWidget*, std::string> target_window(const WindowLookup& windows, const PluginCall& call) {
  auto label = optional_text(call, "label");
  if (!label) return std::unexpected(label.error());
  QWidget* window = windows(label->value_or(call.window_label));
  if (window == nullptr) return std::unexpected(std::string("window not found"));
  return window;
}

// Wraps a window command so that its body runs only with a window that exists. The lookup and the
// body are copied into the handler, which outlives this call; the window is looked up anew on each
// call, so no pointer is kept between calls.
template <class F>
PluginHandler on_window(const WindowLookup& windows, F body) {
  return sync_plugin([windows, body](const PluginCall& call) -> PluginResult {
    auto window = target_window(windows, call);
    if (!window) return fail(window.error());
    return body(**window, call);
  });
}

Json point_json(QPoint p) {
  Json out = Json::object();
  out["x"] = p.x();
  out["y"] = p.y();
  return out;
}

// `configured`: the windows of the configuration, in their order.
PluginGroup window_group(const WindowLookup& windows, std::vector<std::string> configured) {
  PluginGroup g;
  // The configured labels are checked at call time, so a window that does not exist at that moment
  // is left out while the order of the rest stays.
  g["get_all_windows"] = sync_plugin([windows, configured = std::move(configured)](const PluginCall&) -> PluginResult {
    Json labels = Json::array();
    for (const auto& label : configured) {
      if (windows(label) != nullptr) labels.push_back(label);
    }
    return labels;
  });
  g["is_minimized"] =
      on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult { return Json(w.isMinimized()); });
  g["unminimize"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    // Only the minimized bit is cleared; a window that was maximized before comes back maximized.
    if (w.isMinimized()) w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    return Json();
  });
  g["show"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    w.show();
    return Json();
  });
  g["hide"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    w.hide();
    return Json();
  });
  // Raising and activating do not show a hidden window; a page that wants that calls "show" first.
  g["set_focus"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    w.raise();
    w.activateWindow();
    return Json();
  });
  g["set_always_on_top"] = on_window(windows, [](QWidget& w, const PluginCall& call) -> PluginResult {
    auto on_top = boolean(call, "alwaysOnTop");
    if (!on_top) return fail(on_top.error());
    // Nothing to change means no flag is touched, which spares the window the hide and show below.
    if (w.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == *on_top) return Json();
    // Must be read before the flag changes, since afterwards the window is hidden in either case.
    // A window that was hidden already stays hidden.
    const bool visible = w.isVisible();
    w.setWindowFlag(Qt::WindowStaysOnTopHint, *on_top);  // hides the window
    if (visible) w.show();
    return Json();
  });
  // Position and size are in physical pixels, and the scale factor goes along so that the page can
  // convert them. A window without a screen answers null, not an error.
  g["current_monitor"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    QScreen* screen = w.screen();
    if (screen == nullptr) return Json();
    const QRect geometry = physical_geometry(*screen);
    Json size = Json::object();
    size["width"] = geometry.width();
    size["height"] = geometry.height();
    Json monitor = Json::object();
    monitor["name"] = screen->name().toStdString();
    monitor["position"] = point_json(geometry.topLeft());
    monitor["size"] = size;
    monitor["scaleFactor"] = screen->devicePixelRatio();
    return monitor;
  });
  // The X server's own position comes first. Without it Qt's frame corner is used, converted so
  // that both ways answer in physical pixels.
  g["outer_position"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    if (const auto p = x11_outer_position(&w)) return point_json(*p);
    return point_json(logical_to_physical(w.frameGeometry().topLeft()));
  });
  // Only a definite "not held" ends the command here, as a success without a move. An unknown
  // button state, as outside X11, lets the move go ahead.
  g["start_dragging"] = on_window(windows, [](QWidget& w, const PluginCall&) -> PluginResult {
    // The press that asked for the move is over already (a click in one instant, a touchpad
    // tap): the window manager would start a move that no release ends, and the window would
    // follow the pointer until the next click.
    if (x11_pointer_button_held() == false) return Json();
    // The window manager takes the pointer's place from Qt's record of the window's place, which
    // can be off by the window's own position until the window manager has moved it once.
    x11_sync_qt_position(&w);
    // The handle is null until the widget has a native window, and startSystemMove answers false
    // where the platform cannot do it; both give the same error.
    QWindow* handle = w.windowHandle();
    if (handle == nullptr || !handle->startSystemMove()) return fail("the window system cannot move this window");
    return Json();
  });
  return g;
}

// ---- images, menus, tray -----------------------------------------------------------------------

std::expected<QImage, std::string> rgba_image(const PluginCall& call) {
  // Both sides are checked against the limits before they are multiplied, so the product below
  // cannot overflow and the casts to int lose nothing.
  auto width = u64(call, "width");
  if (!width) return std::unexpected(width.error());
  auto height = u64(call, "height");
  if (!height) return std::unexpected(height.error());
  if (*width == 0 || *height == 0 || *width > kMaxImageSide || *height > kMaxImageSide)
    return std::unexpected(std::string("an image must be 1 to 1024 pixels wide and high"));
  const Json rgba = value(call, "rgba");
  if (!rgba.is_array()) return std::unexpected(invalid_args_text("rgba", call.key, "expected an array of bytes"));
  // Four bytes per pixel: a 16 x 16 image needs exactly 1024 elements. Checking the length first
  // lets the loop index the array without a bounds test.
  const std::size_t expected = *width * *height * 4;
  if (rgba.size() != expected)
    return std::unexpected("rgba holds " + std::to_string(rgba.size()) + " bytes, " + std::to_string(expected) +
                           " expected for " + std::to_string(*width) + " x " + std::to_string(*height));
  // This format stores red, green, blue and alpha in that byte order on any machine, so the
  // elements can be copied as they come.
  QImage image(static_cast<int>(*width), static_cast<int>(*height), QImage::Format_RGBA8888);
  uchar* bits = image.bits();
  std::size_t i = 0;
  for (int y = 0; y < image.height(); ++y) {
    uchar* line = image.scanLine(y);
    // Here x counts bytes, not pixels (64 for a row of 16 pixels), while i runs on through the
    // rows without a reset.
    for (int x = 0; x < image.width() * 4; ++x, ++i) {
      const Json& b = rgba[i];
      // Negative numbers, fractions and values such as 256 are refused. One bad element fails the
      // whole image, before any resource number is taken.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return std::unexpected(invalid_args_text("rgba", call.key, "every element must be an integer 0 to 255"));
      line[x] = static_cast<uchar>(b.get<std::uint64_t>());
    }
  }
  (void)bits;
  return image;
}

Json rid_json(std::uint32_t rid) { return Json(rid); }

PluginGroup image_group(ResourceTable& resources) {
  PluginGroup g;
  g["new"] = sync_plugin([&resources](const PluginCall& call) -> PluginResult {
    auto image = rgba_image(call);
    if (!image) return fail(image.error());
    const auto rid = resources.next_rid();
    // The image is stored as const and under the caller's label; tray_image looks it up with the
    // label of the window that asks.
    resources.add(rid, call.window_label, std::make_shared<const QImage>(std::move(*image)));
    return rid_json(rid);
  });
  g["from_path"] = sync_plugin([&resources](const PluginCall& call) -> PluginResult {
    auto path = text(call, "path");
    if (!path) return fail(path.error());
    // The prefix alone would not do, because a path can begin with the folder and climb out again
    // with "..". The test looks for the two dots anywhere, so a file name like "a..b" is refused
    // too.
    if (!path->starts_with(kResourceDirectory) || path->find("..") != std::string::npos)
      return fail("only images of the program's resource folder can be loaded: " + *path);
    QImage image(QString::fromStdString(*path));
    // QImage reports a missing file and an undecodable one alike, as a null image.
    if (image.isNull()) return fail("cannot read the image " + *path);
    const auto rid = resources.next_rid();
    resources.add(rid, call.window_label, std::make_shared<const QImage>(std::move(image)));
    return rid_json(rid);
  });
  return g;
}

PluginGroup menu_group(ResourceTable& resources) {
  PluginGroup g;
  g["new"] = sync_plugin([&resources](const PluginCall& call) -> PluginResult {
    // Parsing comes first, so a bad item list takes no resource number and leaves nothing in the
    // table.
    auto items = parse_menu_items(value(call, "items"));
    if (!items) return fail(invalid_args_text("items", call.key, items.error()));
    // The menu is filled while still mutable and then shared as const, so holders of the table's
    // pointer cannot change it.
    auto menu = std::make_shared<NativeMenu>();
    menu->rid = resources.next_rid();
    // The owner is also kept in the menu itself, because the tray's "set_menu" must name it when
    // it releases a menu that another window may have created.
    menu->owner = call.window_label;
    menu->items = std::move(*items);
    resources.add(menu->rid, call.window_label, std::shared_ptr<const NativeMenu>(menu));
    // The answer is an object with "rid", unlike the image commands, which answer the bare number.
    Json answer = Json::object();
    answer["rid"] = menu->rid;
    return answer;
  });
  return g;
}

PluginGroup resources_group(ResourceTable& resources) {
  PluginGroup g;
  g["close"] = sync_plugin([&resources](const PluginCall& call) -> PluginResult {
    auto rid = u64(call, "rid");
    if (!rid) return fail(rid.error());
    // The caller's label goes along with the number, and a false answer is reported as not found.
    if (!resources.close(*rid, call.window_label)) return fail("resource id " + std::to_string(*rid) + " not found");
    return Json();
  });
  return g;
}

// The counterpart of on_window for tray commands: "id" is required here, and an unknown icon is an
// error. The icon collection is held by reference and must outlive the handler.
template <class F>
PluginHandler on_tray(TrayIcons& trays, F body) {
  return sync_plugin([&trays, body](const PluginCall& call) -> PluginResult {
    auto id = text(call, "id");
    if (!id) return fail(id.error());
    TrayIcon* tray = trays.tray(*id);
    if (tray == nullptr) return fail("tray icon " + *id + " not found");
    return body(*tray, call);
  });
}

// `key`: an image rid of the calling window, or null for the program's own icon.
std::expected<std::optional<QImage>, std::string> tray_image(ResourceTable& resources, const PluginCall& call) {
  // The result has two layers: an error for a bad argument or an unknown image, and inside it an
  // empty optional when no icon was given, which is a valid request.
  auto rid = optional_u64(call, "icon");
  if (!rid) return std::unexpected(rid.error());
  if (!*rid) return std::optional<QImage>{};
  auto image = resources.get<QImage>(**rid, call.window_label);
  if (!image) return std::unexpected("image " + std::to_string(**rid) + " not found");
  // Copying a QImage shares its pixels, so this is cheap, and the icon does not depend on the
  // table entry staying open.
  return std::optional<QImage>(*image);
}

PluginGroup tray_group(TrayIcons& trays, ResourceTable& resources) {
  PluginGroup g;
  // An unknown id answers null here, so a page can test for an icon without handling an error.
  g["get_by_id"] = sync_plugin([&trays](const PluginCall& call) -> PluginResult {
    auto id = text(call, "id");
    if (!id) return fail(id.error());
    return trays.tray(*id) != nullptr ? Json(*id) : Json();
  });
  g["set_menu"] = on_tray(trays, [&resources](TrayIcon& tray, const PluginCall& call) -> PluginResult {
    auto rid = optional_u64(call, "menu");
    if (!rid) return fail(rid.error());
    // Stays empty when no menu is given, which takes the tray's menu away. A given number is
    // resolved before the old menu is touched, so an unknown one leaves the tray as it was.
    // Replacing menu 7 by 9 closes 7; the comparison below is there so that setting 7 again does
    // not close the menu in use.
    std::shared_ptr<const NativeMenu> menu;
    if (*rid) {
      menu = resources.get<NativeMenu>(**rid, call.window_label);
      if (!menu) return fail("menu " + std::to_string(**rid) + " not found");
    }
    // The replaced menu is released.
    if (auto old = tray.view().menu; old && old != menu) resources.close(old->rid, old->owner);
    tray.set_menu(std::move(menu));
    return Json();
  });
  // Shared by both icon commands. The lambda is copied into their handlers, but it refers to the
  // one resource table.
  auto set_icon = [&resources](TrayIcon& tray, const PluginCall& call) -> PluginResult {
    auto image = tray_image(resources, call);
    if (!image) return fail(image.error());
    tray.set_icon(*image);
    return Json();
  };
  g["set_icon"] = on_tray(trays, set_icon);
  // The flag is checked for its type before the icon changes, so a malformed one leaves the old
  // icon; its value has no effect.
  g["set_icon_with_as_template"] = on_tray(trays, [set_icon](TrayIcon& tray, const PluginCall& call) -> PluginResult {
    // Template images are a notion of other desktops; the image is shown as given.
    if (auto as_template = optional_boolean(call, "asTemplate"); !as_template) return fail(as_template.error());
    return set_icon(tray, call);
  });
  g["set_tooltip"] = on_tray(trays, [](TrayIcon& tray, const PluginCall& call) -> PluginResult {
    auto tooltip = optional_text(call, "tooltip");
    if (!tooltip) return fail(tooltip.error());
    // A tooltip that is not given becomes an empty text, which replaces the previous one.
    tray.set_tooltip(QString::fromStdString(tooltip->value_or("")));
    return Json();
  });
  g["set_title"] = on_tray(trays, [](TrayIcon& tray, const PluginCall& call) -> PluginResult {
    auto title = optional_text(call, "title");
    if (!title) return fail(title.error());
    tray.set_title(QString::fromStdString(title->value_or("")));
    return Json();
  });
  return g;
}

// ---- the small groups --------------------------------------------------------------------------

PluginGroup app_group(std::string version_text) {
  PluginGroup g;
  g["version"] = sync_plugin(
      [version_text = std::move(version_text)](const PluginCall&) -> PluginResult { return Json(version_text); });
  return g;
}

PluginGroup autostart_group(Autostart& autostart) {
  PluginGroup g;
  g["is_enabled"] = sync_plugin([&autostart](const PluginCall&) -> PluginResult {
    auto enabled = autostart.is_enabled();
    // The error and the answer are separate: autostart being off is a successful false, while a
    // failed look-up is an error.
    if (!enabled) return fail(enabled.error());
    return Json(*enabled);
  });
  g["enable"] = sync_plugin([&autostart](const PluginCall&) -> PluginResult {
    if (auto done = autostart.enable(); !done) return fail(done.error());
    return Json();
  });
  g["disable"] = sync_plugin([&autostart](const PluginCall&) -> PluginResult {
    if (auto done = autostart.disable(); !done) return fail(done.error());
    return Json();
  });
  return g;
}

PluginGroup clipboard_group() {
  PluginGroup g;
  g["write_text"] = sync_plugin([](const PluginCall& call) -> PluginResult {
    auto value = text(call, "text");
    if (!value) return fail(value.error());
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return fail("the clipboard is not available");
    clipboard->setText(QString::fromStdString(*value));
    return Json();
  });
  return g;
}

PluginGroup path_group() {
  PluginGroup g;
  g["resolve_directory"] = sync_plugin([](const PluginCall& call) -> PluginResult {
    auto directory = text(call, "directory");
    if (!directory) return fail(directory.error());
    // "Resource" is the one directory name accepted, compared with its exact case.
    if (*directory != "Resource") return fail("the directory " + *directory + " is not supported by this program");
    auto path = optional_text(call, "path");
    if (!path) return fail(path.error());
    std::string relative = path->value_or("");
    // A leading slash or ".." anywhere is refused.
    if (relative.starts_with('/') || relative.find("..") != std::string::npos)
      return fail("the path must stay inside the resource folder: " + relative);
    // The constant and the relative path are joined without adding a separator, and an empty path
    // gives the folder itself. The result begins with the same constant that the image command
    // "from_path" demands. Whether the file exists is not checked.
    return Json(std::string(kResourceDirectory) + relative);
  });
  return g;
}

PluginGroup process_group(std::function<void(int)> exit, std::function<void()> restart) {
  PluginGroup g;
  g["exit"] = sync_plugin([exit = std::move(exit)](const PluginCall& call) -> PluginResult {
    const Json code = value(call, "code");
    int status = 0;
    // No code means status 0. A given one is read as 64 bits and then checked against the 32-bit
    // range, so 2147483648 is an error instead of wrapping to a negative status.
    if (!code.is_null()) {
      auto parsed = i64(call, "code");
      if (!parsed) return fail(parsed.error());
      if (*parsed < INT32_MIN || *parsed > INT32_MAX)
        return fail(invalid_args_text("code", call.key, "out of range for i32"));
      status = static_cast<int>(*parsed);
    }
    // The success answer is formed only after this call returns.
    exit(status);
    return Json();
  });
  g["restart"] = sync_plugin([restart = std::move(restart)](const PluginCall&) -> PluginResult {
    restart();
    return Json();
  });
  return g;
}

PluginGroup notification_group(DesktopNotifications& notifications) {
  PluginGroup g;
  g["is_permission_granted"] =
      sync_plugin([&notifications](const PluginCall&) -> PluginResult { return Json(notifications.available()); });
  // Nobody is asked: permission simply follows whether notifications are available at this moment,
  // so the answer can differ between calls.
  g["request_permission"] = sync_plugin([&notifications](const PluginCall&) -> PluginResult {
    return Json(notifications.available() ? "granted" : "denied");
  });
  // Takes the reply itself instead of going through sync_plugin, because the outcome is known only
  // when the notification port calls back. A bad argument is answered at once and returns;
  // otherwise the callback holds a copy of the reply and sends the answer.
  g["notify"] = [&notifications](const PluginCall& call, const CommandReply& reply) {
    auto title = text(call, "title");
    if (!title) return send_plugin_result(reply, fail(title.error()));
    auto body = optional_text(call, "body");
    if (!body) return send_plugin_result(reply, fail(body.error()));
    notifications.notify(QString::fromStdString(*title), QString::fromStdString(body->value_or("")),
                         [reply](std::optional<std::string> error) {
                           send_plugin_result(reply, error ? fail(*error) : PluginResult(Json()));
                         });
  };
  return g;
}

}  // namespace

// The opening step is passed in, so the address checks do not depend on how the desktop opens
// links; add_desktop_groups hands in QDesktopServices.
PluginGroup make_opener_group(std::function<bool(const QUrl&)> open) {
  PluginGroup g;
  g["open_url"] = sync_plugin([open = std::move(open)](const PluginCall& call) -> PluginResult {
    // The scope (mailto:, tel:, http://, https://) was judged with the grants; the address must
    // also parse as one of them.
    auto url = text(call, "url");
    if (!url) return fail(url.error());
    // Both a malformed "with" and a given one are refused; the command goes on only when it is
    // absent.
    if (auto with = optional_text(call, "with"); !with || *with)
      return fail("opening with a chosen program is not supported by this program");
    // Strict mode rejects malformed text where the default would try to repair it. QUrl
    // lower-cases the scheme, so "HTTPS" passes the comparisons below.
    const QUrl parsed(QString::fromStdString(*url), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    // Web addresses must also name a host; mailto and tel have none, so it is not demanded of
    // them.
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (!parsed.isValid() || (web && parsed.host().isEmpty()) ||
        !(web || scheme == QLatin1String("mailto") || scheme == QLatin1String("tel")))
      return fail("Failed to open url " + *url + ": not a valid address");
    if (!open(parsed)) return fail("Failed to open url " + *url + ": no program opens it");
    return Json();
  });
  return g;
}

// Registers the groups under the names the pages use. Handlers keep references to the autostart,
// notification, tray and resource objects, which must therefore outlive the router, while the
// version text, window labels and functions are copied. The image, menu, resources and tray groups
// have to get the same table, or a number from one would mean nothing to the others.
void add_desktop_groups(HostPluginRouter& router, const DesktopGroupPorts& ports) {
  router.add_group("app", app_group(ports.version_text));
  router.add_group("autostart", autostart_group(ports.autostart));
  router.add_group("clipboard-manager", clipboard_group());
  router.add_group("event", make_event_group(ports.page_events));
  router.add_group("image", image_group(ports.resources));
  router.add_group("menu", menu_group(ports.resources));
  router.add_group("notification", notification_group(ports.notifications));
  router.add_group("opener", make_opener_group([](const QUrl& url) { return QDesktopServices::openUrl(url); }));
  router.add_group("path", path_group());
  router.add_group("process", process_group(ports.exit, ports.restart));
  router.add_group("resources", resources_group(ports.resources));
  router.add_group("store", make_store_group(ports.stores, ports.executor));
  router.add_group("tray", tray_group(ports.trays, ports.resources));
  router.add_group("window", window_group(ports.window, ports.configured_windows));
}

}  // namespace zavo
