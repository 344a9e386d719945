#pragma once
// Events for the pages only: they never reach a listener of the core.
#include <optional>
#include <string>

#include "core/base/json.hpp"

namespace zavo {

class PageEvents {
 public:
  virtual ~PageEvents() = default;
  // To the window `target`, or to all windows when it is none. Any thread.
  virtual void emit_page_event(const std::optional<std::string>& target, const std::string& name,
                               const Json& payload) = 0;
};

}  // namespace zavo
