#include "host/linux/x11_window_state.hpp"

#include <string>

#include <QGuiApplication>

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
  const int status = XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual_type,
                                        &actual_format, &count, &after, &data);
  std::optional<std::vector<unsigned long>> items;
  if (status == Success && !take_x11_error(display) && data != nullptr && actual_type == type && actual_format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.emplace(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

bool x11_display_opens(const char* display) {
  Display* connection = XOpenDisplay(display);
  if (connection == nullptr) return false;
  XCloseDisplay(connection);
  return true;
}

void x11_skip_taskbar(QWidget* window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return;
  Display* display = x11->display();
  const auto id = static_cast<Window>(window->winId());
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);

  bool present = false;
  if (const auto atoms = x11_long_property(display, id, state, XA_ATOM, 1024)) {
    for (const unsigned long atom : *atoms) present = present || atom == skip;
  }
  if (!present) {
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeAppend, reinterpret_cast<const unsigned char*>(&skip), 1);
    XFlush(display);
  }
}

bool x11_compositor_running() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return false;
  Display* display = x11->display();
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, name.c_str(), False);
  return XGetSelectionOwner(display, atom) != None;
}

std::optional<bool> x11_pointer_button_held() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->display() == nullptr) return std::nullopt;
  Display* display = x11->display();
  Window root = None;
  Window child = None;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
    return std::nullopt;
  }
  return (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
}

}  // namespace zavo
