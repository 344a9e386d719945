/*
 * Runs tasks either on a pool of threads or on the caller's own thread in virtual time. In the
 * pool one mutex guards both queues and the stop flag: the timer thread moves due tasks from the
 * delayed queue to the ready queue, and the workers take them from there. The virtual executor
 * keeps the same two queues but lets advance() drive the clock. Tasks run with the mutex released,
 * so they can post more work.
 */
#include "core/base/executor.hpp"

#include <pthread.h>

#include <exception>

#include "core/base/log.hpp"

namespace zavo {
namespace {

// An exception leaving a thread's function would end the process through std::terminate, so it
// stops here.
void run_guarded(const Executor::Task& task) {
  try {
    task();
  } catch (const std::exception& ex) {
    log_err(std::string("[executor] task failed: ") + ex.what());
  } catch (...) {
    log_err("[executor] task failed with an unknown exception");
  }
}

}  // namespace

void set_current_thread_name(const std::string& name) {
  // Linux refuses names longer than 15 bytes plus the NUL, so a long name is cut rather than lost.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

ThreadPoolExecutor::ThreadPoolExecutor(std::size_t workers, std::string name) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this, name, i] {
      set_current_thread_name(name + "-" + std::to_string(i));
      worker_loop();
    });
  }
  timer_ = std::thread([this, name] {
    set_current_thread_name(name + "-timer");
    timer_loop();
  });
}

ThreadPoolExecutor::~ThreadPoolExecutor() { shutdown(); }

void ThreadPoolExecutor::shutdown() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a thread between testing its condition and going to sleep cannot
    // miss the notification.
    stopping_ = true;
  }
  work_cv_.notify_all();
  timer_cv_.notify_all();
  // The joinable() tests let the destructor run after an explicit shutdown() without joining
  // twice.
  if (timer_.joinable()) timer_.join();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
}

void ThreadPoolExecutor::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push(std::move(task));
  }
  work_cv_.notify_one();
}

TaskHandle ThreadPoolExecutor::post_after(std::chrono::nanoseconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      cancelled->store(true);
      return TaskHandle(cancelled);
    }
    // The sequence number breaks ties, so tasks due at the same instant leave the queue in posting
    // order.
    delayed_.push(Delayed{std::chrono::steady_clock::now() + delay, next_seq_++, cancelled, std::move(task)});
  }
  // The new task may be due before the one the timer is sleeping for, so the timer must look
  // again.
  timer_cv_.notify_one();
  return TaskHandle(cancelled);
}

void ThreadPoolExecutor::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) return;  // stopping and drained
    Task task = std::move(ready_.front());
    ready_.pop();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

void ThreadPoolExecutor::timer_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (delayed_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    const auto due = delayed_.top().due;
    if (std::chrono::steady_clock::now() < due) {
      timer_cv_.wait_until(lock, due);
      continue;
    }
    // top() is const, hence the cast. Moving leaves `due` and `seq` intact, and the ordering that
    // pop() relies on reads nothing else.
    Delayed item = std::move(const_cast<Delayed&>(delayed_.top()));
    delayed_.pop();
    if (item.cancelled->load()) continue;
    // The flag is tested again at the start of the run, since cancel() may come while the task
    // waits for a worker.
    ready_.push([item = std::move(item)] {
      if (!item.cancelled->load()) item.task();
    });
    work_cv_.notify_one();
  }
}

void VirtualExecutor::post(Task task) {
  std::lock_guard lock(mutex_);
  ready_.push(std::move(task));
}

TaskHandle VirtualExecutor::post_after(std::chrono::nanoseconds delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  delayed_.push(Delayed{clock_.monotonic() + delay, next_seq_++, cancelled, std::move(task)});
  return TaskHandle(cancelled);
}

std::size_t VirtualExecutor::run_ready() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (ready_.empty()) return ran;
      task = std::move(ready_.front());
      ready_.pop();
    }
    run_guarded(task);
    ++ran;
  }
}

void VirtualExecutor::advance(std::chrono::nanoseconds duration) {
  const auto target = clock_.monotonic() + duration;
  run_ready();
  for (;;) {
    Delayed item;
    {
      std::lock_guard lock(mutex_);
      if (delayed_.empty() || delayed_.top().due > target) break;
      item = std::move(const_cast<Delayed&>(delayed_.top()));
      delayed_.pop();
    }
    const auto now = clock_.monotonic();
    // Time stops at each due moment: advance(10) from 0 with tasks due at 3 and 7 sets the clock
    // to 3, 7 and then 10.
    if (item.due > now) clock_.advance(item.due - now);
    if (!item.cancelled->load()) run_guarded(item.task);
    run_ready();
  }
  const auto now = clock_.monotonic();
  if (target > now) clock_.advance(target - now);
}

std::size_t VirtualExecutor::pending_delayed() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  // A priority_queue cannot be iterated, so a copy is emptied. Cancelled tasks stay queued until
  // due and are skipped in the count.
  auto copy = delayed_;
  while (!copy.empty()) {
    if (!copy.top().cancelled->load()) ++count;
    copy.pop();
  }
  return count;
}

}  // namespace zavo
