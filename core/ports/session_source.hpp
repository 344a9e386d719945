#pragma once
// The desktop's session-lock and display-power signals, delivered to the lock monitor.
#include <cstdint>
#include <expected>
#include <string>

namespace zavo {

// Console display state: 0 Off, 1 On, 2 Dim; any other value is Unknown.
struct DisplayState {
  std::uint32_t value = 1;
  static constexpr std::uint32_t kOff = 0;
  static constexpr std::uint32_t kOn = 1;
  static constexpr std::uint32_t kDim = 2;
  friend bool operator==(const DisplayState&, const DisplayState&) = default;
};

// Which signal reported a lock change.
enum class LockSignal : std::uint8_t {
  SessionManager,  // the login manager's session (lock hint, lock and unlock requests)
  ScreenSaver,     // the screen saver's active state
};

class SessionEvents {
 public:
  virtual ~SessionEvents() = default;
  virtual void lock_changed(LockSignal source, bool locked) = 0;
  virtual void display_changed(DisplayState state) = 0;
};

class SessionSource {
 public:
  virtual ~SessionSource() = default;
  // Connects to the signals, reports the current state of each one it reaches, then delivers
  // every change on the calling thread until stop(). The error text names what could not be
  // watched when nothing could.
  virtual std::expected<void, std::string> run(SessionEvents& events) = 0;
  // Ends run() soon; any thread, also before run() has begun.
  virtual void stop() = 0;
};

}  // namespace zavo
