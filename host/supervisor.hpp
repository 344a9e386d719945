#pragma once
// The program runs under a small parent that `main` starts before anything else: when the program
// ends abnormally (killed by a signal: a crash, the web engine ending the process on a page's
// fault or on a page running out of its heap, the kernel's out-of-memory killer), the parent
// starts it again with --silent, with one log line, at most three times within a minute; past
// that it tells the user on the desktop that reminders stopped. Any other end (a quit, an error
// exit, SIGTERM) ends the parent with the same status; SIGTERM, SIGINT and SIGHUP sent to the
// parent go on to the program and end both, also while the parent is starting it again.
//
// The parent is this process, forked before Qt, the engine or any thread exists: the first
// program is its child without a new exec, so the two share the relocated data the loader wrote
// (the parent lets go of the library pages it does not need); a restart
// executes the file that was started (its path as captured at start), never a name looked up
// again. The parent runs no outside program.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zavo {

// Set in the program's environment by its parent; a process that finds it set is the program.
inline constexpr const char* kSupervisedEnv = "ZAVO_SUPERVISED";

// Every signal's action back to its default and no signal blocked: what a program started by a
// shell as a background job, or by a parent that blocks signals, would otherwise inherit.
void reset_signal_dispositions();

struct SupervisorLimit {
  int restarts = 3;
  std::chrono::seconds window{60};
};

// Called once the program ended on signal `signal` with `restarts` restarts already within the
// window: it is not started again.
using GaveUp = std::function<void(int signal, int restarts)>;

// The parent's loop. `child`: the program already started (a child of this process), or 0 to
// start it first. A start executes `program` with `args` (args[0] is the name the program sees),
// with every signal at its default. Answers the parent's exit status: the program's own, or
// 128 + the signal that ended it. SIGTERM, SIGINT, SIGHUP and SIGCHLD are blocked here for good.
int supervise(pid_t child, const std::string& program, std::vector<std::string> args, const GaveUp& gave_up,
              SupervisorLimit limit = {});

// Returns in the program's process; otherwise this process becomes the parent and ends with it.
// A process that is already supervised, or that cannot fork, runs as the program.
void run_supervised(int argc, char** argv);

}  // namespace zavo
