// Two simulated devices, each with its own data folder and stores, record and undo drinks in a
// random order and exchange their days both ways through the export and the merge. Whatever the
// order, after a last exchange both hold the same totals, no drink counts twice, and every file
// passes the drink-history rules. And a merge killed at any moment leaves the file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>

#include "core/backup/backup_document.hpp"
#include "core/base/random.hpp"
#include "core/drinks/drink_recording.hpp"
#include "core/sync/sync_merge.hpp"
#include "core/sync/sync_records.hpp"
#include "sync_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// Tomorrow of the fixture clock's day (2025-03-15).
constexpr std::string_view kLastKey = "20250316";

struct Device {
  Device(const fs::path& folder, Clock& clock, Executor& executor) : stores(folder, executor, clock) {
    EXPECT_TRUE(init_drink_history_store(stores).has_value());
  }

  std::shared_ptr<Store> history() { return *open_drink_history(stores); }
  fs::path file() { return history()->path(); }

  StoreRegistry stores;
};

std::vector<SyncDay> exported(Device& from) {
  auto answer = sync_export_local_days(from.stores);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  auto days = read_sync_days(Json::parse(to_compact_json(*answer)));
  EXPECT_TRUE(days.has_value());
  return days.value_or(std::vector<SyncDay>{});
}

void exchange(Device& from, Device& to) {
  auto answer = sync_merge_remote_days(to.stores, kLastKey, exported(from));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["rejectedDays"], 0);
  if ((*answer)["changedDays"] != 0) {
    // The merge wrote the file: exactly the compact text of what the store holds.
    std::ifstream in(to.file(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, to_compact_json(to.history()->snapshot()));
  }
}

// Checks one device: the file holds the cache, passes the rules, and each day's total is its
// legacy amount plus its drinks, each drink once.
void check_device(Device& device, const std::string& name) {
  const Json cache = device.history()->snapshot();
  std::ifstream in(device.file(), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!text.empty()) {
    auto on_disk = parse_json(text);
    ASSERT_TRUE(on_disk.has_value()) << name;
    EXPECT_EQ(*on_disk, cache) << name;
  }
  auto valid = validate_drink_history(cache.get_ref<const Json::object_t&>());
  ASSERT_TRUE(valid.has_value()) << name << ": " << valid.error() << "\n" << cache.dump();
  for (const auto& [key, value] : cache.items()) {
    if (!value.is_object()) continue;
    std::uint64_t sum = 0;
    for (const auto& e : value["entries"]) sum += e["amount"].get<std::uint64_t>();
    EXPECT_EQ(value["total"].get<std::uint64_t>(), sync_legacy_total(value) + sum) << name << " " << key;
  }
}

std::map<std::string, std::uint64_t> totals(Device& device) {
  std::map<std::string, std::uint64_t> out;
  const Json all = device.history()->snapshot();
  for (const auto& [key, value] : all.items()) {
    out[key] = value.is_object() ? value["total"].get<std::uint64_t>() : value.get<std::uint64_t>();
  }
  return out;
}

class SyncExchangeTest : public DrinkFixture {};

TEST_F(SyncExchangeTest, RandomRecordsUndosAndExchangesEndInTheSameTotalsOnBothDevices) {
  for (std::uint64_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const fs::path folder = root_ / ("run-" + std::to_string(seed));
    Device a(folder / "a", clock_, executor_);
    Device b(folder / "b", clock_, executor_);
    // Amounts from before drinks had entries, on one device or both.
    ASSERT_TRUE(a.history()->set("20240301", 500).has_value());
    ASSERT_TRUE(a.history()->save().has_value());
    ASSERT_TRUE(b.history()->set("20240302", 300).has_value());
    ASSERT_TRUE(b.history()->save().has_value());

    Device* devices[] = {&a, &b};
    for (int step = 0; step < 40; ++step) {
      Device& d = *devices[rng() % 2];
      Device& other = &d == &a ? b : a;
      switch (rng() % 5) {
        case 0:
        case 1: {  // a drink on one of three days
          const int day = 1 + static_cast<int>(rng() % 3);
          const LocalDateTime at{2024, 3, day, 8 + static_cast<int>(rng() % 12), 0, 0, 0, 5, kOffset};
          const std::string id = "manual:" + uuid_v4();
          auto r = record_drink_entry(d.stores, 10 * (1 + rng() % 100), id, "water", at);
          ASSERT_TRUE(r.has_value()) << r.error();
          break;
        }
        case 2: {  // undo a drink this device holds (its own or one it received)
          std::vector<std::pair<std::string, std::string>> held;
          const Json all = d.history()->snapshot();
          for (const auto& [key, value] : all.items()) {
            if (!value.is_object()) continue;
            for (const auto& e : value["entries"]) held.emplace_back(key, e["requestId"].get<std::string>());
          }
          if (held.empty()) break;
          const auto& [key, id] = held[rng() % held.size()];
          auto u = undo_drink_entry(d.stores, key, id);
          ASSERT_TRUE(u.has_value()) << u.error();
          break;
        }
        default:
          exchange(d, other);
          break;
      }
      check_device(d, "device after step " + std::to_string(step));
    }
    exchange(a, b);
    exchange(b, a);
    check_device(a, "a");
    check_device(b, "b");
    EXPECT_EQ(totals(a), totals(b));
    // No drink counts twice: an id is held by one entry of one day at most, on each device.
    for (Device* d : devices) {
      std::set<std::string> ids;
      const Json all = d->history()->snapshot();
      for (const auto& [key, value] : all.items()) {
        if (!value.is_object()) continue;
        for (const auto& e : value["entries"]) EXPECT_TRUE(ids.insert(e["requestId"].get<std::string>()).second);
      }
    }
    EXPECT_GE(totals(a)["20240301"], 500u);
    EXPECT_GE(totals(a)["20240302"], 300u);
  }
}

// Two years of history, about 5,800 drinks, as one JSON object.
Json long_history() {
  Json history = Json::object();
  const auto first = std::chrono::sys_days{std::chrono::year{2015} / 1 / 1};
  for (int n = 0; n < 730; ++n) {
    const std::chrono::year_month_day d{first + std::chrono::days{n}};
    const LocalDate date{static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
                         static_cast<int>(static_cast<unsigned>(d.day()))};
    Json entries = Json::array();
    std::uint64_t total = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t amount = 150 + 50 * static_cast<std::uint64_t>(i % 4);
      total += amount;
      entries.push_back(
          entry(amount, "manual:" + std::to_string(n) + "-" + std::to_string(i),
                format_rfc3339(LocalDateTime{date.year, date.month, date.day, 8 + i, 0, 0, 0, 0, kOffset})));
    }
    history[day_key(date)] = day_object(total, 1500, std::move(entries));
  }
  return history;
}

TEST_F(SyncExchangeTest, AMergeKilledAtAnyMomentLeavesAWholeHistory) {
  const Json history_all = long_history();
  for (const auto& [key, value] : history_all.items()) ASSERT_TRUE(history()->set(key, value).has_value());
  ASSERT_TRUE(history()->save().has_value());
  const std::set<std::string> keys = [&] {
    std::set<std::string> k;
    for (const auto& [key, value] : history_all.items()) k.insert(key);
    return k;
  }();

  std::mt19937_64 rng(7);
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      // Merge after merge, each changing the file, until killed.
      for (int i = 0;; ++i) {
        std::vector<SyncDay> batch;
        for (int d = 0; d < 40; ++d) {
          batch.push_back(sync_day(
              day_key(LocalDate{2016, 1 + d % 12, 1 + d / 12}),
              {sync_entry(100, "k" + std::to_string(round) + "-" + std::to_string(i) + "-" + std::to_string(d))}));
        }
        if (!sync_merge_remote_days(*stores_, kLastKey, batch)) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is under way
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));  // the random moment of the kill
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own with " << status;

    auto on_disk = parse_json(history_file_text());
    ASSERT_TRUE(on_disk.has_value()) << "round " << round << ": torn file";
    ASSERT_TRUE(on_disk->is_object());
    std::set<std::string> seen;
    for (const auto& [key, value] : on_disk->items()) seen.insert(key);
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), keys.begin(), keys.end())) << "round " << round;
    auto valid = validate_drink_history(on_disk->get_ref<const Json::object_t&>());
    EXPECT_TRUE(valid.has_value()) << valid.error();
    // The parent's store goes on from what the file now holds.
    ASSERT_TRUE(history()->reload().has_value());
  }
}

}  // namespace
}  // namespace zavo
