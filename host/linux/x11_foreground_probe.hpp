#pragma once
// The foreground application on X11: the EWMH active window (_NET_ACTIVE_WINDOW), its process
// (_NET_WM_PID), its WM_CLASS, and the process's program (/proc/<pid>/exe).
#include <string>

#include "core/ports/foreground_probe.hpp"

struct _XDisplay;

namespace zavo {

class X11ForegroundProbe final : public ForegroundProbe {
 public:
  // An empty name means $DISPLAY. The connection is opened on first use, by the calling thread,
  // and used by that thread only.
  explicit X11ForegroundProbe(std::string display_name = {});
  ~X11ForegroundProbe() override;
  X11ForegroundProbe(const X11ForegroundProbe&) = delete;
  X11ForegroundProbe& operator=(const X11ForegroundProbe&) = delete;

  std::expected<ForegroundWindow, std::string> active_window() override;
  std::expected<std::filesystem::path, std::string> process_executable(std::uint32_t pid) override;

 private:
  bool open();

  std::string display_name_;
  _XDisplay* display_ = nullptr;
  bool open_failed_ = false;
  unsigned long active_atom_ = 0;
  unsigned long pid_atom_ = 0;
};

// Makes X protocol errors on `display` harmless (they are reported by the failing call instead
// of ending the process); errors of other connections go to the handler installed before.
void tolerate_x11_errors(_XDisplay* display);
void forget_x11_display(_XDisplay* display);
// True (and cleared) when an error arrived on `display` since the last call.
bool take_x11_error(_XDisplay* display);

}  // namespace zavo
