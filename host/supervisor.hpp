#pragma once
// The program runs under a small parent that `main` starts before anything else (no Qt, no
// threads yet). The parent only waits: when the program ends abnormally (killed by a signal: a
// crash, the web engine ending the process on a page's fault or on a page running out of its
// heap, the kernel's out-of-memory killer), it starts the program again with --silent, with one
// log line, at most `RestartPolicy::kMaxRestarts` times within a minute. Any other end (a quit,
// a restart for an update, an error exit, SIGTERM) ends the parent with the same status.
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace zavo {

// Set in the program's environment by its parent; a process that finds it set is the program.
inline constexpr const char* kSupervisedEnv = "ZAVO_SUPERVISED";

// How the program's process ended, as waitpid tells it.
struct ProgramEnd {
  bool signaled = false;
  int value = 0;  // the exit status, or the signal
};

class RestartPolicy {
 public:
  static constexpr int kMaxRestarts = 3;
  static constexpr std::chrono::seconds kWindow{60};
  using Clock = std::chrono::steady_clock;

  // Only an end by a signal is abnormal; SIGTERM, SIGINT and SIGHUP are asked for by someone.
  static bool abnormal(ProgramEnd end);

  // Whether the program is started again after `end` at `now`; counts the restart when it is.
  bool restart(ProgramEnd end, Clock::time_point now);

 private:
  std::deque<Clock::time_point> restarts_;
};

// The arguments of a restart: the program's own, with --silent added when it is missing.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// The line logged for an abnormal end: "restarting" or "giving up".
std::string abnormal_end_line(ProgramEnd end, bool restarting, int restarts_in_window);

// Returns in the program's process; the parent never returns from here. A process that is
// already supervised, or that cannot start a child, returns at once and runs as the program.
void run_supervised(int argc, char** argv);

}  // namespace zavo
