/*
 * Tests the JSON key-value store: its names and paths, file format, change events, deferred saves,
 * recovery from unusable files, and ordering between threads. Most tests use the StoreTest
 * fixture, whose StoreRegistry hands out one shared Store per name and works on a temporary
 * folder, a virtual clock and a virtual executor. A set or remove changes memory, announces the
 * change and, unless the store is manual, arms a save that runs only when the test advances the
 * executor. Failures are made with real file system obstacles or with a hook just before the
 * rename. The locking tests start real threads and use short waits to show that one side is held
 * up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/base/paths.hpp"
#include "core/store/set_and_save.hpp"
#include "core/store/store.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-14 08:15:58 UTC
SystemTime test_start() {
  using namespace std::chrono;
  // The names of files kept aside are stamped with this time, which is why later tests expect
  // 20261214T081558Z.
  return SystemTime{sys_days{year{2026} / 12 / 14} + 8h + 15min + 58s};
}

// Keeps every broadcast in order of arrival, for tests to compare with the exact changes they
// made.
class RecordingSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
  };
  void emit_all(std::string_view event, const Json& payload) override {
    // The hook runs before the mutex is taken, so it may read the store or cause another event
    // without locking itself out.
    if (on_emit) on_emit(payload);
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  // Stores announce changes only by broadcast, so an event aimed at one receiver fails the test.
  bool emit_to(std::string_view, std::string_view, const Json&) override {
    ADD_FAILURE() << "emit_to used";
    return false;
  }
  // Returns a copy made under the lock, which stays valid while more events arrive.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::function<void(const Json&)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Reads raw bytes without any newline conversion. A missing file also gives an empty string, so
// tests that care must check for existence separately.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, making its folders first. The stream is a temporary that closes at the
// end of the statement, so the bytes are readable on return.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own temporary folder; the data folder inside it does not exist at first.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zavo-store-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in the string itself, so pattern holds
    // the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    registry_ = std::make_unique<StoreRegistry>(data_, executor_, clock_, &sink_);
  }
  void TearDown() override {
    // Destroying the registry writes any save still pending, so this has to come before the folder
    // is removed.
    registry_.reset();
    fs::remove_all(root_);
  }

  std::shared_ptr<Store> open(std::string_view name, const StoreOptions& options = {}) {
    auto store = registry_->open(name, options);
    // The error text is only evaluated when the check fails, so error() is not touched on a store
    // that opened.
    EXPECT_TRUE(store.has_value()) << store.error();
    return store.has_value() ? *store : nullptr;
  }

  fs::path root_;
  fs::path data_;
  VirtualClock clock_{test_start()};
  VirtualExecutor executor_{clock_};
  RecordingSink sink_;
  // Declared last and so destroyed first, while the clock, executor and sink it was given still
  // exist.
  std::unique_ptr<StoreRegistry> registry_;
};

TEST(StoreNames, OnlyBareFileNamesResolveInsideTheDataFolder) {
  struct Case {
    std::string name;
    std::string error_part;  // empty: accepted
  };
  // "..hidden.json" passes because only the exact names "." and ".." are refused, not names that
  // begin with dots. The name with a NUL needs its length of 3, since the string would otherwise
  // end after "a". A backslash is refused just like a slash.
  const std::vector<Case> cases = {
      {"config_store.json", ""},         {"..hidden.json", ""},
      {"", "the name is empty"},         {std::string("a\0b", 3), "NUL"},
      {"a/b.json", "bare file name"},    {"../drink_history_store.json", "bare file name"},
      {"/etc/passwd", "bare file name"}, {"..\\x.json", "bare file name"},
      {".", "not file names"},           {"..", "not file names"},
  };
  for (const auto& c : cases) {
    auto path = resolve_store_path("/data", c.name);
    if (c.error_part.empty()) {
      ASSERT_TRUE(path.has_value()) << c.name << ": " << path.error();
      EXPECT_EQ(*path, fs::path("/data") / c.name);
    } else {
      ASSERT_FALSE(path.has_value()) << c.name;
      EXPECT_NE(path.error().find("invalid store name"), std::string::npos) << path.error();
      EXPECT_NE(path.error().find(c.error_part), std::string::npos) << path.error();
    }
  }
}

TEST(StorePaths, FollowXdgVariablesAndFallBackWhenNotAbsolute) {
  struct Saved {
    const char* name;
    // No value means the variable was unset, which must be told apart from empty when it is put
    // back.
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
    const char* v = std::getenv(name);
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  ::setenv("HOME", "/home/ann", 1);
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  ::setenv("XDG_STATE_HOME", "/x/state", 1);
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(app_data_dir(), fs::path("/x/data/com.zavo.app"));
  EXPECT_EQ(app_log_dir(), fs::path("/x/state/com.zavo.app/logs"));
  EXPECT_EQ(xdg_config_home(), fs::path("/x/config"));

  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("XDG_STATE_HOME", "", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  // A relative path, an empty value and an unset variable all lead to the same fallback under
  // HOME.
  EXPECT_EQ(app_data_dir(), fs::path("/home/ann/.local/share/com.zavo.app"));
  EXPECT_EQ(app_log_dir(), fs::path("/home/ann/.local/state/com.zavo.app/logs"));
  EXPECT_EQ(xdg_config_home(), fs::path("/home/ann/.config"));

  // The checks above are EXPECT and not ASSERT, so a failure among them still reaches this
  // restoring loop.
  for (const auto& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
}

TEST_F(StoreTest, RefusedNameOpensNothingAndTouchesNoFile) {
  // Calls the registry directly, as the fixture's open() would count the refusal as a test
  // failure.
  auto store = registry_->open("../escape.json");
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().find("bare file name"), std::string::npos);
  // Neither escape.json beside the data folder nor the data folder itself may appear.
  EXPECT_EQ(names_in(root_), std::vector<std::string>{});
}

TEST_F(StoreTest, OperationsAndThePrettyFileFormat) {
  // Without automatic saving the file changes only at the explicit save() calls below.
  auto store = open("config_store.json", StoreOptions::manual());
  EXPECT_TRUE(store->empty());
  EXPECT_FALSE(fs::exists(data_)) << "open must not create the data folder";

  ASSERT_TRUE(store->set("b", Json{{"x", 1}, {"y", "é"}}).has_value());
  ASSERT_TRUE(store->set("a", Json::array({1, -2, 2.5})).has_value());
  ASSERT_TRUE(store->set("c", true).has_value());
  EXPECT_TRUE(store->has("a"));
  EXPECT_FALSE(store->has("z"));
  EXPECT_EQ(store->get("b"), (Json{{"x", 1}, {"y", "é"}}));
  EXPECT_EQ(store->get("z"), std::nullopt);
  // Keys come back sorted, not in the order b, a, c in which they were set.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store->length(), 3u);
  // The result tells whether the key was there, so the second removal answers false.
  EXPECT_TRUE(store->remove("c"));
  EXPECT_FALSE(store->remove("c"));
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "a");
  EXPECT_EQ(entries[1].second, (Json{{"x", 1}, {"y", "é"}}));

  ASSERT_TRUE(store->save().has_value());
  // The file form is fixed to the byte: two spaces of indent, sorted keys, é written as itself and
  // one newline at the end.
  EXPECT_EQ(slurp(data_ / "config_store.json"),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"x\": 1,\n"
            "    \"y\": \"é\"\n"
            "  }\n"
            "}\n");

  store->clear();
  EXPECT_TRUE(store->empty());
  ASSERT_TRUE(store->set("k", 1).has_value());
  store->reset();
  EXPECT_EQ(store->length(), 0u);
  ASSERT_TRUE(store->save().has_value());
  EXPECT_EQ(slurp(data_ / "config_store.json"), "{}\n");
  // Whatever the save writes before its rename must not stay behind in the folder.
  EXPECT_EQ(names_in(data_), std::vector<std::string>{"config_store.json"});
}

TEST_F(StoreTest, SavedTextStaysThePrettyFormThroughEveryKindOfChange) {
  // Saves reuse the text of unchanged keys; the file must still be exactly the pretty form.
  auto store = open("drink_history_store.json", StoreOptions::manual());
  const fs::path file = data_ / "drink_history_store.json";
  // Compares the file with a print made from scratch, so a piece of text reused wrongly shows as a
  // difference at the named step.
  auto expect_file_matches = [&](const char* step) {
    ASSERT_TRUE(store->save().has_value()) << step;
    EXPECT_EQ(slurp(file), to_pretty_json(store->snapshot()) + "\n") << step;
  };
  ASSERT_TRUE(store->set("20261214", Json{{"entries", Json::array()}, {"goal", 1500}, {"total", 0}}).has_value());
  // The key holds a quote, a backslash, a newline and a control character, so the kept text must
  // carry the escapes of keys as well as of values.
  ASSERT_TRUE(store->set("a\"b\\c\n\x01", Json{{"nested", {{"deep", Json::object()}}}}).has_value());
  ASSERT_TRUE(store->set("ü", Json::array({Json::array(), "x\ny", 1.5, -3, nullptr})).has_value());
  expect_file_matches("first");
  ASSERT_TRUE(store->set("20261214", Json{{"entries", {{{"amount", 250}}}}, {"total", 250}}).has_value());
  // "0" sorts before all other keys, so the entry that follows the opening brace changes.
  ASSERT_TRUE(store->set("0", "first key now").has_value());
  expect_file_matches("after changes");
  // "ü" sorts last by its bytes. Removing it leaves another entry at the end, which then must have
  // no comma after it.
  ASSERT_TRUE(store->remove("ü"));
  expect_file_matches("after a delete");
  // This file is neither indented nor sorted, so its own text cannot be taken over for the next
  // save.
  put(file, R"({"x": [1, {"y": "z"}], "w": {}})");
  ASSERT_TRUE(store->reload().has_value());
  expect_file_matches("after a reload");
  ASSERT_TRUE(store->set("x", 2).has_value());
  expect_file_matches("after a change of a reloaded key");
  store->clear();
  expect_file_matches("after clear");
  EXPECT_EQ(slurp(file), "{}\n");
}

TEST_F(StoreTest, SetRefusesValuesThatCouldNeverBeSaved) {
  auto store = open("config_store.json", StoreOptions::manual());
  const double inf = std::numeric_limits<double>::infinity();
  // JSON has no form for NaN or infinity, at whatever depth they sit. The byte 0xff never occurs
  // in UTF-8, and 0xc3 starts a pair whose second byte is missing here. Names inside an object are
  // checked like strings.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json(std::nan("")), "not finite"},
      {Json{{"deep", Json::array({1, inf})}}, "not finite"},
      {Json("\xff\xfe"), "not UTF-8"},
      {Json{{"\xc3", 1}}, "not UTF-8"},
  };
  for (const auto& [value, part] : bad) {
    auto result = store->set("k", value);
    ASSERT_FALSE(result.has_value()) << part;
    EXPECT_NE(result.error().find(part), std::string::npos) << result.error();
  }
  // The key itself passes through the same check. After all these refusals the store is still
  // empty and has announced nothing.
  EXPECT_FALSE(store->set("\xc3", 1).has_value());
  EXPECT_TRUE(store->empty());
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(StoreTest, EverySetAndDeleteAnnouncesTheExactChange) {
  auto store = open("config_store.json", StoreOptions::manual());
  const std::string path = (data_ / "config_store.json").string();

  std::vector<StoreChange> seen;
  // For a removed key get() finds nothing, which value_or turns into the null that the change
  // carries.
  const auto id = registry_->add_listener([&](const StoreChange& change) {
    // A listener may read the store it hears from: no lock is held while it runs.
    EXPECT_EQ(store->get(change.key).value_or(Json(nullptr)), change.value);
    EXPECT_LE(store->length(), 2u);
    seen.push_back(change);
  });
  // The change is in place before it is announced: a null value arrives when the key is already
  // gone, any other value when it can already be read.
  sink_.on_emit = [&](const Json& payload) {
    EXPECT_EQ(store->has(payload.at("key").get<std::string>()), !payload.at("value").is_null());
  };

  ASSERT_TRUE(store->set("language", "en-US").has_value());
  ASSERT_TRUE(store->set("alert", Json{{"gap", "20"}}).has_value());
  ASSERT_TRUE(store->remove("language"));
  EXPECT_FALSE(store->remove("language"));  // nothing there: no event
  // Only three of the five calls are announced: the two sets and the removal that found its key.
  store->clear();                           // no events

  const auto events = sink_.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event.name, "store://change");
  EXPECT_EQ(events[0].payload, (Json{{"path", path}, {"key", "language"}, {"value", "en-US"}}));
  EXPECT_EQ(events[1].payload, (Json{{"path", path}, {"key", "alert"}, {"value", {{"gap", "20"}}}}));
  // A removal has no event name of its own; it is told by a null value under the same name.
  EXPECT_EQ(events[2].payload, (Json{{"path", path}, {"key", "language"}, {"value", nullptr}}));
  EXPECT_TRUE(events[2].payload.at("value").is_null());

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].path, path);
  EXPECT_EQ(seen[2].key, "language");
  EXPECT_TRUE(seen[2].value.is_null());

  registry_->remove_listener(id);
  ASSERT_TRUE(store->set("x", 1).has_value());
  // The removed listener still stands at three changes while the sink, which is separate from
  // listeners, has received a fourth.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(sink_.events().size(), 4u);
}

TEST_F(StoreTest, ListenerMayWriteTheStoreItHearsFrom) {
  auto store = open("config_store.json", StoreOptions::manual());
  // The inner set calls this listener again with the key "echo", which is not "trigger", so the
  // chain ends after one step.
  registry_->add_listener([&](const StoreChange& change) {
    if (change.key == "trigger") {
      EXPECT_TRUE(store->set("echo", change.value).has_value());
    }
  });
  ASSERT_TRUE(store->set("trigger", 7).has_value());
  EXPECT_EQ(store->get("echo"), Json(7));
}

TEST_F(StoreTest, AutoSaveRunsOneHundredMillisecondsAfterTheLastChange) {
  auto store = open("drink.json");
  const fs::path file = data_ / "drink.json";
  // An absent file reads as null, so it cannot be mistaken for a store that was saved empty.
  auto on_disk = [&] { return fs::exists(file) ? parse_json(slurp(file)).value() : Json(nullptr); };

  // Changes come at 0, 60 and 120 ms, each pushing the save back. At 219 ms there is still no
  // file, and at 220 ms the only save writes just "b", because "a" is gone by then.
  ASSERT_TRUE(store->set("a", 1).has_value());
  executor_.advance(60ms);
  ASSERT_TRUE(store->set("b", 2).has_value());  // re-arms: due at 160 ms now
  executor_.advance(60ms);
  ASSERT_TRUE(store->remove("a"));  // re-arms: due at 220 ms
  executor_.advance(99ms);
  EXPECT_FALSE(fs::exists(file)) << "saved before 100 ms had passed since the last change";
  executor_.advance(1ms);
  EXPECT_EQ(on_disk(), (Json{{"b", 2}}));

  ASSERT_TRUE(store->set("c", 3).has_value());
  executor_.advance(99ms);
  // The earlier content stays in the file until the new delay has fully passed.
  EXPECT_EQ(on_disk(), (Json{{"b", 2}}));
  executor_.advance(1ms);
  EXPECT_EQ(on_disk(), (Json{{"b", 2}, {"c", 3}}));
  // A save that succeeded leaves no timer behind.
  EXPECT_EQ(executor_.pending_delayed(), 0u);

  store->clear();  // clear is a change too
  executor_.advance(100ms);
  EXPECT_EQ(on_disk(), Json::object());
}

TEST_F(StoreTest, ManualStoreNeverSavesByItself) {
  auto store = open("config_store.json", StoreOptions::manual());
  ASSERT_TRUE(store->set("a", 1).has_value());
  ASSERT_TRUE(store->remove("a"));
  ASSERT_TRUE(store->set("b", 1).has_value());
  // A manual store does not even queue a timer, so advancing the clock has nothing to run.
  EXPECT_EQ(executor_.pending_delayed(), 0u);
  executor_.advance(10s);
  EXPECT_FALSE(fs::exists(data_));
  // Destroying the registry does not save a manual store either, unlike the store in the next
  // test.
  registry_.reset();
  EXPECT_FALSE(fs::exists(data_));
}

TEST_F(StoreTest, ShutdownWritesAPendingDeferredSave) {
  auto store = open("config_store.json");
  ASSERT_TRUE(store->set("a", 1).has_value());
  // Half of the 100 ms delay, so the timer has not fired when the registry goes away.
  executor_.advance(50ms);
  // The pending change is written here although the test still holds the store, so saving at
  // shutdown does not wait for the last owner to let go.
  registry_.reset();
  EXPECT_EQ(parse_json(slurp(data_ / "config_store.json")).value(), (Json{{"a", 1}}));
  EXPECT_EQ(executor_.pending_delayed(), 0u);
}

// While a folder holds the file's name, every save fails at its rename, as on a full disk.
TEST_F(StoreTest, AFailedAutomaticSaveStaysPendingAndIsRetriedUntilItLands) {
  auto store = open("config_store.json");
  const fs::path file = data_ / "config_store.json";
  // A plain file cannot be renamed over a folder, so this blocks the save at its very last step.
  fs::create_directories(file);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store->set("a", 1).has_value());
  executor_.advance(100ms);  // the deferred save fails
  EXPECT_TRUE(store->has_unsaved_changes());
  // The first retry comes one second after the failure and still meets the folder.
  executor_.advance(1s);  // so does the first retry
  EXPECT_TRUE(store->has_unsaved_changes());
  // With the way free again, only the wait of two seconds stands between the change and the file:
  // nothing after 1999 ms, saved one millisecond later.
  fs::remove(file);
  executor_.advance(1999ms);  // the next retry waits twice as long
  EXPECT_FALSE(fs::exists(file));
  executor_.advance(1ms);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(parse_json(slurp(file)).value(), (Json{{"a", 1}}));
  EXPECT_FALSE(store->has_unsaved_changes());
  EXPECT_EQ(executor_.pending_delayed(), 0u);
  // An automatic save has no caller to answer to, so the log is where its failure can be seen.
  EXPECT_NE(log.find("automatic save failed"), std::string::npos) << log;
}

TEST_F(StoreTest, AFailedSaveIsAnErrorAndLandsWithTheNextChangeOrAtShutdown) {
  auto store = open("config_store.json");
  const fs::path file = data_ / "config_store.json";
  auto on_disk = [&] { return parse_json(slurp(file)).value(); };
  ::testing::internal::CaptureStderr();

  // An explicit save answers the failure; the change waits in memory.
  fs::create_directories(file);
  ASSERT_TRUE(store->set("a", 1).has_value());
  // The clock has not moved since the set, so this is the first attempt and its error goes
  // straight to the caller.
  auto saved = store->save();
  ASSERT_FALSE(saved.has_value());
  // The system's own reason for the refused rename is part of the message.
  EXPECT_NE(saved.error().find("Is a directory"), std::string::npos) << saved.error();
  fs::remove(file);
  // A save writes the whole object and not single changes, so "a" is carried along with "b".
  ASSERT_TRUE(store->set("b", 2).has_value());  // the next change writes both
  executor_.advance(100ms);
  EXPECT_EQ(on_disk(), (Json{{"a", 1}, {"b", 2}}));

  // Failing until the end of the run: the shutdown writes it.
  fs::remove(file);
  fs::create_directories(file);
  ASSERT_TRUE(store->set("c", 3).has_value());
  // The deferred save fails here and its first retry a second later, which leaves the change
  // waiting for a longer delay that this test never lets pass.
  executor_.advance(100ms);
  executor_.advance(1s);
  EXPECT_TRUE(store->has_unsaved_changes());
  fs::remove(file);
  // Shutdown does not wait for the next retry; it writes the pending change at once, now that the
  // path is free.
  registry_.reset();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(on_disk(), (Json{{"a", 1}, {"b", 2}, {"c", 3}}));

  // A store without automatic saving keeps its failed change for the next explicit save only.
  VirtualClock clock(test_start());
  VirtualExecutor executor(clock);
  // The fixture's registry is gone, so this part works on the same folder with its own. Having its
  // own executor makes the pending count below belong to this store alone.
  StoreRegistry manual(data_, executor, clock);
  auto page_store = *manual.open("sync_store.json", StoreOptions::manual());
  fs::create_directories(data_ / "sync_store.json");
  ASSERT_TRUE(page_store->set("room", "r1").has_value());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(page_store->save().has_value());
  ::testing::internal::GetCapturedStderr();
  // The failed save has armed no retry, so only the explicit save() below can write the change.
  EXPECT_EQ(executor.pending_delayed(), 0u);
  fs::remove(data_ / "sync_store.json");
  ASSERT_TRUE(page_store->save().has_value());
  EXPECT_EQ(parse_json(slurp(data_ / "sync_store.json")).value(), (Json{{"room", "r1"}}));
}

TEST_F(StoreTest, ReloadWaitsForAWriterThatHoldsTheUpdateLock) {
  auto store = open("config_store.json", StoreOptions::manual());
  ASSERT_TRUE(store->set("v", 1).has_value());
  ASSERT_TRUE(store->save().has_value());

  std::promise<void> reloaded;
  auto reload_done = reloaded.get_future();
  // Declared outside the block so that it can be joined after the update lock is released; joining
  // inside would wait for a reload that is itself waiting.
  std::thread reloader;
  {
    // The thread that holds this lock can still set and save, while a reload from another thread
    // must wait.
    const auto updating = store->lock_updates();
    ASSERT_TRUE(store->set("v", 2).has_value());
    reloader = std::thread([&] {
      EXPECT_TRUE(store->reload().has_value());
      reloaded.set_value();
    });
    // Not waiting here would be a fault; how long only decides whether a fault shows.
    EXPECT_EQ(reload_done.wait_for(100ms), std::future_status::timeout) << "the reload ran inside a writer's update";
    // Saved before the lock goes, so the reload finds 2 in the file. A reload let in earlier would
    // have read 1 and dropped the new value from memory.
    ASSERT_TRUE(store->save().has_value());
  }
  reloader.join();
  EXPECT_EQ(store->get("v"), Json(2));
}

TEST_F(StoreTest, SpecialFilesInPlaceOfAStoreAreMovedAsideWithoutBlocking) {
  put(root_ / "outside.json", R"({"from": "outside"})");
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  // Reading a fifo waits for a writer and /dev/zero has no end, so both would hang an open that
  // simply read the file. The folder has content, so it cannot be dropped as an empty one. The
  // last file is a single byte over the limit.
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
      {"link out of the folder", [&](const fs::path& file) { fs::create_symlink(root_ / "outside.json", file); }},
      {"folder", [](const fs::path& file) { fs::create_directories(file / "inner"); }},
      {"too large",
       [](const fs::path& file) {
         put(file, "{}");
         fs::resize_file(file, kMaxStoreFileBytes + 1);  // sparse: nothing of it is read
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data_);
    fs::create_directories(data_);
    // A registry reads each file only once, so every case needs a fresh one. The old one holds a
    // manual store and writes nothing when it goes.
    registry_ = std::make_unique<StoreRegistry>(data_, executor_, clock_, &sink_);
    const fs::path file = data_ / "config_store.json";
    const fs::path kept = data_ / "config_store.json.corrupt-20261214T081558Z";
    c.make(file);

    ::testing::internal::CaptureStderr();
    auto store = open("config_store.json", StoreOptions::manual());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->empty());
    // symlink_status looks at the link itself. A plain exists() would follow it to /dev/zero and
    // not tell whether the link was moved.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept)));
    EXPECT_NE(log.find(kept.string()), std::string::npos) << log;
    ASSERT_TRUE(store->set("a", 1).has_value());
    ASSERT_TRUE(store->save().has_value());
    // The save creates a regular file of its own under the name instead of writing through a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  }
  // The link was moved, not its target, so the outside file keeps its content.
  EXPECT_EQ(slurp(root_ / "outside.json"), R"({"from": "outside"})");

  // A link to a file inside the data folder is followed.
  fs::remove_all(data_);
  put(data_ / "keep" / "config.json", R"({"language": "de-DE"})");
  // The relative target counts from the folder that holds the link, so it leads to
  // data/keep/config.json.
  fs::create_symlink("keep/config.json", data_ / "config_store.json");
  registry_ = std::make_unique<StoreRegistry>(data_, executor_, clock_, &sink_);
  EXPECT_EQ(open("config_store.json", StoreOptions::manual())->get("language"), Json("de-DE"));
}

TEST_F(StoreTest, SecondOpenerGetsTheSameInstanceWithTheFirstOpenersOptions) {
  put(data_ / "config_store.json", R"({"language": "de-DE"})");
  auto first = open("config_store.json", StoreOptions::manual());
  // Read once: later changes on disk are not seen by later openers.
  put(data_ / "config_store.json", R"({"language": "fr-FR"})");
  // The 250 ms asked for here have no effect; the store stays manual as its first opener wanted,
  // and the later set queues no save.
  auto second = open("config_store.json", StoreOptions{250ms});
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(registry_->find("config_store.json").get(), first.get());
  // find() only looks among stores already open and does not open one.
  EXPECT_EQ(registry_->find("other.json"), nullptr);
  EXPECT_FALSE(second->options().auto_save.has_value());
  EXPECT_EQ(second->get("language"), Json("de-DE"));

  ASSERT_TRUE(second->set("language", "ja-JP").has_value());
  // There is one instance behind both pointers, so a value set through one is read through the
  // other at once.
  EXPECT_EQ(first->get("language"), Json("ja-JP"));
  EXPECT_EQ(executor_.pending_delayed(), 0u);

  auto other = open("drink_history_store.json", StoreOptions::manual());
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(other->path(), data_ / "drink_history_store.json");
}

TEST_F(StoreTest, UnusableFileIsMovedAsideByteForByteAndTheStoreStartsEmpty) {
  // The first text has a comma too many. The array and the string are valid JSON but not objects.
  // 1e400 is beyond the range of a double, and 200 nested lists are deeper than the parser
  // accepts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"malformed", "{\"alert\": {\"gap\": \"20\",}"},
      {"array", "[1, 2, 3]\n"},
      {"string", "\"text\""},
      {"empty", ""},
      {"non-finite", "{\"a\": 1e400}"},
      {"too deep", "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}"},
      {"not UTF-8", "{\"a\": \"\xff\"}"},
  };
  for (const auto& [label, content] : cases) {
    SCOPED_TRACE(label);
    fs::remove_all(data_);
    registry_ = std::make_unique<StoreRegistry>(data_, executor_, clock_, &sink_);
    const fs::path file = data_ / "drink_history_store.json";
    const fs::path kept = data_ / "drink_history_store.json.corrupt-20261214T081558Z";
    // The file has to be written before the open below, which is the only time this store reads
    // it.
    put(file, content);

    ::testing::internal::CaptureStderr();
    auto store = open("drink_history_store.json", StoreOptions::manual());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->empty());
    EXPECT_FALSE(fs::exists(file));
    // Compared byte by byte, so the content can still be recovered by hand.
    EXPECT_EQ(slurp(kept), content);
    EXPECT_NE(log.find(kept.string()), std::string::npos) << log;

    // A later save writes a new file and leaves the kept one alone.
    ASSERT_TRUE(store->set("20261214", Json{{"total", 250}}).has_value());
    ASSERT_TRUE(store->save().has_value());
    EXPECT_EQ(slurp(kept), content);
    // Exactly these two names. This also proves that the copy exists in the "empty" case, where
    // slurp() would return the same for a missing file.
    EXPECT_EQ(names_in(data_), (std::vector<std::string>{"drink_history_store.json", kept.filename().string()}));
  }
}

TEST_F(StoreTest, ReloadReadsTheFileAndNeverOverwritesAnEarlierCorruptCopy) {
  const fs::path file = data_ / "sync_store.json";
  put(file, R"({"a": 1})");
  // Opened with automatic saving, so the set below arms a save that the reload must call off.
  auto store = open("sync_store.json");
  ASSERT_TRUE(store->set("b", 2).has_value());

  put(file, R"({"x": {"y": [true]}})");
  ASSERT_TRUE(store->reload().has_value());
  // The reload replaces memory as a whole: "a" and the unsaved "b" are both gone. The braces
  // around true make a list of one.
  EXPECT_EQ(store->snapshot(), (Json{{"x", {{"y", {true}}}}}));
  // The change before the reload is gone, so its deferred save writes nothing over the file.
  executor_.advance(1s);  // the copies below are stamped 08:15:59
  EXPECT_EQ(slurp(file), R"({"x": {"y": [true]}})");

  put(file, "broken one");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(store->reload().has_value());
  // Second unusable file within the same second, so its stamp equals that of the first and the
  // copy gets "-2" added.
  put(file, "broken two");
  ASSERT_TRUE(store->reload().has_value());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store->empty()) << log;
  EXPECT_EQ(slurp(data_ / "sync_store.json.corrupt-20261214T081559Z"), "broken one");
  EXPECT_EQ(slurp(data_ / "sync_store.json.corrupt-20261214T081559Z-2"), "broken two");

  ASSERT_TRUE(store->set("c", 3).has_value());
  fs::remove(file);
  // An absent file is no error. The unsaved "c" is dropped as well, since the file is what counts
  // in a reload.
  ASSERT_TRUE(store->reload().has_value());  // absent file: empty, no copy
  EXPECT_TRUE(store->empty());
  // Only the two copies are left: no store file and no third copy.
  EXPECT_EQ(names_in(data_).size(), 2u);
}

TEST_F(StoreTest, OpenFailsAndLeavesTheFileWhenItCannotBeMovedAside) {
  // The name fits, but the name of the copy would be longer than a file name may be.
  const std::string name = std::string(240, 'n') + ".json";
  const fs::path file = data_ / name;
  put(file, "not json");
  ::testing::internal::CaptureStderr();
  auto store = registry_->open(name, StoreOptions::manual());
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(store.has_value());
  EXPECT_NE(store.error().find("could not be moved aside"), std::string::npos) << store.error();
  EXPECT_NE(store.error().find("File name too long"), std::string::npos) << store.error();
  EXPECT_EQ(slurp(file), "not json");
  // A failed open leaves nothing registered, so a half-opened store can neither be found nor
  // overwrite the file.
  EXPECT_EQ(registry_->find(name), nullptr);
  EXPECT_EQ(names_in(data_), std::vector<std::string>{name});
}

TEST_F(StoreTest, KilledDuringSaveLeavesTheOldFileIntact) {
  auto store = open("drink_history_store.json", StoreOptions::manual());
  ASSERT_TRUE(store->set("20261213", Json{{"total", 1500}, {"goal", 1500}}).has_value());
  ASSERT_TRUE(store->save().has_value());
  // Taken before the second day is set, since the file must still equal this after the child has
  // died.
  const std::string before = slurp(data_ / "drink_history_store.json");
  ASSERT_TRUE(store->set("20261214", Json{{"total", 250}, {"goal", 1500}}).has_value());

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child works on its own copy of the memory, so the hook it sets does not reach the parent.
  // It must leave through _exit in every case, or it would go on running the tests a second time.
  if (child == 0) {
    AtomicWriteHooks hooks;
    // Ends the process with the new content written but not yet renamed. _exit runs no
    // destructors, so nothing is tidied up, much as when a process is killed.
    hooks.before_rename = [](const fs::path&) { ::_exit(42); };
    registry_->set_write_hooks(hooks);
    (void)store->save();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code only means something if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // 42 comes from the hook alone. A 1 would mean that save() returned without reaching the rename,
  // so the test would have shown nothing.
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the child did not reach the rename";

  EXPECT_EQ(slurp(data_ / "drink_history_store.json"), before);
  VirtualClock clock(test_start());
  VirtualExecutor executor(clock);
  // The store opened above still has the second day in memory, so only a new registry shows what
  // the file holds.
  StoreRegistry fresh(data_, executor, clock);
  auto reopened = fresh.open("drink_history_store.json", StoreOptions::manual());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  EXPECT_EQ((*reopened)->snapshot(), (Json{{"20261213", {{"goal", 1500}, {"total", 1500}}}}));
}

TEST_F(StoreTest, ALaterSaveIsNeverOverwrittenByAnOlderOne) {
  auto store = open("config_store.json", StoreOptions::manual());
  ASSERT_TRUE(store->set("v", 1).has_value());

  // The first save stops just before its rename; meanwhile a second thread changes the store
  // and saves. The second save must wait for the first instead of landing before it.
  std::thread second;
  std::promise<void> second_done;
  auto second_finished = second_done.get_future();
  std::atomic<int> calls{0};
  AtomicWriteHooks hooks;
  hooks.before_rename = [&](const fs::path&) {
    // Only the first rename starts the second thread; the rename of that thread's own save passes
    // straight through.
    if (calls.fetch_add(1) != 0) return;
    second = std::thread([&] {
      EXPECT_TRUE(store->set("v", 2).has_value());
      EXPECT_TRUE(store->save().has_value());
      second_done.set_value();
    });
    // Not waiting here would be a fault; how long only decides whether a fault shows.
    EXPECT_EQ(second_finished.wait_for(100ms), std::future_status::timeout)
        << "the second save finished while the first was still writing";
  };
  registry_->set_write_hooks(hooks);
  // Runs the hook on this thread and returns only after its own rename, so the second save can get
  // its turn.
  ASSERT_TRUE(store->save().has_value());
  second.join();
  // Both saves got as far as a rename, so the 2 in the file comes from the later save and not from
  // the first having been skipped.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(parse_json(slurp(data_ / "config_store.json")).value(), (Json{{"v", 2}}));
}

// Runs each pair through the check that set_with_file requires. value() throws on a refusal, so
// this is only for values that are meant to pass.
std::vector<Store::CheckedValue> checked(std::vector<std::pair<std::string, Json>> values) {
  std::vector<Store::CheckedValue> out;
  for (auto& [key, value] : values) out.push_back(Store::check_value(key, std::move(value)).value());
  return out;
}

// What a reader that keeps a copy catches up from: every key set or removed after a change count
// (by set, remove or a writer's values), each once, in byte order; after a clear nothing can be
// told of earlier counts.
TEST_F(StoreTest, TheKeysChangedSinceACountAreThoseSetOrRemovedAfterIt) {
  auto store = open("drink.json");
  // Answers the list of keys, or nullopt when the store cannot tell what changed since that count.
  auto since = [&](std::uint64_t count) {
    return store->visit_changes_since(count, [](const Json&, std::uint64_t, const auto& keys) { return keys; });
  };
  using Keys = std::optional<std::vector<std::string>>;
  for (const char* key : {"a", "b", "c", "e"}) ASSERT_TRUE(store->set(key, 1).has_value());
  // The count after four sets, the point from which a reader's copy would be current.
  const std::uint64_t first = store->generation();
  ASSERT_TRUE(store->set("b", 2).has_value());
  ASSERT_TRUE(store->remove("a"));
  ASSERT_TRUE(store->set("d", 3).has_value());
  ASSERT_TRUE(store->set("b", 4).has_value());
  // "b" changed twice and is listed once, the removed "a" is listed too, and "c" and "e" are not
  // because they were set earlier.
  EXPECT_EQ(since(first), (Keys{{"a", "b", "d"}}));
  EXPECT_EQ(since(0), (Keys{{"a", "b", "c", "d", "e"}}));
  // Nothing changed since the current count, which gives an empty list. That differs from nullopt,
  // where a reader would have to start over.
  EXPECT_EQ(since(store->generation()), Keys{std::vector<std::string>{}});
  // A count the store has not reached yet cannot be answered.
  EXPECT_EQ(since(store->generation() + 1), std::nullopt);
  const std::uint64_t second = store->generation();
  {
    auto saves = store->lock_saves();
    // The callback writes no file and only reports success, because just the counting matters
    // here. The keys are passed as "e", "c" and come back sorted.
    ASSERT_TRUE(store->set_with_file(saves, store->generation(), checked({{"e", 5}, {"c", 6}}),
                                     [] { return std::expected<void, std::string>(); }));
  }
  EXPECT_EQ(since(second), (Keys{{"c", "e"}}));
  EXPECT_EQ(since(first), (Keys{{"a", "b", "c", "d", "e"}}));
  store->clear();
  // A clear keeps no record of the keys it dropped, so a reader with an older count must read
  // everything again.
  EXPECT_EQ(since(second), std::nullopt);
}

// A writer that puts the whole file in place itself, under the store's save lock.
TEST_F(StoreTest, AFileWrittenUnderTheSaveLockStandsAsTheSaveOfTheResult) {
  auto store = open("drink.json");
  const fs::path file = data_ / "drink.json";
  auto on_disk = [&] { return parse_json(slurp(file)).value(); };
  // Makes a callback that puts the given text in place of the file. The text is captured by value,
  // as the callback runs after this lambda has returned.
  auto writes = [&](const std::string& text) {
    return [&file, text]() -> std::expected<void, std::string> {
      put(file, text);
      return {};
    };
  };
  ASSERT_TRUE(store->set("a", 1).has_value());  // not saved yet: the file takes it along
  {
    auto saves = store->lock_saves();
    // The count is the current one, so the store can take the writer's text as the full result,
    // including the "a" that was not saved yet.
    auto set = store->set_with_file(saves, store->generation(), checked({{"b", 2}, {"c", Json{{"x", "y"}}}}),
                                    writes(R"({"a":1,"b":2,"c":{"x":"y"}})"));
    ASSERT_TRUE(set.has_value()) << set.error();
  }
  EXPECT_EQ(store->snapshot(), (Json{{"a", 1}, {"b", 2}, {"c", {{"x", "y"}}}}));
  EXPECT_FALSE(store->has_unsaved_changes());
  // Lets the time of the save armed by the first set pass. The file must keep the writer's compact
  // text, which a save of the store's own would have replaced with the indented form.
  executor_.advance(1s);
  EXPECT_EQ(slurp(file), R"({"a":1,"b":2,"c":{"x":"y"}})") << "a save wrote the file again";
  const auto events = sink_.events();
  // One event for "a" and one for each value the writer brought.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].payload["key"], "b");
  EXPECT_EQ(events[2].payload["value"], (Json{{"x", "y"}}));
  EXPECT_GT(store->visit_changes_since(0, [](const Json&, std::uint64_t, const auto& keys) { return keys->size(); }),
            2u)
      << "each key counts as changed";

  // Changed by someone else after the writer read the object: the file lacks that change, so the
  // store saves the whole result itself.
  {
    auto saves = store->lock_saves();
    // Read before "late" is set, so the count is out of date by the time set_with_file gets it.
    const std::uint64_t read_at = store->generation();
    ASSERT_TRUE(store->set("late", true).has_value());
    ASSERT_TRUE(store->set_with_file(saves, read_at, checked({{"b", 3}}), writes(R"({"a":1,"b":3,"c":{"x":"y"}})")));
  }
  // The values are taken over all the same, but the result does not count as saved, and the
  // deferred save then adds "late" to the file.
  EXPECT_TRUE(store->has_unsaved_changes());
  executor_.advance(100ms);
  EXPECT_EQ(on_disk(), (Json{{"a", 1}, {"b", 3}, {"c", {{"x", "y"}}}, {"late", true}}));
  EXPECT_FALSE(store->has_unsaved_changes());

  // A failed write or a lock that is not this store's held one: nothing is set, announced or
  // armed. A value that could never be saved is refused by the check set() makes.
  const auto refused = Store::check_value("n", Json{{"deep", std::nan("")}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not finite"), std::string::npos) << refused.error();
  EXPECT_FALSE(Store::check_value("\xc3", 1).has_value());
  const Json before = store->snapshot();
  const std::size_t events_before = sink_.events().size();
  // Shows whether the callback ran at all: a wrong lock must be refused before the file is
  // touched.
  bool wrote = false;
  auto marks = [&]() -> std::expected<void, std::string> {
    wrote = true;
    return {};
  };
  auto other = open("other.json");
  {
    auto saves = store->lock_saves();
    const auto at = store->generation();
    // The callback's error is passed on as it is, and memory is left alone, because values are
    // only set after the file is in place.
    auto failed = store->set_with_file(saves, at, checked({{"a", 2}}), []() -> std::expected<void, std::string> {
      return std::unexpected("disk full");
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "disk full");
    // The lock object still belongs to this store but is no longer held, which must be refused
    // like a lock from another store.
    saves.unlock();
    EXPECT_FALSE(store->set_with_file(saves, at, checked({{"a", 2}}), marks).has_value());
    auto others = other->lock_saves();
    EXPECT_FALSE(store->set_with_file(others, at, checked({{"a", 2}}), marks).has_value());
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(store->snapshot(), before);
  EXPECT_EQ(sink_.events().size(), events_before);
  EXPECT_FALSE(store->has_unsaved_changes());
  // A refused or failed write arms no save, or the values would reach the file later after all.
  EXPECT_EQ(executor_.pending_delayed(), 0u);
}

// An edit changes the stored value in place, once the file is in place, and only while the key
// still holds the value it was planned on.
TEST_F(StoreTest, AnEditIsMadeInPlaceOnlyOnTheValueItWasPlannedOn) {
  auto store = open("drink.json");
  const fs::path file = data_ / "drink.json";
  auto writes = [&](const std::string& text) {
    return [&file, text]() -> std::expected<void, std::string> {
      put(file, text);
      return {};
    };
  };
  // Appends the pieces' items to the stored list.
  auto append = [](Json& stored, Json& pieces) {
    for (auto& item : pieces.get_ref<Json::array_t&>()) stored.push_back(std::move(item));
  };
  ASSERT_TRUE(store->set("list", Json::array({1, 2})).has_value());
  ASSERT_TRUE(store->set("other", Json::array({7})).has_value());
  ASSERT_TRUE(store->save().has_value());
  const std::size_t events_before = sink_.events().size();

  // Planned on the value visit() shows, nothing changed since: made there, counted as saved.
  {
    auto saves = store->lock_saves();
    // Takes the count and the address of the stored list in one visit, so that the two belong
    // together.
    const auto [at, seen] = store->visit_versioned(
        [](const Json& all, std::uint64_t generation) { return std::pair(generation, &all.at("list")); });
    std::vector<Store::CheckedEdit> edits;
    edits.push_back(Store::check_edit("list", Json::array({3}), append, seen).value());
    edits.push_back(Store::check_edit("other", Json::array({8}), append).value());  // looked up by key
    // No whole values, only edits. The callback's text must already hold their outcome, since the
    // store takes it as saved.
    auto set = store->set_with_file(saves, at, {}, writes(R"({"list":[1,2,3],"other":[7,8]})"), std::move(edits));
    ASSERT_TRUE(set.has_value()) << set.error();
  }
  EXPECT_EQ(store->snapshot(), (Json{{"list", {1, 2, 3}}, {"other", {7, 8}}}));
  EXPECT_FALSE(store->has_unsaved_changes());
  ASSERT_EQ(sink_.events().size(), events_before + 2);
  // The event carries the whole list after the edit and not just the added piece, so listeners
  // need not know about edits.
  EXPECT_EQ(sink_.events()[events_before].payload["value"], Json::array({1, 2, 3}));

  // A value under a new key that sorts before the edited one, in the same write: the edit still
  // lands on the value it was planned on (the new key moves the keys after it).
  {
    auto saves = store->lock_saves();
    const auto [at, seen] = store->visit_versioned(
        [](const Json& all, std::uint64_t generation) { return std::pair(generation, &all.at("other")); });
    std::vector<Store::CheckedEdit> edits;
    edits.push_back(Store::check_edit("other", Json::array({6}), append, seen).value());
    auto set = store->set_with_file(saves, at, checked({{"first", 0}}),
                                    writes(R"({"first":0,"list":[1,2,3],"other":[7,8,6]})"), std::move(edits));
    ASSERT_TRUE(set.has_value()) << set.error();
    // The result lists the edits that were not made, and here there are none.
    EXPECT_TRUE(set->empty());
  }
  EXPECT_EQ(store->snapshot(), (Json{{"first", 0}, {"list", {1, 2, 3}}, {"other", {7, 8, 6}}}));
  EXPECT_FALSE(store->has_unsaved_changes());
  // Brings the store back to the two lists the next part starts from, with nothing left unsaved.
  ASSERT_TRUE(store->remove("first"));
  ASSERT_TRUE(store->set("other", Json::array({7, 8})).has_value());
  ASSERT_TRUE(store->save().has_value());

  // "list" is set anew after the writer read the object: its edit is not made (it was planned on
  // the older value), the other one is, and the store saves its result itself.
  {
    auto saves = store->lock_saves();
    const std::uint64_t read_at = store->generation();
    // Replaces the list after read_at was taken, so the edit planned for it no longer fits.
    ASSERT_TRUE(store->set("list", Json::array({9})).has_value());
    std::vector<Store::CheckedEdit> edits;
    edits.push_back(Store::check_edit("list", Json::array({4}), append).value());
    edits.push_back(Store::check_edit("other", Json::array({9}), append).value());
    // The callback's "{}" does not match the result. As the count has moved on, the store does not
    // rely on it and writes its own text 100 ms later.
    auto set = store->set_with_file(saves, read_at, {}, writes("{}"), std::move(edits));
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_EQ(*set, std::vector<std::string>{"list"}) << "the edit not made is named";
  }
  // "list" stays [9] without the 4, while "other" was not touched since read_at and gets its 9.
  EXPECT_EQ(store->snapshot(), (Json{{"list", {9}}, {"other", {7, 8, 9}}}));
  EXPECT_TRUE(store->has_unsaved_changes());
  executor_.advance(100ms);
  EXPECT_EQ(parse_json(slurp(file)).value(), store->snapshot());

  // Pieces that could never be saved are refused; a failed write makes no edit.
  EXPECT_FALSE(Store::check_edit("list", Json::array({std::nan("")}), append).has_value());
  EXPECT_FALSE(Store::check_edit("list", Json::array({"\xc3"}), append).has_value());
  {
    auto saves = store->lock_saves();
    std::vector<Store::CheckedEdit> edits;
    edits.push_back(Store::check_edit("list", Json::array({5}), append).value());
    EXPECT_FALSE(store->set_with_file(
        saves, store->generation(), {},
        []() -> std::expected<void, std::string> { return std::unexpected("disk full"); }, std::move(edits)));
  }
  // The write failed, so the 5 was not appended.
  EXPECT_EQ(store->snapshot()["list"], Json::array({9}));
}

TEST_F(StoreTest, NoSaveWritesWhileAWriterHoldsTheSaveLock) {
  auto store = open("config_store.json", StoreOptions::manual());
  const fs::path file = data_ / "config_store.json";
  ASSERT_TRUE(store->set("v", 1).has_value());
  auto saves = store->lock_saves();
  // Nothing is set between here and set_with_file, so the writer's text holds everything and is
  // taken as saved.
  const std::uint64_t read_at = store->generation();
  // A save asked for meanwhile must wait: run now, it would write the object without "w", and a
  // rename of that older object could land after the writer's.
  auto saved = std::async(std::launch::async, [&] { return store->save(); });
  // Not waiting here would be a fault; how long only decides whether a fault shows.
  EXPECT_EQ(saved.wait_for(100ms), std::future_status::timeout) << "a save ran under the writer's lock";
  // The store is manual and its one save is still waiting, so no file may exist yet.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(store->set_with_file(saves, read_at, checked({{"w", 2}}), [&]() -> std::expected<void, std::string> {
    put(file, R"({"v":1,"w":2})");
    return {};
  }));
  // Lets the waiting save go on. It now writes the object with "w" in it, so it does not undo the
  // writer's file.
  saves.unlock();
  ASSERT_TRUE(saved.get().has_value());
  EXPECT_EQ(parse_json(slurp(file)).value(), (Json{{"v", 1}, {"w", 2}}));
}

TEST(StoreConcurrency, WritersOnManyThreadsLoseNoKeyAndTheFileMatches) {
  std::string pattern = (fs::temp_directory_path() / "zavo-store-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  constexpr int kThreads = 8;
  constexpr int kKeys = 150;
  {
    // Uses the real clock and a thread pool, so that deferred saves truly overlap with the
    // writers. The block ends before the folder is removed, so the registry and the pool are gone
    // by then.
    SystemClock clock;
    ThreadPoolExecutor executor(2);
    std::atomic<int> heard{0};
    StoreRegistry registry(root, executor, clock);
    registry.add_listener([&](const StoreChange&) { heard.fetch_add(1); });
    // Deferred saves 1 ms after the last change run on the pool, between the manual ones.
    auto store = registry.open("drink_history_store.json", StoreOptions{1ms});
    ASSERT_TRUE(store.has_value());

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread opens the store itself, as a window would.
        auto mine = registry.open("drink_history_store.json", StoreOptions::manual()).value();
        for (int k = 0; k < kKeys; ++k) {
          // Every thread has its own keys, so a missing or wrong value can only come from the
          // store and not from threads writing over each other.
          const std::string key = "t" + std::to_string(t) + "-" + std::to_string(k);
          if (!mine->set(key, Json{{"amount", k}, {"thread", t}})) failures.fetch_add(1);
          // Every tenth key is removed and set again, which adds two changes but leaves the number
          // of keys as it was.
          if (k % 10 == 0) {
            if (!mine->remove(key)) failures.fetch_add(1);
            if (!mine->set(key, Json{{"amount", k}, {"thread", t}})) failures.fetch_add(1);
          }
          (void)mine->get(key);
          (void)mine->keys();
          // True at k = 24, 49 and so on up to 149, so each thread saves six times in between and
          // once more at the end.
          if (k % 25 == 24 && !mine->save()) failures.fetch_add(1);
        }
        if (!mine->save()) failures.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // For each thread 150 sets plus two changes for each of 15 keys: 150 + 2 * 15 = 180, and 1440
    // for all eight. The added 9 rounds the division up.
    EXPECT_EQ(heard.load(), kThreads * (kKeys + 2 * ((kKeys + 9) / 10)));

    const Json memory = (*store)->snapshot();
    ASSERT_EQ(memory.size(), static_cast<std::size_t>(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kKeys; ++k) {
        EXPECT_EQ(memory.at("t" + std::to_string(t) + "-" + std::to_string(k)), (Json{{"amount", k}, {"thread", t}}));
      }
    }
    // Every thread's last save came after its last change, and saves land in order (an older
    // state never overwrites a newer one): the file holds the final state.
    auto on_disk = parse_json(slurp(root / "drink_history_store.json"));
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    EXPECT_EQ(*on_disk, memory);
  }
  fs::remove_all(root);
}

// A write that reports failure must not reach the file later through the deferred save.
TEST_F(StoreTest, SetAndSavePutsThePreviousValueBackWhenTheSaveFails) {
  auto store = open("config_store.json");
  const fs::path file = data_ / "config_store.json";
  ASSERT_TRUE(store->set("kept", 1).has_value());
  ASSERT_TRUE(store->save().has_value());
  fs::remove(file);
  // The folder takes the file's name after "kept" was saved, so the store holds a good value but
  // cannot write a new one.
  fs::create_directories(file);  // every save fails at its rename
  ::testing::internal::CaptureStderr();
  // One key that had a value and one that did not. After the failed save the first must be 1 again
  // and the second absent, not null.
  const std::pair<std::string, std::optional<Json>> cases[] = {{"kept", Json(1)}, {"added", std::nullopt}};
  for (const auto& [key, previous] : cases) {
    auto saved = set_and_save_key(*store, key, Json(2), previous);
    EXPECT_FALSE(saved.has_value()) << key;
    EXPECT_EQ(store->get(key), previous) << key;
  }
  fs::remove(file);
  // The save still pending from the failed attempts writes the restored state, so neither the
  // refused 2 nor "added" turns up in the file.
  executor_.advance(10s);  // the pending save lands now
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(parse_json(slurp(file)).value(), (Json{{"kept", 1}}));

  auto saved = set_and_save_key(*store, "kept", Json(3), Json(1));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Success answers the store's count after the write, from which a caller can ask for later
  // changes.
  EXPECT_EQ(*saved, store->generation());
  // Read without advancing the executor: the value was saved within the call and not by a timer.
  EXPECT_EQ(parse_json(slurp(file)).value(), (Json{{"kept", 3}}));
  // A value the store refuses changes nothing.
  EXPECT_FALSE(set_and_save_key(*store, "kept", Json(std::nan("")), Json(3)).has_value());
  EXPECT_EQ(store->get("kept"), Json(3));
}

TEST_F(StoreTest, TextMadeAheadOfASaveIsTheSavedText) {
  // Made a key or two at a time between changes, the text still saves as the pretty form, or as the
  // compact form for a store that asks for it (the drink history).
  for (const bool compact : {false, true}) {
    StoreOptions options = StoreOptions::manual();
    // The option changes only the form of the file; the same steps must hold for both forms.
    options.compact_file = compact;
    const std::string name = compact ? "compact_store.json" : "drink_history_store.json";
    auto store = open(name, options);
    const fs::path file = data_ / name;
    for (const char* key : {"20261212", "20261213", "20261214", "20261215", "20261216"}) {
      ASSERT_TRUE(store->set(key, Json{{"entries", Json::array()}, {"goal", 1500}, {"total", 0}}).has_value());
    }
    // Makes the text of the first two keys, 20261212 and 20261213, and returns the last one done,
    // as the place to go on from.
    auto after = store->prepare_save_text(std::nullopt, 2);
    ASSERT_EQ(after, std::optional<std::string>("20261213"));
    // The text of this key is already made, so it has to be made again before the save. The next
    // line removes the key at which the second call would have continued.
    ASSERT_TRUE(store->set("20261213", Json{{"total", 250}}).has_value());
    ASSERT_TRUE(store->remove("20261214"));
    // Going on after 20261213 finds only the last two keys, and nullopt tells that no more are
    // left.
    EXPECT_EQ(store->prepare_save_text(after, 2), std::nullopt) << "20261215 and 20261216 were the last";
    ASSERT_TRUE(store->save().has_value());
    // The compact form has no newline at the end, while the indented form has one.
    EXPECT_EQ(slurp(file), compact ? to_compact_json(store->snapshot()) : to_pretty_json(store->snapshot()) + "\n");
    // The file is known as the store's own save.
    EXPECT_EQ(store->generation_if_file_saved(), store->generation()) << compact;
  }
}

}  // namespace
}  // namespace zavo
