/*
 * Tells whether a process shows a popup or dropdown menu by scanning the root window's direct
 * children until one is override-redirect, viewable, marked with the pid and of a menu type. An
 * empty result means that the window list could not be had; false means that the scan found no
 * such window.
 */
#include "host/linux/x11_popup_menus.hpp"

#include <algorithm>

#include "host/linux/x11_window_state.hpp"

// After the Qt headers: Xlib defines names that Qt uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {

std::optional<bool> X11PopupMenus::shown_by(std::uint32_t pid) {
  Display* display = connection_.display();
  if (display == nullptr) return std::nullopt;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom type_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom popup_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  const Atom dropdown_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    take_x11_error(display);
    return std::nullopt;
  }
  bool shown = false;
  for (unsigned int i = 0; i < count && !shown; ++i) {
    XWindowAttributes attributes{};
    // A window can vanish after XQueryTree listed it; it is skipped and the scan goes on.
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || take_x11_error(display)) continue;
    if (!attributes.override_redirect || attributes.map_state != IsViewable) continue;
    const auto owner = x11_long_property(display, children[i], pid_atom, XA_CARDINAL, 1);
    if (!owner || owner->size() != 1 || owner->front() != pid) continue;
    // The property may list several types, and one match among them is enough.
    const auto types = x11_long_property(display, children[i], type_atom, XA_ATOM, 16);
    shown = types && std::any_of(types->begin(), types->end(),
                                 [&](unsigned long type) { return type == popup_atom || type == dropdown_atom; });
  }
  if (children != nullptr) XFree(children);
  // An error left pending would make the next call skip its first window at the attributes check.
  take_x11_error(display);
  return shown;
}

}  // namespace zavo
