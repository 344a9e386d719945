// One counting pass of the reminder timer (settings read, whitelist check against the desktop
// entries, due time, tray title), compared with the settings read alone, which every pass needs.
// The pass's diagnostic lines go to /dev/null; the report goes to the original standard output.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/app/settings.hpp"
#include "core/reminders/timer_thread.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavo;

class NullTray final : public TraySink {
 public:
  // The barrier makes the title count as used, so the compiler cannot drop the work of building it
  // from the measured pass.
  void set_title_tooltip(std::string_view title, std::string_view) override { benchmark::DoNotOptimize(title.data()); }
};

class NullEvents final : public EventSink {
 public:
  void emit_all(std::string_view, const Json&) override {}
  // Reports each event as delivered, so a caller sees no failed delivery.
  bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
};

// This process in the foreground, as the X11 probe reports it.
class SelfProbe final : public ForegroundProbe {
 public:
  std::expected<ForegroundWindow, std::string> active_window() override {
    // The pid is the real one, so process_executable below leads to this benchmark's own binary,
    // which the fixture lists as a desktop entry.
    return ForegroundWindow{static_cast<std::uint32_t>(::getpid()), {"bench", "Bench"}};
  }
  std::expected<fs::path, std::string> process_executable(std::uint32_t pid) override {
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe");
  }
};

// Stops the countdown after its first pass.
class OnePass final : public PassWaiter {
 public:
  // Returns at once without sleeping, so the measured time contains no waiting.
  bool wait(std::chrono::nanoseconds) override { return false; }
};

// Files, clock and stores that both benchmarks share. The executor refers to the clock and the
// stores refer to both, so the member order matters.
struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("zavo-timer-bench-" + std::to_string(::getpid()));
  // A virtual clock fixed at 10:00 on one day; nothing in this benchmark advances it, so each pass
  // sees the same time.
  VirtualClock clock{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{10}, 0};
  VirtualExecutor executor{clock};
  std::unique_ptr<StoreRegistry> stores;
  std::unique_ptr<InstalledApps> apps;

  Fixture() {
    // Clears what an earlier process with the same pid may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir / "applications");
    std::ofstream(dir / "config_store.json")
        << R"({"alert": {"gold": "2000", "gap": "20", "weekdays": [0,1,2,3,4,5,6], "timeStart": "00:00",
               "timeEnd": "00:00", "whitelist_apps": ["Zoom", "Teams", "Meeting Room"]}, "general": {}})";
    // A desktop with 150 programs; this process is the last one.
    for (int i = 0; i < 150; ++i) {
      // Counting from 1000 gives names of equal length, app1000 to app1149, which sort before
      // zz-self.
      std::ofstream(dir / "applications" / ("app" + std::to_string(1000 + i) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=Program " << i << "\nExec=/opt/program" << i << "/run %U\n";
    }
    // Exec is this very binary, the path SelfProbe reports, and "Meeting Room" is the last name in
    // the whitelist above. The match therefore lies at the far end of both lists in name order.
    std::ofstream(dir / "applications" / "zz-self.desktop")
        << "[Desktop Entry]\nType=Application\nName=Meeting Room\nExec=" << fs::read_symlink("/proc/self/exe").string()
        << "\n";
    // A settled desktop: the folder last changed an hour ago.
    fs::last_write_time(dir / "applications", fs::file_time_type::clock::now() - std::chrono::hours(1));
    stores = std::make_unique<StoreRegistry>(dir, executor, clock);
    // Only the generated folder is searched, so the programs installed on the machine do not
    // change the result.
    apps = std::make_unique<InstalledApps>(std::vector<fs::path>{dir / "applications"}, "Zavo");
  }
  // Both objects work on files in the folder, so they go first, in reverse order of creation, and
  // the folder last.
  ~Fixture() {
    apps.reset();
    stores.reset();
    fs::remove_all(dir);
  }
};

// Built on first use and kept until the process exits. The benchmarks call this before their
// loops, so writing the 151 desktop entries is never timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The denominator of the ratio: the same load_app_settings call, on the same stores and clock,
// that the counting pass makes through its ports.
void BM_BaselineSettingsRead(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto s = load_app_settings(*f.stores, f.clock);
    benchmark::DoNotOptimize(s);
  }
}

// The whitelist, timer state and ports are set up once and reused by each iteration, so the loop
// times timer_tick alone; OnePass makes each call return after a single pass.
void BM_CountingPassWithWhitelist(benchmark::State& state) {
  Fixture& f = fixture();
  SelfProbe probe;
  ForegroundWhitelist whitelist(probe, *f.apps);
  NullTray tray;
  NullEvents events;
  TimerState timer;
  OnePass waiter;
  TimerPorts ports{timer,     f.clock, waiter, [&f] { return load_app_settings(*f.stores, f.clock); },
                   whitelist, &tray,   events};
  for (auto _ : state) {
    auto end = timer_tick(ports);
    benchmark::DoNotOptimize(end);
  }
  // If the time is still zero after the loop, the passes ended early without setting a due time,
  // and their short duration must not be reported as a result.
  if (timer.next_reminder_at.load() == 0) state.SkipWithError("the pass did not count");
}

BENCHMARK(BM_BaselineSettingsRead);
BENCHMARK(BM_CountingPassWithWhitelist);

// Prints "pass / settings read" after the table.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // CPU time per iteration in the run's time unit, which is nanoseconds here because neither
      // benchmark sets another.
      const double ns = run.GetAdjustedCPUTime();
      // Runs are told apart by a part of their name, so renaming a benchmark function means
      // changing the text here too. When several runs match, the last one counts.
      if (run.benchmark_name().find("Baseline") != std::string::npos) baseline_ = ns;
      if (run.benchmark_name().find("CountingPass") != std::string::npos) pass_ = ns;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A command-line filter can leave one of the two out; then there is no ratio and no line. With
    // 50,000 ns for the pass and 25,000 ns for the read it prints 50 us and 2x.
    if (baseline_ > 0 && pass_ > 0) {
      GetOutputStream() << "counting pass: " << pass_ / 1000.0 << " us CPU (target < 1000 us), " << pass_ / baseline_
                        << "x the settings read alone\n";
    }
  }

 private:
  double baseline_ = 0;
  double pass_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The copy is taken before descriptor 1 is redirected; afterwards the original output is
  // reachable only through it.
  const int report_fd = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  // A libstdc++ extension that puts a stream buffer on an open descriptor. The buffer owns the
  // descriptor and closes it when destroyed.
  __gnu_cxx::stdio_filebuf<char> buffer(report_fd, std::ios::out);
  std::ostream report(&buffer);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // By default the table goes to std::cout, which now ends in /dev/null.
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&report);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  report.flush();
  return 0;
}
