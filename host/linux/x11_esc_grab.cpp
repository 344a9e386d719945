/*
 * Grabs the Escape key through Xlib and passes its presses and releases to one handler at a time.
 * The first register_shortcut opens the display and starts the thread that runs run(); later
 * registrations reuse both, since unregister_shortcut only drops the grabs and the handler.
 * Callers and the thread share the connection, the handler and the flags under mutex_, but the
 * handler is called with the mutex released. shutdown is final: it wakes the thread through
 * wake_fd_, joins it and only then closes the display.
 */
#include "host/linux/x11_esc_grab.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "core/base/executor.hpp"
#include "host/linux/x11_foreground_probe.hpp"

// Last: the X11 headers define macros such as Bool and None.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zavo {
namespace {

// The modifier bit of a lock key, or 0 when no modifier carries it.
unsigned int modifier_of(Display* display, KeySym lock) {
  const KeyCode code = XKeysymToKeycode(display, lock);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned int mask = 0;
  // Row mod of the map lists the keycodes bound to modifier bit mod, so a lock key found in row 4
  // gives 1 << 4 = 16.
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// Every combination of Caps Lock, Num Lock and Scroll Lock.
std::vector<unsigned int> lock_combinations(Display* display) {
  // A passive grab matches the exact modifier state, so a grab for mask 0 alone would miss Escape
  // while Num Lock is on. With Caps Lock at 2, Num Lock at 16 and no modifier for Scroll Lock, the
  // list grows from {0} to {0, 2} to {0, 2, 16, 18}.
  const std::array<unsigned int, 3> locks = {LockMask, modifier_of(display, XK_Num_Lock),
                                             modifier_of(display, XK_Scroll_Lock)};
  std::vector<unsigned int> masks = {0};
  for (unsigned int lock : locks) {
    if (lock == 0) continue;
    // The count is fixed before push_back extends the list. The search below keeps a mask from
    // being listed twice when two locks share a modifier bit.
    const std::size_t n = masks.size();
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned int combined = masks[i] | lock;
      if (std::find(masks.begin(), masks.end(), combined) == masks.end()) masks.push_back(combined);
    }
  }
  return masks;
}

}  // namespace

X11EscGrab::X11EscGrab(std::string display_name) : display_name_(std::move(display_name)) {}

X11EscGrab::~X11EscGrab() { shutdown(); }

void X11EscGrab::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return;
    shut_down_ = true;
    if (registered_) ungrab_locked();
    registered_ = false;
    handler_ = nullptr;
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  // mutex_ must be free here, because run() locks it to see shut_down_ before it returns.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (display_ != nullptr) {
    forget_x11_display(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  wake_fd_ = -1;
}

std::expected<void, std::string> X11EscGrab::open_locked() {
  if (display_ != nullptr) return {};
  Display* display = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (display == nullptr) return std::unexpected(std::string("cannot open the X display"));
  tolerate_x11_errors(display);
  // Releases arrive as releases, not as auto-repeat pairs, where the server allows it.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  display_ = display;
  root_ = DefaultRootWindow(display);
  keycode_ = XKeysymToKeycode(display, XK_Escape);
  // The descriptor must exist before the thread starts, as run() reads wake_fd_ without the lock.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
  return {};
}

bool X11EscGrab::is_registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

std::expected<void, std::string> X11EscGrab::register_shortcut(Handler handler) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return std::unexpected(std::string("the shortcut facility has stopped"));
  if (registered_) return std::unexpected(std::string("Escape is already registered"));
  if (auto opened = open_locked(); !opened) return opened;
  if (keycode_ == 0) return std::unexpected(std::string("the keyboard has no Escape key"));
  // Clears an error left from earlier, so that the check after XSync speaks for these grabs only.
  take_x11_error(display_);
  const auto masks = lock_combinations(display_);
  for (unsigned int mask : masks) {
    XGrabKey(display_, keycode_, mask, root_, False, GrabModeAsync, GrabModeAsync);
  }
  // XGrabKey has no reply; the round trip makes refusals arrive before they are checked.
  XSync(display_, False);
  if (take_x11_error(display_)) {
    // Some combinations may have been granted before another was refused, so all are released to
    // leave no partial grab.
    for (unsigned int mask : masks) XUngrabKey(display_, keycode_, mask, root_);
    XSync(display_, False);
    take_x11_error(display_);
    return std::unexpected(std::string("another program holds the Escape key"));
  }
  handler_ = std::move(handler);
  registered_ = true;
  return {};
}

void X11EscGrab::ungrab_locked() {
  if (display_ == nullptr) return;
  for (unsigned int mask : lock_combinations(display_)) XUngrabKey(display_, keycode_, mask, root_);
  XSync(display_, False);
  take_x11_error(display_);
}

std::expected<void, std::string> X11EscGrab::unregister_shortcut() {
  std::lock_guard lock(mutex_);
  if (!registered_) return std::unexpected(std::string("Escape is not registered"));
  ungrab_locked();
  registered_ = false;
  handler_ = nullptr;
  return {};
}

void X11EscGrab::run() {
  set_current_thread_name("zavo-esc-grab");
  int x_fd = -1;
  {
    std::lock_guard lock(mutex_);
    x_fd = ConnectionNumber(display_);
  }
  for (;;) {
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // Xlib may already hold queued events that poll cannot see: drain before each wait.
    std::vector<bool> presses;
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      if (shut_down_) return;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Key events read after unregister_shortcut are dropped, since registered_ is then false.
        if ((event.type == KeyPress || event.type == KeyRelease) && static_cast<int>(event.xkey.keycode) == keycode_ &&
            registered_) {
          presses.push_back(event.type == KeyPress);
        }
      }
      // The copy lets the handler run outside the lock, so it can call register_shortcut or
      // unregister_shortcut without deadlock.
      handler = handler_;
    }
    if (handler) {
      for (bool pressed : presses) handler(pressed);
    }
    // A signal (EINTR) leaves both revents at 0, so the loop goes round again; other failures end
    // the thread.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) {
      std::lock_guard lock(mutex_);
      if (shut_down_) return;
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace zavo
