#pragma once
// What the core asks of the running application itself; the host implements it on its event loop.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zavo {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class AppControl {
 public:
  virtual ~AppControl() = default;
  // Asks the event loop to end; the process then exits with `status`. Callable from any thread.
  virtual void exit(int status) = 0;
  // Inner size of the window `label` in physical pixels; nothing when there is no such window.
  // Event-loop thread only.
  virtual std::optional<PhysicalSize> window_inner_size(std::string_view label) = 0;
};

}  // namespace zavo
