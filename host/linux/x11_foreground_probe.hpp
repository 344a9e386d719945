#pragma once
// The foreground application on X11: the EWMH active window (_NET_ACTIVE_WINDOW), its process
// (_NET_WM_PID), its WM_CLASS, and the process's program (/proc/<pid>/exe).
#include <string>
#include <utility>

#include "core/ports/foreground_probe.hpp"

struct _XDisplay;

namespace zavo {

// A connection of its own to an X display (an empty name means $DISPLAY), opened on first use by
// the calling thread and used by that thread only, with X protocol errors made harmless
// (tolerate_x11_errors). One that cannot be opened is not tried again: without a display at start
// there is none for this process.
class X11Connection final {
 public:
  explicit X11Connection(std::string display_name = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The display; null without one.
  _XDisplay* display();

 private:
  std::string display_name_;
  _XDisplay* display_ = nullptr;
  bool open_failed_ = false;
};

class X11ForegroundProbe final : public ForegroundProbe {
 public:
  // An empty name means $DISPLAY. The connection is opened on first use, by the calling thread,
  // and used by that thread only.
  explicit X11ForegroundProbe(std::string display_name = {}) : connection_(std::move(display_name)) {}

  std::expected<ForegroundWindow, std::string> active_window() override;
  std::expected<std::filesystem::path, std::string> process_executable(std::uint32_t pid) override;

 private:
  X11Connection connection_;
};

// Makes X protocol errors on `display` harmless (they are reported by the failing call instead
// of ending the process); errors of other connections go to the handler installed before.
void tolerate_x11_errors(_XDisplay* display);
void forget_x11_display(_XDisplay* display);
// True (and cleared) when an error arrived on `display` since the last call.
bool take_x11_error(_XDisplay* display);

}  // namespace zavo
