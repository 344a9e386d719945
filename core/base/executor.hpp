#pragma once
// The asynchronous runtime: a fixed pool of worker threads with delayed, cancellable tasks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.hpp"

namespace zavo {

// Cancels a delayed task that has not started yet. Copies share one task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Executor {
 public:
  using Task = std::function<void()>;
  virtual ~Executor() = default;
  virtual void post(Task task) = 0;
  virtual TaskHandle post_after(std::chrono::nanoseconds delay, Task task) = 0;
};

// Worker threads plus one timer thread for delayed tasks. An exception escaping a task is caught
// and logged; the worker lives on. shutdown() (and the destructor) drops delayed tasks not yet
// due, lets queued tasks finish and joins every thread; a task posted after it is dropped.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(std::size_t workers, std::string name = "zavo-worker");
  ~ThreadPoolExecutor() override;
  // Stops the pool as described above while the object stays, so that what the tasks use can
  // outlive them. Call from one thread, not from a task.
  void shutdown();
  ThreadPoolExecutor(const ThreadPoolExecutor&) = delete;
  ThreadPoolExecutor& operator=(const ThreadPoolExecutor&) = delete;

  void post(Task task) override;
  TaskHandle post_after(std::chrono::nanoseconds delay, Task task) override;

 private:
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;
    std::shared_ptr<std::atomic<bool>> cancelled;
    Task task;
    bool operator>(const Delayed& other) const { return due != other.due ? due > other.due : seq > other.seq; }
  };
  void worker_loop();
  void timer_loop();

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable timer_cv_;
  std::queue<Task> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t next_seq_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread timer_;
};

// Runs tasks on the test's own thread, in virtual time: posted tasks run on run_ready(); delayed
// tasks run when advance() moves the clock past their due time, in due order.
class VirtualExecutor final : public Executor {
 public:
  explicit VirtualExecutor(VirtualClock& clock) : clock_(clock) {}

  void post(Task task) override;
  TaskHandle post_after(std::chrono::nanoseconds delay, Task task) override;

  // Runs every ready task, including ones they post. Returns how many ran.
  std::size_t run_ready();
  // Moves the clock forward by `duration`, running due tasks at their due times.
  void advance(std::chrono::nanoseconds duration);
  std::size_t pending_delayed() const;

 private:
  struct Delayed {
    std::chrono::nanoseconds due;
    std::uint64_t seq;
    std::shared_ptr<std::atomic<bool>> cancelled;
    Task task;
    bool operator>(const Delayed& other) const { return due != other.due ? due > other.due : seq > other.seq; }
  };
  VirtualClock& clock_;
  mutable std::mutex mutex_;
  std::queue<Task> ready_;
  std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
  std::uint64_t next_seq_ = 0;
};

// Names the calling thread (at most 15 bytes are kept).
void set_current_thread_name(const std::string& name);

}  // namespace zavo
