// Whole-thread cost of the reminder timer while it counts in real time: "timer-thread" with the
// real settings reader, the desktop entries of this machine and a foreground probe, next to a
// baseline thread that only wakes once a second, both measured on their own CPU clocks over the
// same span (ZAVO_IDLE_SECONDS, default 300). Report only.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/app/settings.hpp"
#include "core/reminders/timer_thread.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavo;

// Title updates end here, so the tray costs the timer thread one empty call and no desktop
// traffic.
class NullTray final : public TraySink {
 public:
  void set_title_tooltip(std::string_view, std::string_view) override {}
};
class NullEvents final : public EventSink {
 public:
  void emit_all(std::string_view, const Json&) override {}
  bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
};
class SelfProbe final : public ForegroundProbe {
 public:
  // Names this process as the foreground window, so the whitelist check has a live pid to resolve.
  std::expected<ForegroundWindow, std::string> active_window() override {
    return ForegroundWindow{static_cast<std::uint32_t>(::getpid()), {}};
  }
  // The kernel keeps /proc/<pid>/exe as a link to the running binary, so one link read turns the
  // pid into a path.
  std::expected<fs::path, std::string> process_executable(std::uint32_t pid) override {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe");
  }
};
class IdleSession final : public SessionSource {
 public:
  // Parks its caller for up to a year and never touches the events argument, so no session change
  // disturbs the measurement; stop() ends the wait early.
  std::expected<void, std::string> run(SessionEvents&) override {
    waiter_.wait(std::chrono::hours(24 * 365));
    return {};
  }
  void stop() override { waiter_.stop(); }

 private:
  StoppableWaiter waiter_;
};

// CPU seconds used so far by a thread that has not been joined yet, or -1 when it has no readable
// clock. Time spent asleep does not count.
double thread_cpu_seconds(pthread_t thread) {
  clockid_t id;
  if (pthread_getcpuclockid(thread, &id) != 0) return -1;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  const char* env = std::getenv("ZAVO_IDLE_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 300;
  // The real standard output has to be duplicated before descriptor 1 is pointed at /dev/null;
  // dprintf writes the report to this copy at the end.
  const int report_fd = ::dup(1);
  ::dup2(::open("/dev/null", O_WRONLY), 1);  // the pass's diagnostic lines

  const fs::path dir = fs::temp_directory_path() / ("zavo-idle-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the settings are complete on disk
  // before the registry is created.
  std::ofstream(dir / "config_store.json")
      << R"({"alert": {"gold": "2000", "gap": "600", "weekdays": [0,1,2,3,4,5,6], "timeStart": "00:00",
             "timeEnd": "00:00", "whitelist_apps": ["Zoom"]}, "general": {}})";

  SystemClock clock;
  ThreadPoolExecutor executor(1);
  int rc = 0;
  {
    // Everything that uses the folder lives in this inner scope and is destroyed before remove_all
    // deletes the folder.
    StoreRegistry stores(dir, executor, clock);
    InstalledApps apps(default_application_dirs(), "Zavo");
    SelfProbe probe;
    ForegroundWhitelist whitelist(probe, apps);
    NullTray tray;
    NullEvents events;
    IdleSession session;
    TimerState state;

    StoppableWaiter baseline_stop;
    std::thread baseline([&] {
      // The wait gives true when the second has passed and false once stopped, so the empty loop
      // costs exactly the wake-ups and nothing else.
      while (baseline_stop.wait(std::chrono::seconds(1))) {
      }
    });
    // The settings lambda holds stores and clock by reference, so both have to outlive the threads
    // started here.
    auto threads = start_reminder_threads(
        state, clock, executor, events, [&] { return load_app_settings(stores, clock); }, whitelist, &tray, session);
    if (!threads) return 1;
    // The timer thread's own CPU clock, found by its name (the kernel's per-thread clock id).
    auto timer_cpu = [] {
      // The timer's pthread handle is not at hand, so the search goes through the kernel's thread
      // list. Names there are cut at 15 characters; "timer-thread" has 12 and so compares whole.
      for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "timer-thread") continue;
        const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        // Linux encodes a thread's CPU clock as the inverted thread id shifted left by three, plus
        // 6 for "per thread, scheduler time". For thread 1234 that is -1235 * 8 + 6 = -9874.
        const clockid_t id = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
        timespec ts{};
        if (clock_gettime(id, &ts) != 0) return -1.0;
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
      }
      return -1.0;
    };
    // A new thread may not carry its name yet, so this polls every 10 ms, for about 5 seconds at
    // most, before the first reading.
    for (int i = 0; i < 500 && timer_cpu() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    // The readings are nested: process, baseline, timer, sleep, then timer, baseline, process. The
    // spans differ only by the few calls between them.
    const double base0 = thread_cpu_seconds(baseline.native_handle());
    const double timer0 = timer_cpu();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double timer1 = timer_cpu();
    const double base1 = thread_cpu_seconds(baseline.native_handle());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // User and system time together, with the microseconds brought to seconds.
    auto total = [](const rusage& r) {
      return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
             static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // Share of one core: 0.6 s of CPU time over 300 s gives 0.2%.
    const double timer_pct = 100.0 * (timer1 - timer0) / seconds;
    const double base_pct = 100.0 * (base1 - base0) / seconds;
    // The process figure also contains the baseline thread and the other threads started above.
    const double process_pct = 100.0 * (total(after) - total(before)) / seconds;
    dprintf(report_fd,
            "over %d s of counting: timer-thread %.4f%% of one core (target < 0.2%%), whole process %.4f%%; "
            "baseline 1 Hz thread %.4f%%; ratio timer/baseline %.1fx; passes counted: next_reminder_at=%lld\n",
            seconds, timer_pct, process_pct, base_pct, base_pct > 0 ? timer_pct / base_pct : 0.0,
            static_cast<long long>(state.next_reminder_at.load()));
    // A next reminder time of zero means no pass has counted, so the low CPU figure would describe
    // an idle timer; the exit code reports that.
    if (state.next_reminder_at.load() == 0) rc = 1;
    // The stop has to come before the join, because the baseline loop ends only when its waiter is
    // stopped.
    baseline_stop.stop();
    baseline.join();
    (*threads)->stop();
  }
  fs::remove_all(dir);
  return rc;
}
