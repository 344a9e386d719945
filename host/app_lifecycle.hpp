#pragma once
// Ending the running program, with or without starting it again.
namespace zavo {

class AppLifecycle {
 public:
  virtual ~AppLifecycle() = default;
  // Ends the event loop with `code`; any thread.
  virtual void exit(int code) = 0;
  // Ends the event loop; the program then starts itself again with the same arguments.
  virtual void request_restart() = 0;
};

}  // namespace zavo
