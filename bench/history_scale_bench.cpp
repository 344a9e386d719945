// A heavy peer's days into a long history: the same merge and the same later drink on a one-year
// and on a thirty-year history (22 drinks a day: 8,030 and 240,900 drinks), each size in a
// process of its own, with the drink history's event to the windows running as in the program
// (a sink that writes each event's text, as the host hands it to a page).
//
// - merge: 400 days of the other device, 200 drinks each (80,000), into the history's last 400
//   days, in the pages' chunks of 25 days (5,000 drinks) per call; the sum of the calls and the
//   longest one, and (as a second figure) the whole 400 days in one call, as older pages send;
// - a later drink: record_drink after the merge, until its event has been handed to the windows
//   (median of 15);
// - memory: the process's peak resident size (VmHWM, counted from just before the merge) and its
//   proportional set size after it.
// Ratios: thirty years to one year (targets: merge and drink at most 1.5x).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/random.hpp"
#include "core/base/time.hpp"
#include "core/drinks/drink_history_signal.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/store/store.hpp"
#include "core/sync/sync_merge.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zavo;
using namespace std::chrono;

constexpr int kDrinksPerDay = 22;
constexpr int kPeerDays = 400;
constexpr int kPeerDrinksPerDay = 200;
constexpr int kChunkDays = 25;  // 5,000 drinks a call
constexpr int kLaterDrinks = 15;

struct Figures {
  double merge_ms = 0;  // the chunks' calls together
  double longest_call_ms = 0;
  double one_call_ms = 0;        // the 400 days in one call (a second history)
  double drink_ms = 0;           // record_drink until its event left
  double drink_in_first_ms = 0;  // a drink recorded 20 ms into the first chunk's merge
  double drink_in_whole_ms = 0;  // and into the 400 days' one call
  double event_mib = 0;          // the event text handed to one window during the merge
  std::uint64_t longest_event_bytes = 0;
  double peak_rss_mib = 0;
  double pss_mib = 0;
  double file_mib = 0;
};

// Hands each event's text to nobody, counting it; tells a waiting drink when its day arrived.
class CountingSink : public EventSink {
 public:
  void emit_all(std::string_view, const Json& payload) override {
    const std::string text = payload.dump();
    std::lock_guard lock(mutex_);
    bytes_ += text.size();
    longest_ = std::max<std::uint64_t>(longest_, text.size());
    ++events_;
    changed_.notify_all();
  }
  bool emit_to(std::string_view, std::string_view, const Json&) override { return true; }
  std::uint64_t events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until more than `seen` events were handed on (30 s at most).
  void wait_past(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, seconds(30), [&] { return events_ > seen; })) throw std::runtime_error("no event");
  }
  std::uint64_t bytes_ = 0;
  std::uint64_t longest_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t events_ = 0;
};

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// A field of /proc/self/<file> in kB, as MiB.
double proc_kb(const char* file, const char* field) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string line;
  const std::string name = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

std::string stamp(sys_days day, int i) {
  const year_month_day d{day};
  return format_rfc3339(LocalDateTime{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                                      static_cast<int>(static_cast<unsigned>(d.day())), 6 + i % 16, (i * 7) % 60,
                                      (i * 13) % 60, 0, 0, 3600});
}

std::string key_of(sys_days day) {
  const year_month_day d{day};
  return day_key(LocalDate{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                           static_cast<int>(static_cast<unsigned>(d.day()))});
}

// `days` days ending yesterday, 22 drinks each, saved.
void fill(Store& store, sys_days today, int days) {
  for (int d = days; d >= 1; --d) {
    const sys_days day = today - std::chrono::days{d};
    Json entries = Json::array();
    std::uint64_t total = 0;
    for (int i = 0; i < kDrinksPerDay; ++i) {
      const std::uint64_t amount = 150 + 50 * static_cast<std::uint64_t>(i % 4);
      total += amount;
      entries.push_back({{"amount", amount},
                         {"requestId", "manual:" + uuid_v4()},
                         {"timestamp", stamp(day, i)},
                         {"type", i % 5 == 4 ? "tea" : "water"}});
    }
    if (!store.set(key_of(day),
                   {{"entries", std::move(entries)}, {"goal", 1500}, {"schemaVersion", 1}, {"total", total}})) {
      throw std::runtime_error("set failed");
    }
  }
  if (!store.save()) throw std::runtime_error("save failed");
}

// The other device's last 400 days (ending yesterday), 200 drinks each, from `first` on.
std::vector<SyncDay> peer_days(sys_days today, int first, int count, const std::string& tag) {
  std::vector<SyncDay> out;
  for (int d = kPeerDays - first; d > kPeerDays - first - count; --d) {
    const sys_days day = today - std::chrono::days{d};
    SyncDay sync_day{key_of(day), {}, {}, 0, 1500};
    for (int i = 0; i < kPeerDrinksPerDay; ++i) {
      sync_day.entries.push_back({100 + static_cast<std::uint64_t>(i % 7) * 25, stamp(day, i),
                                  "peer:" + tag + "-" + std::to_string(d) + "-" + std::to_string(i), "water", 60});
    }
    out.push_back(std::move(sync_day));
  }
  return out;
}

double ms_since(steady_clock::time_point start) {
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Runs `merge` while, 20 ms into it, a drink is recorded on another thread (as a window's
// record_drink runs beside a merge); answers how long the drink took.
template <class Merge>
double drink_during(StoreRegistry& stores, Clock& clock, const std::string& id, Merge&& merge) {
  double took = 0;
  std::thread drinker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    const auto start = steady_clock::now();
    if (!record_drink(stores, clock, 250, id, std::nullopt)) throw std::runtime_error("drink failed");
    took = ms_since(start);
  });
  merge();
  drinker.join();
  return took;
}

void wait_idle(CountingSink& sink) {
  // The signal posts its flush to the pool; a drink recorded after the merge waits for its own
  // event anyway. Here: quiet for 200 ms.
  std::uint64_t seen = sink.events();
  for (;;) {
    std::this_thread::sleep_for(milliseconds(200));
    const std::uint64_t now = sink.events();
    if (now == seen) return;
    seen = now;
  }
}

Figures measure(int years) {
  Figures out;
  CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
  std::string pattern = (fs::temp_directory_path() / "zavo-scale-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  const fs::path root = pattern;
  {
    SystemClock clock;
    ThreadPoolExecutor executor(2);
    CountingSink sink;
    StoreRegistry stores(root, executor, clock, &sink);
    if (!init_drink_history_store(stores)) throw std::runtime_error("open failed");
    auto store = open_drink_history(stores).value();
    const LocalDateTime now = clock.local_now();
    const sys_days today = sys_days{year{now.year} / now.month / now.day};
    fill(*store, today, years * 365);
    start_drink_history_signal(stores, sink, executor);
    const std::string last_key = last_storable_day_key(now);

    // A drink of the day before the peer's days come (its first one walks the history once).
    if (!record_drink(stores, clock, 250, "earlier", std::nullopt)) throw std::runtime_error("drink failed");
    wait_idle(sink);

    reset_peak();
    const std::uint64_t bytes_before = sink.bytes_;
    for (int first = 0; first < kPeerDays; first += kChunkDays) {
      auto chunk = peer_days(today, first, kChunkDays, "a");
      const auto start = steady_clock::now();
      std::expected<OrderedJson, std::string> merged;
      auto merge = [&] { merged = sync_merge_remote_days(stores, last_key, std::move(chunk)); };
      if (first == 0) {
        out.drink_in_first_ms = drink_during(stores, clock, "during-first", merge);
      } else {
        merge();
      }
      const double took = ms_since(start);
      if (!merged) throw std::runtime_error("merge failed: " + merged.error());
      out.merge_ms += took;
      out.longest_call_ms = std::max(out.longest_call_ms, took);
    }
    wait_idle(sink);
    out.event_mib = mib(static_cast<double>(sink.bytes_ - bytes_before));
    out.longest_event_bytes = sink.longest_;

    std::vector<double> drinks;
    for (int i = 0; i < kLaterDrinks; ++i) {
      const std::uint64_t seen = sink.events();
      const auto start = steady_clock::now();
      auto answer = record_drink(stores, clock, 250, "later-" + std::to_string(i), std::nullopt);
      if (!answer) throw std::runtime_error("drink failed: " + answer.error());
      sink.wait_past(seen);
      drinks.push_back(ms_since(start));
    }
    std::sort(drinks.begin(), drinks.end());
    out.drink_ms = drinks[drinks.size() / 2];
    out.peak_rss_mib = proc_kb("status", "VmHWM");
    out.pss_mib = proc_kb("smaps_rollup", "Pss");
    out.file_mib = mib(static_cast<double>(fs::file_size(store->path())));

    // The 400 days in one call, as a page before the chunks sends them (on the merged history:
    // 400 days of new drinks again).
    auto whole = peer_days(today, 0, kPeerDays, "b");
    const auto start = steady_clock::now();
    bool whole_merged = false;
    out.drink_in_whole_ms = drink_during(stores, clock, "during-whole", [&] {
      whole_merged = sync_merge_remote_days(stores, last_key, std::move(whole)).has_value();
    });
    if (!whole_merged) throw std::runtime_error("merge failed");
    out.one_call_ms = ms_since(start);
    wait_idle(sink);
  }
  fs::remove_all(root);
  return out;
}

// Runs one size in a child process (its own peak memory) and reads its figures back.
Figures in_child(int years) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(fds[0]);
    int code = 0;
    try {
      const Figures figures = measure(years);
      if (::write(fds[1], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) code = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%d years: %s\n", years, e.what());
      code = 1;
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  Figures figures;
  const ssize_t got = ::read(fds[0], &figures, sizeof figures);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(std::to_string(years) + " years: not measured");
  }
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "  %-9s file %.1f MiB | merge %.0f ms (longest call %.0f ms; 400 days in one call %.0f ms) | event text %.1f "
      "MiB, "
      "longest event %.2f MiB | later drink %.2f ms | a drink during the first chunk's merge %.0f ms, during the "
      "400 days' call %.0f ms | peak RSS %.0f MiB, PSS %.0f MiB\n",
      name, f.file_mib, f.merge_ms, f.longest_call_ms, f.one_call_ms, f.event_mib,
      mib(static_cast<double>(f.longest_event_bytes)), f.drink_ms, f.drink_in_first_ms, f.drink_in_whole_ms,
      f.peak_rss_mib, f.pss_mib);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 2) {  // one size in this process (for a profiler): `history_scale_bench YEARS`
      print((std::string(argv[1]) + " years").c_str(), measure(std::atoi(argv[1])));
      return 0;
    }
    const Figures one = in_child(1);
    const Figures thirty = in_child(30);
    std::printf(
        "%d peer days x %d drinks in chunks of %d days, and a later drink, into a history of 22 drinks a day:\n",
        kPeerDays, kPeerDrinksPerDay, kChunkDays);
    print("1 year", one);
    print("30 years", thirty);
    const double merge_ratio = thirty.merge_ms / one.merge_ms;
    const double drink_ratio = thirty.drink_ms / one.drink_ms;
    std::printf("merge 30/1 years: %.2fx (target at most 1.5x) -> %s\n", merge_ratio,
                merge_ratio <= 1.5 ? "met" : "NOT met");
    std::printf("later drink 30/1 years: %.2fx (target at most 1.5x) -> %s\n", drink_ratio,
                drink_ratio <= 1.5 ? "met" : "NOT met");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
