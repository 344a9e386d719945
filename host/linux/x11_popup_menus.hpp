#pragma once
// Popup menus on screen as the X server has them: mapped override-redirect top-level windows of
// type _NET_WM_WINDOW_TYPE_POPUP_MENU or _DROPDOWN_MENU, by the process that made them
// (_NET_WM_PID). A panel that shows the tray menu without saying so shows it in such a window.
#include <cstdint>
#include <optional>
#include <string>

struct _XDisplay;

namespace zavo {

class X11PopupMenus final {
 public:
  // An empty name means $DISPLAY. The connection is opened on first use, by the calling thread,
  // and used by that thread only.
  explicit X11PopupMenus(std::string display_name = {});
  ~X11PopupMenus();
  X11PopupMenus(const X11PopupMenus&) = delete;
  X11PopupMenus& operator=(const X11PopupMenus&) = delete;

  // Whether process `pid` has a popup menu on screen now; nothing without an X display.
  std::optional<bool> shown_by(std::uint32_t pid);

 private:
  bool open();

  std::string display_name_;
  _XDisplay* display_ = nullptr;
  bool open_failed_ = false;
  unsigned long pid_atom_ = 0;
  unsigned long type_atom_ = 0;
  unsigned long popup_atom_ = 0;
  unsigned long dropdown_atom_ = 0;
};

}  // namespace zavo
