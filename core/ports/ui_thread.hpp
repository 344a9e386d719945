#pragma once
// The event-loop thread as the core sees it. Work from other threads reaches windows only
// through post(); a read of window state waits on call() with a time-out, so no thread can
// hang on an event loop that has stopped.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace zavo {

class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_ui_thread() const = 0;

  // Runs `fn` on the event-loop thread and waits for its result. Answers nothing when the
  // time-out passes first (the closure may still run later; its result is then dropped).
  template <class F, class R = std::invoke_result_t<F>>
  std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>> call(F fn,
                                                                               std::chrono::milliseconds timeout) {
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto run = [&fn]() -> Value {
      if constexpr (std::is_void_v<R>) {
        fn();
        return std::monostate{};
      } else {
        return fn();
      }
    };
    if (is_ui_thread()) return run();
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    post([promise, f = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          f();
          promise->set_value(std::monostate{});
        } else {
          promise->set_value(f());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

}  // namespace zavo
