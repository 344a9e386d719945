#pragma once
// The system-wide Esc key while a reminder is on screen.
#include <expected>
#include <functional>
#include <string>

namespace zavo {

class EscShortcut {
 public:
  // Called on the facility's own thread; `pressed` is false for the key's release.
  using Handler = std::function<void(bool pressed)>;

  virtual ~EscShortcut() = default;
  virtual bool is_registered() = 0;
  // Takes the key for the whole desktop; the error's text when another program holds it.
  virtual std::expected<void, std::string> register_shortcut(Handler handler) = 0;
  // The error's text when the key was not registered.
  virtual std::expected<void, std::string> unregister_shortcut() = 0;
};

}  // namespace zavo
