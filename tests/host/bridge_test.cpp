/*
 * Drives IpcBridge by hand, from a page's call to its answer, with fakes for the command
 * dispatcher, the event loop and the reader threads. A call enters through invoke and goes to the
 * dispatcher or the plugin router; large arguments may first wait in the held executor. Answers
 * come back through the bridge's reply signal into the fixture's list. Nothing moves in the
 * background: run_on_worker performs the held reading and drain runs what was queued for the UI
 * thread, so a test can check the state between two steps. Tests that hold back reading must call
 * them in that order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app/command_host.hpp"
#include "host/bridge.hpp"

namespace zavo {
namespace {

// The event-loop thread as a queue the test drains.
class QueueUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  bool is_ui_thread() const override { return std::this_thread::get_id() == owner_; }
  // Runs until the queue is empty, so functions posted by the ones it runs are handled in the same
  // call.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      // Called with the mutex released: the function may post again, and locking the same
      // std::mutex twice would hang.
      fn();
    }
  }

 private:
  // The thread that builds the fixture counts as the UI thread, so calls made from the test body
  // are on it and those from a std::thread are not.
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// Knows "get_thing" (answers at once) and "slow_thing" (answers later, from another thread).
// With `aside`, every command takes its arguments unread and reads them as it is dispatched.
class FakeDispatcher final : public CommandDispatcher {
 public:
  // Returns true once the call is answered or its reply is kept for later, and false for a name it
  // does not know, which leaves the "not found" answer to the caller. Failed reading of arguments
  // is answered here and returns true.
  bool dispatch(CommandCall call, const CommandReply& reply) override {
    came_unread.push_back(static_cast<bool>(call.read_args));
    if (call.read_args) {
      auto args = call.read_args();
      if (!args) {
        reply(false, rejection_payload(args.error()));
        return true;
      }
      // The read arguments replace the reader, so a recorded call looks the same whichever way its
      // text was read.
      call.args = std::move(*args);
      call.read_args = nullptr;
    }
    // Recorded before the name is looked at, so unknown names appear in the list too, while calls
    // with malformed arguments do not.
    calls.push_back(call);
    if (call.name == "get_thing") {
      reply(true, R"({"n":1})");
      return true;
    }
    if (call.name == "slow_thing") {
      // Keeps the reply function past this call, so a test can answer later, more than once, or
      // after the bridge is gone.
      pending = reply;
      return true;
    }
    return false;
  }
  bool reads_args_aside(std::string_view) const override { return aside; }
  std::vector<CommandCall> calls;
  std::vector<bool> came_unread;
  CommandReply pending;
  bool aside = false;
};

// Keeps the tasks posted to it until the test runs them.
class HeldExecutor final : public Executor {
 public:
  void post(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Ignores the delay and holds the task like any other, and the returned handle is empty.
  TaskHandle post_after(std::chrono::nanoseconds, Task task) override {
    post(std::move(task));
    return {};
  }
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Runs the held tasks on a thread of their own, as a worker would.
  void run_on_worker() {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mutex_);
      // Takes the list under the lock and runs it without, so a task may post another one; that
      // one waits for the next run.
      tasks.swap(tasks_);
    }
    std::thread([&] {
      for (auto& task : tasks) task();
    }).join();
  }

 private:
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

class RecordingPlugins final : public PluginCommandRouter {
 public:
  void route(CommandCall call, const CommandReply& reply) override {
    // Copied into the record before the call is moved on to the inner router, which gives the
    // refusal that the tests expect.
    calls.push_back(call);
    inner.route(std::move(call), reply);
  }
  std::vector<CommandCall> calls;
  UnavailablePluginRouter inner;
};

struct Reply {
  int id;
  bool ok;
  std::string payload;
};

class BridgeTest : public ::testing::Test {
 protected:
  // Without readers the bridge has no executor to read large arguments on. The page address is
  // handed over as a function that looks at page_url_ when asked, so a test can move the page to
  // another origin after the bridge is made. Bridges made in one test share that address and the
  // reply list.
  std::unique_ptr<IpcBridge> make_bridge(QUrl url = QUrl("zavo://app/setting/"), Executor* readers = nullptr) {
    page_url_ = url;
    auto bridge = std::make_unique<IpcBridge>(BridgeRoutes{&dispatcher_, &plugins_, &ui_, readers},
                                              QStringLiteral("main"), [this] { return page_url_; });
    // Connected without a context object, so the lambda runs directly in the thread that emits. An
    // answer emitted on a worker would therefore show up before drain, which the threading tests
    // rely on.
    QObject::connect(bridge.get(), &IpcBridge::reply, [this](int id, bool ok, const QString& payload) {
      replies_.push_back({id, ok, payload.toStdString()});
    });
    return bridge;
  }

  QueueUiThread ui_;
  FakeDispatcher dispatcher_;
  RecordingPlugins plugins_;
  QUrl page_url_;
  std::vector<Reply> replies_;
};

TEST_F(BridgeTest, RoutesByNameAndAnswersEachCallOnce) {
  auto bridge = make_bridge();
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    // A null payload means that the exact wording depends on the parser, and just the common
    // prefix is compared.
    const char* payload;
  };
  const Case cases[] = {
      {"get_thing", "{}", true, R"({"n":1})"},
      {"nosuch", "{}", false, R"("Command nosuch not found")"},
      {"Get_thing", "{}", false, R"("Command Get_thing not found")"},
      {"", "{}", false, R"("Command  not found")"},
      {"plugin:store|get", R"({"key":"a"})", false, R"("plugin commands are not available yet")"},
      {"get_thing", "{", false, nullptr},
      {"get_thing", "[1]", false,
       R"("invalid args `args` for command `get_thing`: expected a JSON object, found array")"},
      {"get_thing", "", false, nullptr},
      {"get_thing", R"({"a":1,"a":2})", false, nullptr},
      {"get_thing", R"({"a":{"b":1,"b":1}})", false, nullptr},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    replies_.clear();
    bridge->invoke(++id, QString::fromUtf8(c.name), QString::fromUtf8(c.args));
    ui_.drain();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_EQ(replies_[0].id, id);
    EXPECT_EQ(replies_[0].ok, c.ok);
    if (c.payload != nullptr) {
      EXPECT_EQ(replies_[0].payload, c.payload);
    } else {
      EXPECT_TRUE(replies_[0].payload.starts_with("\"invalid args `args` for command `get_thing`: "))
          << replies_[0].payload;
    }
  }
  // Malformed arguments never reach a command; plugin names never reach the core.
  ASSERT_EQ(plugins_.calls.size(), 1u);
  EXPECT_EQ(plugins_.calls[0].args, Json({{"key", "a"}}));
  for (const auto& call : dispatcher_.calls) EXPECT_EQ(call.args, Json::object());
  // Of the ten cases, five have malformed arguments and one is a plugin command; the other four
  // are get_thing and the three unknown names, the empty one included.
  EXPECT_EQ(dispatcher_.calls.size(), 4u);
}

TEST_F(BridgeTest, AnUnknownLongNameIsEchoedCut) {
  auto bridge = make_bridge();
  // The é takes bytes 128 and 129 of the name. The expected echo stops after byte 127, so it never
  // ends in half a character, and the rest of the name is dropped.
  const std::string long_name = std::string(127, 'x') + "\xC3\xA9" + std::string(100000, 'y');
  bridge->invoke(1, QString::fromStdString(long_name), QStringLiteral("{}"));
  ui_.drain();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_FALSE(replies_[0].ok);
  EXPECT_EQ(replies_[0].payload, "\"Command " + std::string(127, 'x') + "… not found\"");
  EXPECT_TRUE(dispatcher_.calls.empty());
  EXPECT_EQ(name_for_echo("get_thing"), "get_thing");
}

TEST_F(BridgeTest, TheWindowLabelComesFromTheHost) {
  auto bridge = make_bridge();
  // The page tries both spellings of the label in its arguments; the call must still carry the
  // label given when the bridge was built.
  bridge->invoke(1, "get_thing", R"({"window_label":"desktop_widget","windowLabel":"x"})");
  ASSERT_EQ(dispatcher_.calls.size(), 1u);
  EXPECT_EQ(dispatcher_.calls[0].window_label, "main");
}

TEST_F(BridgeTest, RefusesPagesOffTheAppOrigin) {
  // Each address misses the app origin in its own way. The second and third have the right scheme
  // and fail on host and port alone.
  for (const char* url :
       {"https://example.com/", "zavo://other/", "zavo://app:81/", "file:///tmp/x.html", "about:blank"}) {
    SCOPED_TRACE(url);
    replies_.clear();
    dispatcher_.calls.clear();
    auto bridge = make_bridge(QUrl(url));
    bridge->invoke(7, "get_thing", "{}");
    ui_.drain();
    ASSERT_EQ(replies_.size(), 1u);
    EXPECT_FALSE(replies_[0].ok);
    EXPECT_EQ(replies_[0].payload, R"("Command get_thing not allowed by ACL")");
    EXPECT_TRUE(dispatcher_.calls.empty());
  }
}

TEST_F(BridgeTest, AnswerFromAnotherThreadArrivesOnTheUiThreadOnce) {
  auto bridge = make_bridge();
  bridge->invoke(3, "slow_thing", "{}");
  ASSERT_TRUE(dispatcher_.pending);
  // The second answer to the same call must be ignored, even though it differs from the first.
  std::thread worker([reply = dispatcher_.pending] {
    reply(true, "null");
    reply(false, R"("again")");
  });
  worker.join();
  EXPECT_TRUE(replies_.empty());  // not delivered off the UI thread
  ui_.drain();
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 3);
  EXPECT_TRUE(replies_[0].ok);
  EXPECT_EQ(replies_[0].payload, "null");
}

TEST_F(BridgeTest, AnswerAfterTheWindowIsGoneIsDropped) {
  auto bridge = make_bridge();
  bridge->invoke(4, "slow_thing", "{}");
  // The dispatcher still holds the reply function, which must stay callable after its bridge is
  // destroyed and then do nothing.
  bridge.reset();
  std::thread worker([reply = dispatcher_.pending] { reply(true, "1"); });
  worker.join();
  ui_.drain();
  dispatcher_.pending(true, "2");  // on the UI thread too
  EXPECT_TRUE(replies_.empty());
}

// Arguments past the size read on the event-loop thread.
const std::string kBlob(static_cast<std::size_t>(kArgsReadAside), 'x');
// The JSON around the blob adds 11 characters, so the text is longer than kArgsReadAside by that
// much. It is built from kBlob, which has to stay defined above it.
const QString kLargeArgs = QString::fromStdString(R"({"blob":")" + kBlob + R"("})");

TEST_F(BridgeTest, ALargeArgumentHoldsItsWindowsLaterCallsButNotTheEventLoop) {
  // Declared before the bridge, so it is destroyed after the bridge that points to it.
  HeldExecutor readers;
  auto bridge = make_bridge(QUrl("zavo://app/setting/"), &readers);
  bridge->invoke(1, "get_thing", kLargeArgs);
  bridge->invoke(2, "get_thing", R"({"n":2})");
  // The origin is judged as each call arrives: the page has gone elsewhere before the third.
  page_url_ = QUrl("https://example.com/");
  bridge->invoke(3, "get_thing", "{}");
  ui_.drain();
  // The event-loop thread is back while the large argument waits for a reader; the small call
  // sent after it is not routed before it.
  EXPECT_TRUE(dispatcher_.calls.empty());
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].id, 3);
  EXPECT_EQ(replies_[0].payload, R"("Command get_thing not allowed by ACL")");
  ASSERT_EQ(readers.held(), 1u);

  readers.run_on_worker();
  EXPECT_TRUE(dispatcher_.calls.empty());  // routed on the event-loop thread only
  ui_.drain();
  ASSERT_EQ(dispatcher_.calls.size(), 2u);
  EXPECT_EQ(dispatcher_.calls[0].args, Json({{"blob", kBlob}}));
  EXPECT_EQ(dispatcher_.calls[1].args, Json({{"n", 2}}));
  std::vector<int> ids;
  for (const auto& r : replies_) ids.push_back(r.id);
  // The refusal of call 3 needs no routing and overtakes the waiting ones, while 1 and 2 keep the
  // order in which they were sent.
  EXPECT_EQ(ids, (std::vector<int>{3, 1, 2}));
  // The window goes on as before.
  page_url_ = QUrl("zavo://app/setting/");
  bridge->invoke(4, "get_thing", "{}");
  ui_.drain();
  EXPECT_EQ(dispatcher_.calls.size(), 3u);
  EXPECT_EQ(replies_.back().id, 4);
}

TEST_F(BridgeTest, LargeArgumentsAreAnsweredAsTheSameTextReadAtOnce) {
  const std::string pad(static_cast<std::size_t>(kArgsReadAside), ' ');
  // One well-formed text followed by six bad ones: a repeated key, a repeated nested key, an
  // array, a cut string, text after the object, and a bare string. The padding makes each long
  // enough to be read aside.
  const std::string texts[] = {
      R"({"blob":")" + kBlob + R"("})",
      R"({"a":1,)" + pad + R"("a":2})",
      R"({"a":{"b":1,)" + pad + R"("b":1}})",
      "[" + pad + "1]",
      R"({"blob":")" + kBlob,
      pad + "{}" + pad + "x",
      std::string(1, '"') + kBlob + '"',
  };
  HeldExecutor readers;
  auto aside = make_bridge(QUrl("zavo://app/setting/"), &readers);
  auto at_once = make_bridge();
  int id = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    replies_.clear();
    dispatcher_.aside = false;
    at_once->invoke(++id, "get_thing", QString::fromStdString(text));
    // Answered without a drain, since this bridge reads on the calling thread. This first reply is
    // the standard for the other two.
    ASSERT_EQ(replies_.size(), 1u);
    // Read on the bridge's readers.
    aside->invoke(++id, "get_thing", QString::fromStdString(text));
    ui_.drain();
    // Still one reply: the second call is waiting for its reader.
    ASSERT_EQ(replies_.size(), 1u);
    readers.run_on_worker();
    ui_.drain();
    // Read by the command where it runs.
    dispatcher_.aside = true;
    aside->invoke(++id, "get_thing", QString::fromStdString(text));
    ui_.drain();
    ASSERT_EQ(replies_.size(), 3u);
    for (const auto& r : replies_) {
      EXPECT_EQ(r.ok, replies_[0].ok);
      EXPECT_EQ(r.payload, replies_[0].payload);
    }
  }
  EXPECT_EQ(dispatcher_.calls.size(), 3u);  // the well-formed one, once each way
  // Malformed texts reach the dispatcher only unread; it answers them.
  std::vector<bool> unread = {false, false};
  // Each text is dispatched unread once, in its third round, which gives seven true entries. The
  // two false ones come first, from the well-formed text read by the bridge itself, so the list is
  // nine long.
  unread.resize(2 + std::size(texts), true);
  EXPECT_EQ(dispatcher_.came_unread, unread);
}

TEST_F(BridgeTest, ALargeArgumentOfACommandOnAWorkerIsReadThereAndHoldsNoLaterCall) {
  HeldExecutor readers;
  auto bridge = make_bridge(QUrl("zavo://app/setting/"), &readers);
  // The dispatcher now asks for large arguments unread, so the bridge has no reading of its own to
  // wait for and call 2 follows at once.
  dispatcher_.aside = true;
  bridge->invoke(1, "get_thing", kLargeArgs);
  bridge->invoke(2, "get_thing", R"({"n":2})");
  // Both routed at once, in order, the large one with its text unread.
  EXPECT_EQ(readers.held(), 0u);
  EXPECT_EQ(dispatcher_.came_unread, (std::vector<bool>{true, false}));
  ASSERT_EQ(dispatcher_.calls.size(), 2u);
  EXPECT_EQ(dispatcher_.calls[0].args, Json({{"blob", kBlob}}));
  EXPECT_EQ(dispatcher_.calls[0].window_label, "main");
  EXPECT_EQ(dispatcher_.calls[1].args, Json({{"n", 2}}));
  // A plugin command is never handed over unread.
  bridge->invoke(3, "plugin:store|set", kLargeArgs);
  EXPECT_EQ(readers.held(), 1u);
}

TEST_F(BridgeTest, ACallBeingReadWhenTheWindowGoesIsRoutedAndItsAnswerDropped) {
  HeldExecutor readers;
  auto bridge = make_bridge(QUrl("zavo://app/setting/"), &readers);
  bridge->invoke(1, "get_thing", kLargeArgs);
  bridge->invoke(2, "slow_thing", "{}");
  // At this point call 1 waits for its reader and call 2 waits behind it. Both commands must still
  // run, because the page did send them; what is lost is the way back for their answers.
  bridge.reset();
  readers.run_on_worker();
  ui_.drain();
  ASSERT_EQ(dispatcher_.calls.size(), 2u);
  EXPECT_EQ(dispatcher_.calls[1].name, "slow_thing");
  dispatcher_.pending(true, "1");
  EXPECT_TRUE(replies_.empty());
}

TEST_F(BridgeTest, ALongArgumentInPiecesIsJoinedByItsCall) {
  auto bridge = make_bridge();
  bridge->invokePart(1, R"({"a":")");
  bridge->invokePart(2, R"({"b":)");  // another call's pieces stay apart
  bridge->invokePart(1, QString::fromUtf8("x\U0001F600"));
  // The call that names the command brings the last piece, which is joined after the earlier
  // pieces sent under the same id.
  bridge->invoke(1, "get_thing", R"("})");
  bridge->invoke(2, "get_thing", "2}");
  bridge->invoke(3, "get_thing", R"({"c":3})");
  // Pieces of a page that went, or that came from off the app origin, join no later call.
  bridge->invokePart(4, "[1,");
  bridge->drop_parts();
  bridge->invoke(4, "get_thing", "{}");
  page_url_ = QUrl("https://example.com/");
  bridge->invokePart(5, "[");
  page_url_ = QUrl("zavo://app/setting/");
  // Had the refused "[" been kept, the text would be "[{}", which is malformed, and the dispatcher
  // would see four calls instead of five.
  bridge->invoke(5, "get_thing", "{}");
  ui_.drain();
  ASSERT_EQ(dispatcher_.calls.size(), 5u);
  EXPECT_EQ(dispatcher_.calls[0].args, Json({{"a", "x\U0001F600"}}));
  EXPECT_EQ(dispatcher_.calls[1].args, Json({{"b", 2}}));
  EXPECT_EQ(dispatcher_.calls[2].args, Json({{"c", 3}}));
  EXPECT_EQ(dispatcher_.calls[3].args, Json::object());
  EXPECT_EQ(dispatcher_.calls[4].args, Json::object());
  EXPECT_EQ(replies_.size(), 5u);
}

TEST(CommandHost, RejectionTexts) {
  EXPECT_EQ(rejection_payload("Command \"x\" not found"), R"("Command \"x\" not found")");
  EXPECT_EQ(invalid_args_text("amount", "record_drink", "missing field"),
            "invalid args `amount` for command `record_drink`: missing field");
  EmptyDispatcher none;
  std::vector<std::string> answers;
  // The dispatcher knows no command, so the answer comes from route_core_command itself, as a JSON
  // string.
  route_core_command(none, CommandCall{"quit", Json::object(), "main"},
                     [&](bool ok, std::string payload) { answers.push_back((ok ? "ok " : "err ") + payload); });
  EXPECT_EQ(answers, std::vector<std::string>{R"(err "Command quit not found")"});
}

}  // namespace
}  // namespace zavo
