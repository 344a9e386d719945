/*
 * Real time is read from the standard clocks, while virtual time is two stored values that one
 * mutex guards. Advancing or sleeping moves both values together; setting the wall time moves just
 * one, so elapsed-time measurements don't see the jump.
 */
#include "core/base/clock.hpp"

#include <thread>

namespace zavo {

std::chrono::nanoseconds SystemClock::monotonic() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

SystemTime SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void SystemClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

VirtualClock::VirtualClock(SystemTime start, std::optional<std::int32_t> fixed_offset)
    : now_(start), fixed_offset_(fixed_offset) {}

std::chrono::nanoseconds VirtualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

SystemTime VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

LocalDateTime VirtualClock::local(SystemTime instant) const {
  std::optional<std::int32_t> offset;
  {
    // The lock covers just the copy, so the time zone conversion runs without holding up other
    // threads.
    std::lock_guard lock(mutex_);
    offset = fixed_offset_;
  }
  // This tests presence, not value: an offset of 0 still goes to to_offset rather than the
  // process's zone.
  return offset ? to_offset(instant, *offset) : to_local(instant);
}

void VirtualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard lock(mutex_);
  monotonic_ += duration;
  now_ += duration;
}

void VirtualClock::set_now(SystemTime now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

}  // namespace zavo
