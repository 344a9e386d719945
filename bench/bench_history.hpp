#pragma once
// What the store-save and sync-merge benchmarks share: a ten-year drink history (3,650 days,
// 30,000 drinks) put into a store, a private folder in the system's temporary folder, and the
// bare baseline write (write + fsync + rename of the same bytes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/random.hpp"
#include "core/base/time.hpp"
#include "core/store/store.hpp"

namespace zavo::bench {

inline constexpr int kHistoryDays = 3650;
inline constexpr int kHistoryEntries = 30000;
// The history's first day.
inline constexpr std::chrono::sys_days kHistoryFirstDay{std::chrono::year{2016} / 1 / 1};

inline LocalDate local_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day d{day};
  return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
          static_cast<int>(static_cast<unsigned>(d.day()))};
}

// The n-th day of the history and its key.
inline std::chrono::sys_days history_day(int n) { return kHistoryFirstDay + std::chrono::days{n}; }
inline std::string history_day_key(int n) { return day_key(local_date(history_day(n))); }

// The i-th drink's time on `day` (+01:00).
inline std::string drink_timestamp(std::chrono::sys_days day, int i) {
  const LocalDate date = local_date(day);
  return format_rfc3339(
      LocalDateTime{date.year, date.month, date.day, 8 + i % 14, (i * 7) % 60, (i * 13) % 60, 0, 0, 3600});
}

// A day as recording writes it: `entries` drinks of 150 to 300 ml with their request ids.
inline Json history_day_record(std::chrono::sys_days day, int entries, int salt) {
  Json list = Json::array();
  std::uint64_t total = 0;
  for (int i = 0; i < entries; ++i) {
    const std::uint64_t amount = 150 + 50 * static_cast<std::uint64_t>((i + salt) % 4);
    total += amount;
    list.push_back({{"amount", amount},
                    {"requestId", "manual:" + uuid_v4()},
                    {"timestamp", drink_timestamp(day, i)},
                    {"type", i % 5 == 4 ? "tea" : "water"}});
  }
  return {{"schemaVersion", 1}, {"total", total}, {"goal", 1500}, {"entries", std::move(list)}};
}

// Sets every day of the ten-year history in `store` (not saved).
inline void fill_history(Store& store) {
  for (int d = 0; d < kHistoryDays; ++d) {
    const int entries = kHistoryEntries / kHistoryDays + (d < kHistoryEntries % kHistoryDays ? 1 : 0);
    if (!store.set(history_day_key(d), history_day_record(history_day(d), entries, d))) {
      throw std::runtime_error("set failed");
    }
  }
}

// A new private folder in the system's temporary folder.
inline std::filesystem::path make_bench_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zavo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The bare baseline: the same steps a careful program takes at the least.
inline void bare_write(const std::filesystem::path& target, const std::string& bytes) {
  const std::filesystem::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("open failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("fsync failed");
  if (::rename(temp.c_str(), target.c_str()) != 0) throw std::runtime_error("rename failed");
}

// Runs the registered benchmarks; false when the command line is not understood.
inline bool run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

}  // namespace zavo::bench
