#include "host/linux/x11_popup_menus.hpp"

#include <algorithm>

#include "host/linux/x11_foreground_probe.hpp"
#include "host/linux/x11_window_state.hpp"

// After the Qt headers: Xlib defines names that Qt uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zavo {

X11PopupMenus::X11PopupMenus(std::string display_name) : display_name_(std::move(display_name)) {}

X11PopupMenus::~X11PopupMenus() {
  if (display_ != nullptr) {
    forget_x11_display(display_);
    XCloseDisplay(display_);
  }
}

bool X11PopupMenus::open() {
  if (display_ != nullptr) return true;
  if (open_failed_) return false;
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display_ == nullptr) {
    open_failed_ = true;
    return false;
  }
  // A window may go away between the listing and the look at it.
  tolerate_x11_errors(display_);
  pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
  type_atom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
  popup_atom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  dropdown_atom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
  return true;
}

std::optional<bool> X11PopupMenus::shown_by(std::uint32_t pid) {
  if (!open()) return std::nullopt;
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
    take_x11_error(display_);
    return std::nullopt;
  }
  bool shown = false;
  for (unsigned int i = 0; i < count && !shown; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || take_x11_error(display_)) continue;
    if (!attributes.override_redirect || attributes.map_state != IsViewable) continue;
    const auto owner = x11_long_property(display_, children[i], pid_atom_, XA_CARDINAL, 1);
    if (!owner || owner->size() != 1 || owner->front() != pid) continue;
    const auto types = x11_long_property(display_, children[i], type_atom_, XA_ATOM, 16);
    shown = types && std::any_of(types->begin(), types->end(),
                                 [&](unsigned long type) { return type == popup_atom_ || type == dropdown_atom_; });
  }
  if (children != nullptr) XFree(children);
  take_x11_error(display_);
  return shown;
}

}  // namespace zavo
