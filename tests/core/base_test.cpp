/*
 * Exercises the core's executors, poisonable mutex, UI-thread call, random identifiers, hashing,
 * base64 and UTF-8 checks. Pool tests use real threads: tasks change shared state under a mutex
 * and notify, and the test waits in wait_until, which gives up after 30 seconds so a lost task
 * fails instead of hanging the run. The virtual executor is driven by advancing its clock by hand,
 * so exact times can be compared. The UI-thread test drains a hand-made queue in place of an event
 * loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/base/crypto.hpp"
#include "core/base/executor.hpp"
#include "core/base/poisonable_mutex.hpp"
#include "core/base/random.hpp"
#include "core/base/utf8.hpp"
#include "core/ports/ui_thread.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// Waits (with a generous limit) until `pred` holds.
template <class Pred>
bool wait_until(std::mutex& m, std::condition_variable& cv, Pred pred) {
  // The predicate runs with m held, so it may read whatever the tasks write under the same mutex.
  std::unique_lock lock(m);
  return cv.wait_for(lock, 30s, pred);
}

TEST(Executor, PoolRunsTasksAndSurvivesThrowingOnes) {
  ThreadPoolExecutor pool(3);
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < 100; ++i) {
    pool.post([&, i] {
      // The multiples of ten from 0 to 90 throw before touching the counter, so 10 of 100 tasks
      // fail and 90 count. Ten throws also outnumber the three workers.
      if (i % 10 == 0) throw std::runtime_error("boom");
      std::lock_guard lock(m);
      ++done;
      cv.notify_all();
    });
  }
  EXPECT_TRUE(wait_until(m, cv, [&] { return done == 90; }));
}

TEST(Executor, PoolDelayedTasksRunInDueOrderAndCancelWorks) {
  // A single worker keeps tasks from overlapping, so the recorded order is the schedule's and not
  // a race between threads.
  ThreadPoolExecutor pool(1);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> order;
  auto record = [&](int v) {
    // v is copied because it is a parameter of record and is gone once record returns; the rest
    // outlives the closures' use here.
    return [&, v] {
      std::lock_guard lock(m);
      order.push_back(v);
      cv.notify_all();
    };
  };
  pool.post_after(60ms, record(3));
  auto cancelled = pool.post_after(20ms, record(99));
  pool.post_after(30ms, record(2));
  pool.post(record(1));
  cancelled.cancel();
  // Had the cancelled task run at 20 ms, three entries would already be there at 30 ms and the
  // order would read 1, 99, 2.
  EXPECT_TRUE(wait_until(m, cv, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Executor, VirtualExecutorRunsDelayedTasksAtTheirVirtualTimes) {
  VirtualClock clock;
  VirtualExecutor ex(clock);
  std::vector<std::pair<int, std::chrono::nanoseconds>> ran;
  // The clock is read when the task runs, not when it is posted.
  auto at = [&](int id) { return [&, id] { ran.emplace_back(id, clock.monotonic()); }; };
  ex.post_after(100ms, at(2));
  ex.post_after(50ms, [&] {
    ran.emplace_back(1, clock.monotonic());
    ex.post_after(100ms, at(3));  // due at 150 ms
  });
  auto handle = ex.post_after(120ms, at(99));
  handle.cancel();
  // Stops 1 ms short of the task due at 100 ms; the next step lands exactly on it, which shows
  // that a due time is inclusive.
  ex.advance(99ms);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair(1, std::chrono::nanoseconds(50ms)));
  ex.advance(1ms);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1], std::make_pair(2, std::chrono::nanoseconds(100ms)));
  // Only the task due at 150 ms is left; the cancelled one is not counted although its time has
  // not come.
  EXPECT_EQ(ex.pending_delayed(), 1u);
  // One step jumps far past 150 ms, yet the task must still see 150 ms on the clock.
  ex.advance(1s);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[2], std::make_pair(3, std::chrono::nanoseconds(150ms)));
  EXPECT_EQ(clock.monotonic(), std::chrono::nanoseconds(1100ms));
}

TEST(PoisonableMutex, ExceptionWhileHeldPoisonsForGood) {
  PoisonableMutex m;
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
  }
  EXPECT_FALSE(m.poisoned());
  EXPECT_THROW(
      {
        auto g = m.lock();
        throw std::runtime_error("failure while held");
      },
      std::runtime_error);
  EXPECT_TRUE(m.poisoned());
  // Locking does not throw or block here; callers must test the guard before relying on it.
  EXPECT_FALSE(m.lock()) << "a poisoned mutex hands out no guard";
  EXPECT_FALSE(m.lock()) << "and stays poisoned";
}

TEST(PoisonableMutex, GuardTakenDuringUnwindingDoesNotPoisonOnNormalRelease) {
  PoisonableMutex m;
  struct LocksInDestructor {
    PoisonableMutex& m;
    // This guard is taken and released while an exception raised earlier is unwinding. Asking
    // merely whether an exception is in flight at release would poison the mutex wrongly.
    ~LocksInDestructor() { auto g = m.lock(); }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

// An event loop reduced to a locked queue: post may come from another thread, and the closures run
// on whichever thread calls run_one.
class QueueUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(m_);
    q_.push_back(std::move(fn));
    cv_.notify_all();
  }
  bool is_ui_thread() const override { return std::this_thread::get_id() == owner_; }
  // Runs one posted closure, waiting for it.
  void run_one() {
    std::function<void()> fn;
    {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, 30s, [&] { return !q_.empty(); });
      if (q_.empty()) return;
      // The closure is moved out and run after the lock is released, so it can post again without
      // deadlocking on m_.
      fn = std::move(q_.front());
      q_.erase(q_.begin());
    }
    fn();
  }

 private:
  // Initialised during construction, so the thread that creates the object counts as the UI
  // thread.
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> q_;
};

TEST(UiThread, CallWaitsForTheEventLoopAndTimesOutWhenItIsGone) {
  QueueUiThread ui;
  EXPECT_EQ(ui.call([] { return 7; }, 10ms), 7) << "on the UI thread the call runs inline";
  // The outer optional tells whether the worker stored a result at all, the inner one whether the
  // call got its answer in time.
  std::optional<std::optional<int>> answer;
  std::thread worker([&] { answer = ui.call([] { return 42; }, 30s); });
  ui.run_one();
  worker.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 42);
  std::optional<std::optional<int>> timed_out;
  std::thread stuck([&] { timed_out = ui.call([] { return 1; }, 20ms); });
  stuck.join();  // nobody runs the loop
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(*timed_out);
}

TEST(Random, UuidV4HasVersionAndVariantAndDiffers) {
  // The third group starts with 4, the version; the fourth starts with 8, 9, a or b, whose top two
  // bits are 10, the variant.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Crypto, Sha256AndBase64KnownAnswers) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Lengths 0 to 5 cover each remainder modulo 3: no padding, two signs after one spare byte, one
  // sign after two.
  const std::pair<const char*, const char*> b64[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                     {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& [plain, enc] : b64) {
    EXPECT_EQ(base64_encode(plain), enc);
    EXPECT_EQ(base64_decode(enc), plain);
  }
  // These bytes split into the six-bit values 62, 63, 63, 62, the two places where the standard
  // and URL alphabets differ.
  const std::string bytes("\xfb\xff\xfe", 3);
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64url_encode(bytes), "-__-");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_decode("-__-"), bytes);
  // In order: short padding, too few digits, a foreign character, nonzero leftover bits in "h",
  // and the URL alphabet.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zh==", "-__-"}) EXPECT_FALSE(base64_decode(bad)) << bad;
  for (const char* bad : {"Zg==", "+//+", "Z"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Utf8, ValidityHoldsWhereverTheFaultySequenceSits) {
  // Runs of ASCII are checked eight bytes at a time: a fault must show at every offset, before,
  // inside and after such a run, and a valid sequence must pass wherever it starts.
  const std::string run(19, 'a');
  const std::vector<std::pair<std::string, bool>> pieces = {
      {"\xC3\xA9", true},          // é
      {"\xE6\xB0\xB4", true},      // 水
      {"\xF0\x9F\x92\xA7", true},  // 💧
      {"\xFF", false},
      {"\xC3", false},          // cut short
      {"\xC0\xAF", false},      // overlong
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xE6\x28\xB4", false},  // a broken continuation
  };
  for (const auto& [piece, valid] : pieces) {
    // 19 letters make two blocks of eight and three over, so the piece starts at each offset
    // within and across blocks.
    for (std::size_t at = 0; at <= run.size(); ++at) {
      const std::string text = run.substr(0, at) + piece + run.substr(at);
      EXPECT_EQ(is_valid_utf8(text), valid) << "piece at " << at;
      // With nothing after it, a cut sequence must be caught by the end of the text rather than by
      // a wrong next byte.
      EXPECT_EQ(is_valid_utf8(run.substr(0, at) + piece), valid) << "piece at the end after " << at;
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(run));
}

}  // namespace
}  // namespace zavo
