/*
 * Passes exit requests to the lifecycle object and answers size queries for a labelled window in
 * physical pixels.
 */
#include "host/host_app_control.hpp"

#include <cmath>

#include "host/app_lifecycle.hpp"
#include "host/app_windows.hpp"
#include "host/web_window.hpp"

namespace zavo {

void HostAppControl::exit(int status) { lifecycle_.exit(status); }

std::optional<PhysicalSize> HostAppControl::window_inner_size(std::string_view label) {
  WebWindow* window = windows_.window(label);
  if (window == nullptr) return std::nullopt;
  // Qt's size is in logical pixels: a width of 801 at scale 1.25 is 1001.25, rounded to 1001.
  const qreal scale = window->devicePixelRatioF();
  const QSize size = window->size();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(size.width() * scale)),
                      static_cast<std::uint32_t>(std::lround(size.height() * scale))};
}

}  // namespace zavo
