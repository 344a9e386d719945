#pragma once
// Private desktop services for host tests: a D-Bus bus of its own and an X server of its own,
// each started by the test and ended (by its pid) when the object goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace zavo::test {

// A child that announces itself with one line on a pipe (the line is its address or display).
class AnnouncingChild {
 public:
  // `fd_arg` is the argument naming the pipe's descriptor, with "{fd}" replaced.
  AnnouncingChild(std::vector<std::string> argv, const std::string& fd_arg) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const int child_fd = 3;
    std::string arg = fd_arg;
    arg.replace(arg.find("{fd}"), 4, std::to_string(child_fd));
    argv.push_back(arg);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], child_fd);  // dup2 clears close-on-exec on the copy
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // Generous limit; the child answers in well under a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[256];
    while (line_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (auto nl = line_.find('\n'); nl != std::string::npos)
      line_.resize(nl);
    else
      line_.clear();
  }
  ~AnnouncingChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  AnnouncingChild(const AnnouncingChild&) = delete;
  AnnouncingChild& operator=(const AnnouncingChild&) = delete;

  const std::string& line() const { return line_; }
  bool ok() const { return pid_ > 0 && !line_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// `dbus-daemon --session` on a socket of its own; line() is its address.
struct PrivateBus : AnnouncingChild {
  PrivateBus() : AnnouncingChild({"dbus-daemon", "--session", "--nofork", "--nopidfile"}, "--print-address={fd}") {}
};

// Xvfb on a free display number; display() is ":N".
struct PrivateDisplay : AnnouncingChild {
  PrivateDisplay()
      : AnnouncingChild({"Xvfb", "-nolisten", "tcp", "-screen", "0", "640x480x24", "-displayfd"}, "{fd}") {}
  std::string display() const { return ":" + line(); }
};

// Serves Qt events (the fake D-Bus services) on this thread until `done` holds; false after the
// limit.
template <class Done>
bool serve_until(Done done, int limit_ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zavo::test
