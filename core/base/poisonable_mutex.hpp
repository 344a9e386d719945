#pragma once
// A mutex that is marked broken for good when an exception unwinds through a guard holding it.
// Later lockers are told instead of reading state that may be half-changed.
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace zavo {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (!mutex_) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) mutex_->poisoned_.store(true);
      mutex_->mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* m) : mutex_(m), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonableMutex* mutex_;
    int exceptions_at_lock_;
  };

  // Locks and answers the guard, or answers nothing (holding nothing) when the mutex is poisoned.
  std::optional<Guard> lock() {
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
    if (poisoned_.load()) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool poisoned() const { return poisoned_.load(); }
  // How many threads are waiting in lock() now. A long task that works in steps lets them go
  // first between its steps (the mutex itself does not hand over to a waiter).
  std::size_t waiting() const { return waiting_.load(); }
  // Marks the mutex broken without an exception (a failure that left state inconsistent).
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace zavo
