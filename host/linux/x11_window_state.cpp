/*
 * Talks to the X server through Xlib on the connection Qt already holds, to read and change window
 * facts: EWMH state, real position, compositor and pointer buttons. Calls that take a widget first
 * fetch Qt's display and the widget's existing native id, and stop early when either is missing,
 * so they do nothing outside an X11 session. Property reads go through one helper that checks type
 * and format and copies the data. Positions come from the server in physical pixels and are turned
 * into logical ones only for comparison with Qt's record.
 */
#include "host/linux/x11_window_state.hpp"

#include <algorithm>
#include <string>

#include <QGuiApplication>
#include <QWindow>

#include "host/linux/screen_pixels.hpp"
#include "host/linux/x11_foreground_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {

std::optional<std::vector<unsigned long>> x11_long_property(Display* display, unsigned long window,
                                                            unsigned long property, unsigned long type,
                                                            long max_items) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The read starts at offset 0 and leaves the property in place (delete is False). The length
  // counts 32-bit units, which are whole items here, so a longer property is cut to max_items
  // without an error.
  const int status = XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type,
                                        &actual_format, &count, &after, &data);
  std::optional<std::vector<unsigned long>> items;
  // A type mismatch still answers Success with the real type and no items, hence the separate type
  // test. A present but empty property gives an empty vector, not nothing.
  if (status == Success && !take_x11_error(display) && data != nullptr && actual_type == type && actual_format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.emplace(values, values + count);
  }
  // Xlib allocated the buffer, so it is released here even when a check above refused it; the
  // vector holds its own copy.
  if (data != nullptr) XFree(data);
  return items;
}

bool x11_is_map_notify(const void* event) {
  // The xcb event's first byte is its type; the top bit marks one sent by another client.
  return (*static_cast<const unsigned char*>(event) & 0x7f) == MapNotify;
}

bool x11_display_opens(const char* display) {
  Display* connection = XOpenDisplay(display);
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
}

namespace {

Display* qt_display() {
  // The native interface is null when Qt runs on another platform plugin, such as Wayland.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 == nullptr ? nullptr : x11->display();
}

// The native window of `window` when it has one already (asking for winId() would create it).
Window native_window(QWidget* window) {
  if (!window->testAttribute(Qt::WA_WState_Created)) return None;
  return static_cast<Window>(window->internalWinId());
}

// The client window's top-left corner on the root window, in physical pixels.
std::optional<QPoint> root_position(Display* display, Window id) {
  int x = 0;
  int y = 0;
  Window child = None;
  // Translating the window's own (0, 0) to the root gives the right place however many frames the
  // window manager put around it. A zero answer means there is no such translation.
  if (!XTranslateCoordinates(display, id, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return QPoint(x, y);
}

}  // namespace

bool x11_set_wm_state(QWidget* window, const char* state, bool on, bool mapped) {
  Display* display = qt_display();
  if (display == nullptr) return false;
  const Window id = native_window(window);
  if (id == None) return false;
  const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom wanted = XInternAtom(display, state, False);

  if (mapped) {
    // The window manager owns _NET_WM_STATE of a mapped window: it is only asked.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = property;
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    event.xclient.data.l[1] = static_cast<long>(wanted);
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;  // asked by an application
    // The message goes to the root window with both substructure masks because the window manager
    // listens there; the window concerned is named inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    // The list is read, changed and written back whole so that other states survive. With [A, B],
    // switching B on changes nothing and switching it off leaves [A]; an absent property counts as
    // an empty list.
    std::vector<unsigned long> atoms =
        x11_long_property(display, id, property, XA_ATOM, 1024).value_or(std::vector<unsigned long>{});
    const auto found = std::find(atoms.begin(), atoms.end(), wanted);
    if (on && found == atoms.end()) atoms.push_back(wanted);
    if (!on && found != atoms.end()) atoms.erase(found);
    XChangeProperty(display, id, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }
  // Xlib buffers requests, so without the flush this one could wait until some later call. True
  // means the request was sent, not that the window manager followed it.
  XFlush(display);
  return true;
}

std::optional<QPoint> x11_outer_position(QWidget* window) {
  Display* display = qt_display();
  if (display == nullptr) return std::nullopt;
  const Window id = native_window(window);
  if (id == None) return std::nullopt;
  auto position = root_position(display, id);
  if (!position) return std::nullopt;
  // _NET_FRAME_EXTENTS: left, right, top, bottom.
  const Atom extents_atom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  if (const auto extents = x11_long_property(display, id, extents_atom, XA_CARDINAL, 4);
      extents && extents->size() == 4) {
    // The frame lies left of and above the client area. A client corner at (110, 140) with extents
    // 10, 10, 30, 10 gives (100, 110); without the property the client corner itself is the
    // answer.
    position->rx() -= static_cast<int>((*extents)[0]);
    position->ry() -= static_cast<int>((*extents)[2]);
  }
  return position;
}

void x11_sync_qt_position(QWidget* window) {
  Display* display = qt_display();
  QWindow* handle = window->windowHandle();
  if (display == nullptr || handle == nullptr) return;
  const Window id = native_window(window);
  if (id == None) return;
  const auto position = root_position(display, id);
  if (!position) return;
  // Qt keeps geometry in logical pixels and without the frame, so the client corner is converted
  // before comparing, and the frame extents play no part.
  const QPoint logical = physical_to_logical(*position);
  if (handle->geometry().topLeft() == logical) return;
  // The window stays where it is: Qt asks the window manager for the place the window already
  // has and takes it as its own record at once.
  handle->setPosition(logical);
}

bool x11_compositor_running() {
  Display* display = qt_display();
  if (display == nullptr) return false;
  // The selection name carries the screen number: "_NET_WM_CM_S0" for screen 0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, atom) != None;
}

std::optional<bool> x11_pointer_button_held() {
  Display* display = qt_display();
  if (display == nullptr) return std::nullopt;
  Window root = None;
  Window child = None;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  // The query fails when the pointer is on another screen than this root, which is answered as
  // unknown rather than as not held.
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
    return std::nullopt;
  }
  // Wheel steps arrive as buttons 4 and 5 and are left out of the test.
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

}  // namespace zavo
