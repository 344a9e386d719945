#pragma once
// AppControl of the running program: the exit request goes to the event loop, window sizes come
// from the program's windows.
#include "core/ports/app_control.hpp"

namespace zavo {

class AppLifecycle;
class AppWindows;

class HostAppControl final : public AppControl {
 public:
  HostAppControl(AppWindows& windows, AppLifecycle& lifecycle) : windows_(windows), lifecycle_(lifecycle) {}
  void exit(int status) override;
  std::optional<PhysicalSize> window_inner_size(std::string_view label) override;

 private:
  AppWindows& windows_;
  AppLifecycle& lifecycle_;
};

}  // namespace zavo
