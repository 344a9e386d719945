#pragma once
// Popup menus on screen as the X server has them: mapped override-redirect top-level windows of
// type _NET_WM_WINDOW_TYPE_POPUP_MENU or _DROPDOWN_MENU, by the process that made them
// (_NET_WM_PID). A panel that shows the tray menu without saying so shows it in such a window.
#include <cstdint>
#include <optional>
#include <string>

#include "host/linux/x11_foreground_probe.hpp"

namespace zavo {

class X11PopupMenus final {
 public:
  // An empty name means $DISPLAY; the connection is the calling thread's (X11Connection).
  explicit X11PopupMenus(std::string display_name = {}) : connection_(std::move(display_name)) {}

  // Whether process `pid` has a popup menu on screen now; nothing without an X display.
  std::optional<bool> shown_by(std::uint32_t pid);

 private:
  X11Connection connection_;
};

}  // namespace zavo
