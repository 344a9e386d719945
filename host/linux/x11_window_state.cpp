#include "host/linux/x11_window_state.hpp"

#include <string>

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {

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

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool present = false;
  if (XGetWindowProperty(display, id, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) present = present || atoms[i] == skip;
  }
  if (data != nullptr) XFree(data);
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

}  // namespace zavo
