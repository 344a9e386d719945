#pragma once
// The program's tray icons by id.
#include <string_view>

namespace zavo {

class TrayIcon;

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;
  // The tray icon with this id, or null.
  virtual TrayIcon* tray(std::string_view id) = 0;
};

}  // namespace zavo
