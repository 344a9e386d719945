#pragma once
// The program runs under a small parent that `main` starts before anything else: when the program
// ends abnormally (killed by a signal: a crash, the web engine ending the process on a page's
// fault or on a page running out of its heap, the kernel's out-of-memory killer), the parent
// starts it again with --silent, with one log line, at most three times within a minute. Any
// other end (a quit, an error exit, SIGTERM) ends the parent with the same status; SIGTERM,
// SIGINT and SIGHUP sent to the parent go on to the program.
//
// The parent is the system shell running `kSupervisorScript`, not a fork of this process: a fork
// would keep every library page that start-up touched mapped twice, and pages mapped by two
// processes stay resident when the program pages out what it no longer runs.
#include <string>
#include <vector>

namespace zavo {

// Set in the program's environment by its parent; a process that finds it set is the program.
inline constexpr const char* kSupervisedEnv = "ZAVO_SUPERVISED";

// The parent's script. Arguments: the executable, then the program's arguments.
extern const char* const kSupervisorScript;

// The parent's argument vector for `executable` started with `args` (args[0] is the program's
// name as started).
std::vector<std::string> supervisor_argv(const std::string& executable, const std::vector<std::string>& args);

// Returns in the program's process; otherwise this process becomes the parent (exec of
// /bin/sh). A process that is already supervised, or whose exec fails, runs as the program.
void run_supervised(int argc, char** argv);

}  // namespace zavo
