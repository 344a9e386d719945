#include "host/supervisor.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/app/posix_system_info.hpp"
#include "core/base/log.hpp"

namespace zavo {
namespace {

// The parent's state as its signal handler sees it.
volatile sig_atomic_t g_child = 0;
volatile sig_atomic_t g_stopping = 0;

// SIGTERM, SIGINT and SIGHUP to the parent go on to the program, which ends normally; the parent
// then ends with its status and starts nothing again.
void forward_signal(int sig) {
  g_stopping = 1;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string signal_text(int sig) {
  const char* name = ::sigdescr_np(sig);
  return "signal " + std::to_string(sig) + (name != nullptr ? std::string(" (") + name + ")" : std::string());
}

ProgramEnd end_of(int status) {
  if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
  return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 1};
}

[[noreturn]] void end_like(ProgramEnd end) {
  std::fflush(nullptr);
  // The parent's status tells what ended the program: its exit status, or 128 + the signal.
  std::_Exit(end.signaled ? 128 + end.value : end.value);
}

// Waits for the program; answers how it ended.
ProgramEnd wait_for(pid_t child) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, 0);
    if (done == child) return end_of(status);
    if (done < 0 && errno != EINTR) {
      log_err(std::string("zavo: lost the program's process: ") + std::strerror(errno));
      return {false, 1};
    }
  }
}

[[noreturn]] void supervise(pid_t child, const std::vector<std::string>& args) {
  // The program's restarts run the executable named at start (after an update, the new one).
  const auto program = startup_executable_path();
  const std::vector<std::string> restart_args = restart_arguments(args);
  RestartPolicy policy;
  for (;;) {
    const ProgramEnd end = wait_for(child);
    if (g_stopping || !RestartPolicy::abnormal(end)) end_like(end);
    const bool again = program.has_value() && policy.restart(end, RestartPolicy::Clock::now());
    if (!again) {
      log_err(abnormal_end_line(end, false, RestartPolicy::kMaxRestarts));
      end_like(end);
    }
    std::vector<char*> argv;
    for (const auto& arg : restart_args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Signals wait until the new child's id is known, so none is lost in between.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int sig : kForwardedSignals) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &previous);
    const pid_t next = ::fork();
    if (next == 0) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      for (int sig : kForwardedSignals) ::signal(sig, SIG_DFL);
      ::execv(program->c_str(), argv.data());
      std::fprintf(stderr, "zavo: starting the program again failed: %s\n", std::strerror(errno));
      std::_Exit(127);
    }
    if (next < 0) {
      sigprocmask(SIG_SETMASK, &previous, nullptr);
      log_err(std::string("zavo: starting the program again failed: ") + std::strerror(errno));
      end_like(end);
    }
    g_child = next;
    child = next;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
}

}  // namespace

bool RestartPolicy::abnormal(ProgramEnd end) {
  return end.signaled && end.value != SIGTERM && end.value != SIGINT && end.value != SIGHUP;
}

bool RestartPolicy::restart(ProgramEnd end, Clock::time_point now) {
  if (!abnormal(end)) return false;
  while (!restarts_.empty() && now - restarts_.front() >= kWindow) restarts_.pop_front();
  if (static_cast<int>(restarts_.size()) >= kMaxRestarts) return false;
  restarts_.push_back(now);
  log_err(abnormal_end_line(end, true, static_cast<int>(restarts_.size())));
  return true;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out = args;
  if (out.empty()) out.emplace_back("zavo");
  if (std::find(out.begin() + 1, out.end(), "--silent") == out.end()) out.emplace_back("--silent");
  return out;
}

std::string abnormal_end_line(ProgramEnd end, bool restarting, int restarts_in_window) {
  const std::string what = "zavo: the program ended on " + signal_text(end.value);
  if (restarting)
    return what + "; starting it again (restart " + std::to_string(restarts_in_window) + " of at most " +
           std::to_string(RestartPolicy::kMaxRestarts) + " within a minute)";
  return what + " after " + std::to_string(restarts_in_window) +
         " restarts within a minute; it is not started again";
}

void run_supervised(int argc, char** argv) {
  if (const char* marker = std::getenv(kSupervisedEnv); marker != nullptr && *marker != '\0') {
    return;
  }
  // Before the fork, while the executable's path on disk is still the one that started.
  (void)startup_executable_path();
  std::vector<std::string> args(argv, argv + argc);
  ::setenv(kSupervisedEnv, "1", 1);
  sigset_t block, previous;
  sigemptyset(&block);
  for (int sig : kForwardedSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &previous);
  const pid_t child = ::fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::unsetenv(kSupervisedEnv);
    log_err(std::string("zavo: running without a supervising parent: ") + std::strerror(errno));
    return;
  }
  g_child = child;
  struct sigaction action {};
  action.sa_handler = &forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kForwardedSignals) sigaction(sig, &action, nullptr);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::prctl(PR_SET_NAME, "zavo-supervisor", 0, 0, 0);
  supervise(child, args);
}

}  // namespace zavo
