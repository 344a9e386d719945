#pragma once
// The system-wide Esc key on X11: a passive grab of Escape on the root window, for every
// combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock), on a connection of its
// own with a thread that delivers the presses and releases.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "core/ports/global_shortcut.hpp"

struct _XDisplay;

namespace zavo {

class X11EscGrab final : public EscShortcut {
 public:
  // An empty name means $DISPLAY. Nothing is opened until the first registration.
  explicit X11EscGrab(std::string display_name = {});
  ~X11EscGrab() override;
  X11EscGrab(const X11EscGrab&) = delete;
  X11EscGrab& operator=(const X11EscGrab&) = delete;

  bool is_registered() override;
  std::expected<void, std::string> register_shortcut(Handler handler) override;
  std::expected<void, std::string> unregister_shortcut() override;

  // Releases the key and ends the thread; later registrations fail.
  void shutdown();

 private:
  std::expected<void, std::string> open_locked();
  void run();
  void ungrab_locked();

  std::string display_name_;
  std::mutex mutex_;  // every use of display_, handler_ and registered_
  _XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  int keycode_ = 0;
  bool registered_ = false;
  bool shut_down_ = false;
  Handler handler_;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace zavo
