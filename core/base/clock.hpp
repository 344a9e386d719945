#pragma once
// The one source of time for the core. Production uses SystemClock; tests use VirtualClock,
// whose time only moves when a test moves it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "core/base/time.hpp"

namespace zavo {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start; never goes back.
  virtual std::chrono::nanoseconds monotonic() const = 0;
  // Wall-clock time.
  virtual SystemTime now() const = 0;
  // Local time of an instant (the process's time zone unless the clock says otherwise).
  virtual LocalDateTime local(SystemTime instant) const { return to_local(instant); }
  LocalDateTime local_now() const { return local(now()); }
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds monotonic() const override;
  SystemTime now() const override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

// Time that moves only through set_now/advance/sleep_for. sleep_for advances the clock at once.
// An optional fixed UTC offset replaces the process's time zone for local().
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(SystemTime start = SystemTime{}, std::optional<std::int32_t> fixed_offset = std::nullopt);

  std::chrono::nanoseconds monotonic() const override;
  SystemTime now() const override;
  LocalDateTime local(SystemTime instant) const override;
  void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }

  void advance(std::chrono::nanoseconds duration);
  // Moves the wall clock only (as a user or NTP would); monotonic time stays.
  void set_now(SystemTime now);

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds monotonic_{0};
  SystemTime now_;
  std::optional<std::int32_t> fixed_offset_;
};

}  // namespace zavo
