#include "host/supervisor.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "core/app/localization.hpp"
#include "core/app/posix_system_info.hpp"
#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "host/linux/desktop_notifications.hpp"

namespace zavo {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t parent_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  sigaddset(&set, SIGCHLD);
  return set;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Seconds on a clock that counts suspended time too and is not set by anyone.
double now_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A stop signal already waiting for the parent, taken; 0 when none is.
int take_pending_stop() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  const timespec zero{};
  const int sig = ::sigtimedwait(&stops, nullptr, &zero);
  return sig > 0 ? sig : 0;
}

// Forks and executes the program; the child's signals are at their defaults before the exec.
pid_t start_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    reset_signal_dispositions();
    ::execv(program.c_str(), argv.data());
    const int error = errno;
    const std::string line = "zavo: cannot start " + program + ": " + std::strerror(error) + "\n";
    [[maybe_unused]] auto n = ::write(2, line.data(), line.size());
    ::_exit(127);
  }
  return pid;
}

// Tells the user on the desktop, in the chosen language, why reminders stopped. Waits a few
// seconds at most for the notification server's answer.
void notify_stopped(int argc, char** argv, int ends) {
  const Language language = stored_language(app_data_dir());
  const std::string count = std::to_string(ends);
  const QString title = QString::fromUtf8(translate(language, "notification.stopped.title"));
  const QString body = QString::fromStdString(
      format_counted_message(language, translate(language, "notification.stopped.body"), {{"count", count}}));
  QCoreApplication app(argc, argv);
  DesktopNotifications notifications;
  QEventLoop loop;
  QTimer::singleShot(std::chrono::seconds(5), &loop, &QEventLoop::quit);
  notifications.notify(title, body, [&loop](std::optional<std::string> error) {
    if (error) log_err("zavo: could not tell the desktop that reminders stopped: " + *error);
    loop.quit();
  });
  loop.exec();
}

// The parent needs almost none of the library pages that loading the program touched; while it
// maps them, the program cannot page them out (a page mapped by two processes stays). Unmaps the
// parent's pages of read-only file mappings that hold no page of its own (a relocated read-only
// segment does, and keeps them); whatever is used again is read back from the page cache.
void release_mapped_files() {
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (smaps == nullptr) return;
  struct Mapping {
    unsigned long long begin = 0, end = 0;
    bool candidate = false;
    bool anonymous = false;
  };
  std::vector<Mapping> drop;
  Mapping current;
  char line[512];
  const auto finish = [&] {
    if (current.candidate && !current.anonymous) drop.push_back(current);
    current = {};
  };
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long long begin = 0, end = 0, anonymous_kib = 0;
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%llx-%llx %4s %*s %*s %*s %n", &begin, &end, perms, &path_at) >= 3 && path_at > 0) {
      finish();
      current.begin = begin;
      current.end = end;
      current.candidate = line[path_at] == '/' && perms[0] == 'r' && perms[1] != 'w' && end > begin;
    } else if (std::sscanf(line, "Anonymous: %llu kB", &anonymous_kib) == 1) {
      current.anonymous = anonymous_kib != 0;
    }
  }
  finish();
  std::fclose(smaps);
  for (const auto& m : drop) {
    ::madvise(reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.begin)), m.end - m.begin, MADV_DONTNEED);
  }
}

}  // namespace

void reset_signal_dispositions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &action, nullptr);  // numbers the kernel does not know fail; nothing to do
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int supervise(pid_t child, const std::string& program, std::vector<std::string> args, const GaveUp& gave_up,
              SupervisorLimit limit) {
  const sigset_t waited = parent_signals();
  ::sigprocmask(SIG_BLOCK, &waited, nullptr);
  int stop = take_pending_stop();
  if (child <= 0) {
    if (stop != 0) return 128 + stop;
    child = start_program(program, args);
    if (child < 0) {
      log_err(std::string("zavo: cannot start the program: ") + std::strerror(errno));
      return 1;
    }
  }
  if (stop != 0) ::kill(child, stop);
  std::deque<double> recent;  // times of the restarts within the window
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR)) {
      siginfo_t info{};
      const int sig = ::sigwaitinfo(&waited, &info);
      if (sig > 0 && sig != SIGCHLD) {
        stop = sig;
        ::kill(child, sig);
      }
      continue;
    }
    if (ended < 0) {
      log_err(std::string("zavo: lost the program: ") + std::strerror(errno));
      return 1;
    }
    if (stop != 0 || !WIFSIGNALED(status)) return exit_status_of(status);
    const int sig = WTERMSIG(status);
    if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) return exit_status_of(status);
    // A stop that came while the program was ending: it is not started again.
    if (take_pending_stop() != 0) return exit_status_of(status);

    const double now = now_seconds();
    while (!recent.empty() && now - recent.front() >= static_cast<double>(limit.window.count())) recent.pop_front();
    const int count = static_cast<int>(recent.size());
    if (count >= limit.restarts) {
      log_err("zavo: the program ended on signal " + std::to_string(sig) + " after " + std::to_string(count) +
              " restarts within a minute; it is not started again");
      if (gave_up) gave_up(sig, count);
      return exit_status_of(status);
    }
    recent.push_back(now);
    log_err("zavo: the program ended on signal " + std::to_string(sig) + "; starting it again (restart " +
            std::to_string(count + 1) + " of at most " + std::to_string(limit.restarts) + " within a minute)");
    bool silent = false;
    for (std::size_t i = 1; i < args.size(); ++i) silent = silent || args[i] == "--silent";
    if (!silent) args.emplace_back("--silent");
    child = start_program(program, args);
    if (child < 0) {
      log_err(std::string("zavo: cannot start the program again: ") + std::strerror(errno));
      return exit_status_of(status);
    }
  }
}

void run_supervised(int argc, char** argv) {
  // The program starts from default signal actions, whoever started it.
  reset_signal_dispositions();
  if (const char* marker = std::getenv(kSupervisedEnv); marker != nullptr && *marker != '\0') return;
  auto program = startup_executable_path();
  if (!program) {
    log_err("zavo: running without a supervising parent: " + program.error());
    return;
  }
  ::setenv(kSupervisedEnv, "1", 1);
  // Blocked before the fork, so that nothing sent to the parent from now on is lost.
  const sigset_t waited = parent_signals();
  ::sigprocmask(SIG_BLOCK, &waited, nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    log_err(std::string("zavo: running without a supervising parent: ") + std::strerror(errno));
    reset_signal_dispositions();
    return;
  }
  if (child == 0) {
    reset_signal_dispositions();
    return;
  }
  ::prctl(PR_SET_NAME, "zavo-supervisor", 0, 0, 0);
  release_mapped_files();
  const int status = supervise(child, program->string(), std::vector<std::string>(argv, argv + argc),
                               [argc, argv](int, int restarts) { notify_stopped(argc, argv, restarts + 1); });
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace zavo
