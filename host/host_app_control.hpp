#pragma once
// AppControl of the running program: the exit request goes to the event loop, window sizes come
// from the windows the Application owns.
#include "core/ports/app_control.hpp"

namespace zavo {

class Application;

class HostAppControl final : public AppControl {
 public:
  explicit HostAppControl(Application& app) : app_(app) {}
  void exit(int status) override;
  std::optional<PhysicalSize> window_inner_size(std::string_view label) override;

 private:
  Application& app_;
};

}  // namespace zavo
