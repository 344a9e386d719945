/*
 * Looks up the active window and its process, and keeps the per-display record of X errors. Once
 * tolerate_x11_errors has marked a display, the process-wide handler notes its errors in g_errored
 * instead of passing them on, and take_x11_error reads and clears that note. active_window goes
 * from the root window's property to the window's pid and class names; process_executable turns a
 * pid into a program path without using X.
 */
#include "host/linux/x11_foreground_probe.hpp"

#include "host/linux/x11_window_state.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

namespace zavo {

namespace {

std::mutex g_error_mutex;
std::set<Display*> g_tolerant;
std::set<Display*> g_errored;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_error_mutex);
    // However many errors arrive, the set holds one entry per display, so take_x11_error tells
    // that something failed, not what or how often.
    if (g_tolerant.contains(display)) {
      g_errored.insert(display);
      return 0;
    }
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

// One CARDINAL/WINDOW-sized value of a property; nothing when absent or on error.
std::optional<unsigned long> long_property(Display* display, Window window, Atom property, Atom type) {
  const auto items = x11_long_property(display, window, property, type, 1);
  if (!items || items->size() != 1) return std::nullopt;
  return items->front();
}

}  // namespace

void tolerate_x11_errors(Display* display) {
  static std::once_flag once;
  // Installed once only: a second XSetErrorHandler would return on_x_error itself, and g_previous
  // would then make it call itself without end.
  std::call_once(once, [] { g_previous = XSetErrorHandler(&on_x_error); });
  std::lock_guard lock(g_error_mutex);
  g_tolerant.insert(display);
}

void forget_x11_display(Display* display) {
  std::lock_guard lock(g_error_mutex);
  // Both sets are keyed by address, which a later connection may get again; a stale entry would
  // then apply to it.
  g_tolerant.erase(display);
  g_errored.erase(display);
}

bool take_x11_error(Display* display) {
  std::lock_guard lock(g_error_mutex);
  return g_errored.erase(display) > 0;
}

X11Connection::X11Connection(std::string display_name) : display_name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
  if (display_ != nullptr) {
    forget_x11_display(display_);
    XCloseDisplay(display_);
  }
}

Display* X11Connection::display() {
  if (display_ != nullptr || open_failed_) return display_;
  display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display_ == nullptr) {
    open_failed_ = true;
    return nullptr;
  }
  tolerate_x11_errors(display_);
  return display_;
}

std::expected<ForegroundWindow, std::string> X11ForegroundProbe::active_window() {
  Display* display = connection_.display();
  if (display == nullptr) return std::unexpected(std::string("no X11 display"));
  const Window root = DefaultRootWindow(display);
  auto active = long_property(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
  if (!active || *active == None) return std::unexpected(std::string("no active window"));
  const Window window = static_cast<Window>(*active);

  ForegroundWindow result;
  if (auto pid = long_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL)) {
    result.pid = static_cast<std::uint32_t>(*pid);
  }
  // The null members keep the XFree checks below valid when XGetClassHint fills in nothing, as for
  // a window that has no class or has just closed.
  XClassHint hint{nullptr, nullptr};
  if (XGetClassHint(display, window, &hint) != 0 && !take_x11_error(display)) {
    if (hint.res_name != nullptr) result.wm_class.emplace_back(hint.res_name);
    if (hint.res_class != nullptr) result.wm_class.emplace_back(hint.res_class);
  }
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  take_x11_error(display);
  return result;
}

std::expected<std::filesystem::path, std::string> X11ForegroundProbe::process_executable(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  // readlink adds no terminating null and returns the length, so the string is cut to it: 12 for
  // /usr/bin/foo. It fails, for example, when the process has ended.
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
  target.resize(static_cast<std::size_t>(n));
  return std::filesystem::path(target);
}

}  // namespace zavo
