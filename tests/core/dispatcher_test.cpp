/*
 * Checks how a named command with JSON arguments turns into exactly one reply. A call is looked up
 * in the command table, its arguments are converted by declared type, and then the wired body
 * runs: on the event-loop thread for synchronous commands, on an executor for asynchronous ones. A
 * fake event loop and a virtual executor let most tests step through this by hand, while real
 * thread pools are used where concurrency itself is the point. Replies may arrive from any thread,
 * so they are collected under a lock and waited for by count.
 */
#include "core/app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app/app_commands.hpp"
#include "core/app/command_host.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// Bad test input is recorded as a failure and gives a default Json, so a typo in a literal does
// not end in reading a missing value.
Json J(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Json();
}

// The event-loop thread is the test's thread; posts from elsewhere wait for run_posted().
class FakeUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  // The loop's thread is whichever one constructed this object, so a test must create the fake on
  // the thread that later calls run_posted().
  bool is_ui_thread() const override { return std::this_thread::get_id() == owner_; }
  std::size_t run_posted() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      // The whole queue is taken out under the lock and run without it, so a posted function may
      // post again. What it posts waits for the next call and is not in the returned count.
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return batch.size();
  }

 private:
  std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

// The payload is JSON text in both cases: the result when ok is true, the error as a JSON string
// when it is false.
struct Answer {
  bool ok;
  std::string payload;
};

// Collects replies from any thread.
class Replies {
 public:
  CommandReply callback() {
    // The callback keeps a pointer to this object, so the Replies must outlive any task that can
    // still answer. Tests that destroy an executor early declare it outside that scope.
    return [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex_);
      answers_.push_back({ok, std::move(payload)});
      cv_.notify_all();
    };
  }
  // Waits (event-driven, generous limit) until `n` answers have arrived.
  std::vector<Answer> wait_for(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    // The count is checked before sleeping, so answers that came earlier are not missed. After a
    // timeout the caller gets whatever is there and must check the size itself.
    cv_.wait_for(lock, timeout, [&] { return answers_.size() >= n; });
    return answers_;
  }
  // A snapshot without waiting, for checking that something has not been answered yet.
  std::vector<Answer> now() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// Wraps an error text the way the dispatcher does, so these tests compare the message and leave
// the quoting to the shared helper. Literal payloads elsewhere pin the quoting itself.
std::string rejection(std::string_view text) { return rejection_payload(text); }

// The two lists are written out by hand, apart from the table, so adding, renaming or moving a
// command between modes has to be repeated here on purpose.
TEST(DispatcherTable, FindsExactlyTheFortyEightNames) {
  const std::set<std::string_view> sync = {"setting",
                                           "enable_silent_autostart",
                                           "google_oauth_available",
                                           "google_oauth_cancel",
                                           "sync_set_remote_reminder",
                                           "drink_history_kept_copy",
                                           "get_streak",
                                           "ack_streak",
                                           "ack_makeup",
                                           "start_timer",
                                           "pause_timer",
                                           "reset_timer",
                                           "sync_desktop_state",
                                           "sync_set_suppressed",
                                           "get_reminder_session",
                                           "hold_reminder_countdown",
                                           "hide_reminder_window",
                                           "get_desktop_notification_state",
                                           "open_desktop_notification_settings",
                                           "send_desktop_reminder_notification",
                                           "set_desktop_widget",
                                           "set_desktop_widget_always_on_top",
                                           "open_desktop_widget_main"};
  const std::set<std::string_view> async = {"quit",
                                            "get_app_runtime_info",
                                            "record_drink",
                                            "undo_drink",
                                            "save_stats_png",
                                            "save_drink_history_csv",
                                            "analytics_log",
                                            "analytics_is_enabled",
                                            "analytics_set_enabled",
                                            "analytics_sync_properties",
                                            "analytics_record_exception",
                                            "call_reminder",
                                            "record_reminder_drink",
                                            "hide_reminder_windows",
                                            "get_installed_apps",
                                            "send_desktop_test_notification",
                                            "export_drink_backup",
                                            "preview_drink_import",
                                            "confirm_drink_import",
                                            "export_cloud_snapshot",
                                            "restore_cloud_snapshot",
                                            "sync_export_local_days",
                                            "sync_merge_remote_days",
                                            "sync_export_changed_days",
                                            "google_oauth_sign_in"};
  // A set drops duplicates silently, so a name typed twice would show up here as a short list.
  ASSERT_EQ(sync.size(), 23u);
  ASSERT_EQ(async.size(), 25u);

  std::set<std::size_t> lengths;
  for (auto [names, mode] : {std::pair{&sync, CommandMode::Sync}, std::pair{&async, CommandMode::Async}}) {
    for (std::string_view name : *names) {
      // A copy, so the match cannot rest on the table's own pointer.
      const std::string copy(name);
      const CommandSpec* entry = find_command(copy);
      // Stops the test at a missing name, since the next lines read through the pointer.
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(entry->name, name);
      EXPECT_EQ(entry->mode, mode) << name;
      lengths.insert(name.size());
    }
  }
  // Pins the name lengths that occur in the table. The longest is 34, which the test of unknown
  // names uses by trying 35 characters.
  EXPECT_EQ(lengths, (std::set<std::size_t>{4, 7, 10, 11, 12, 13, 14, 18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 32, 34}));
  std::size_t table_names = 0;
  // The loop above shows that each listed name is in the table. This is the other direction: an
  // entry in neither list adds nothing, and the sum falls short of the expected 48.
  for (const auto& entry : command_table()) table_names += sync.count(entry.name) + async.count(entry.name);
  EXPECT_EQ(table_names, kCommandCount);
}

TEST(DispatcherTable, OtherNamesAreNotFound) {
  FakeUiThread ui;
  VirtualClock clock;
  VirtualExecutor executor(clock);
  Dispatcher dispatcher(ui, executor);
  Replies replies;
  // One character longer than the longest command name.
  const std::string long_name(35, 'a');
  // Near misses: other case, a space at either end, a prefix, the empty name. The one built with
  // length 5 holds "quit" and a zero byte, which a comparison stopping at the zero would take for
  // the real command.
  for (std::string name :
       std::vector<std::string>{"Quit", "quit ", "", "qui", " quit", "QUIT", "google_oauth_availablE",
                                "plugin:app|version", std::string("quit\0", 5), long_name}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    // For an unknown name dispatch() returns false and leaves the callback alone, so the caller
    // still has to answer.
    EXPECT_FALSE(dispatcher.dispatch(CommandCall{name, Json::object(), "main"}, replies.callback())) << name;
  }
  // No task was queued either, so a refused name leaves no work behind.
  EXPECT_EQ(executor.run_ready(), 0u);
  EXPECT_TRUE(replies.now().empty());

  // The host's router answers the name as sent.
  route_core_command(dispatcher, CommandCall{"quit ", Json::object(), "main"}, replies.callback());
  route_core_command(dispatcher, CommandCall{"", Json::object(), "main"}, replies.callback());
  auto answers = replies.now();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].payload, R"("Command quit  not found")");
  EXPECT_EQ(answers[1].payload, R"("Command  not found")");
}

// Brings each alternative of the argument variant to Json, so that one table can compare values of
// different types.
Json as_json(const ArgValue& v) {
  return std::visit(
      [](const auto& x) -> Json {
        // The empty alternative has no JSON form. `if constexpr` keeps the conversion below from
        // being compiled for it, and the marker text stands out in a failure message.
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>) {
          return Json("<none>");
        } else {
          return Json(x);
        }
      },
      v);
}

// One row of the conversion table. An accepted row may leave `value` out, in which case the
// argument is expected to come back equal to what was sent.
struct ArgCase {
  ArgType type;
  const char* payload;
  bool accepted;
  Json value = nullptr;  // expected value when accepted (null: none or JSON null, see `none`)
  bool none = false;
};

TEST(DispatcherArgs, ConversionTable) {
  // Held as an unsigned 64-bit number, because it does not fit a signed one.
  const Json u64_max = std::uint64_t{18446744073709551615u};
  // Integer types go by how the number is written: 1.0 and 1e3 are whole but refused as floating
  // point. Each range is tried at its limit and one past it, as with 4294967295 and 4294967296 for
  // U32. Null or a missing key gives "none" for the optional types. A plain Value accepts null as
  // a value but still needs the key.
  const ArgCase cases[] = {
      {ArgType::Bool, R"({"k": true})", true, true},
      {ArgType::Bool, R"({"k": "true"})", false},
      {ArgType::Bool, R"({"k": null})", false},
      {ArgType::Bool, R"({"k": 1})", false},
      {ArgType::U32, R"({"k": 0})", true, 0},
      {ArgType::U32, R"({"k": 4294967295})", true, 4294967295u},
      {ArgType::U32, R"({"k": 4294967296})", false},
      {ArgType::U32, R"({"k": -1})", false},
      {ArgType::U32, R"({"k": 1.5})", false},
      {ArgType::U32, R"({"k": 1.0})", false},
      {ArgType::U32, R"({"k": 1e3})", false},
      {ArgType::U32, R"({"k": "1"})", false},
      {ArgType::U64, R"({"k": 18446744073709551615})", true, u64_max},
      {ArgType::U64, R"({"k": 18446744073709551616})", false},
      {ArgType::U64, R"({"k": -10})", false},
      {ArgType::U64, R"({"k": 2.5})", false},
      {ArgType::U64, R"({"k": "7"})", false},
      {ArgType::I64, R"({"k": -9223372036854775808})", true, std::int64_t{INT64_MIN}},
      {ArgType::I64, R"({"k": 9223372036854775807})", true, std::int64_t{INT64_MAX}},
      {ArgType::I64, R"({"k": 9223372036854775808})", false},
      {ArgType::I64, R"({"k": -9223372036854775809})", false},
      {ArgType::I64, R"({"k": 1.5})", false},
      {ArgType::I64, R"({"k": "1"})", false},
      {ArgType::Text, R"({"k": ""})", true, ""},
      {ArgType::Text, R"({"k": null})", false},
      {ArgType::Text, R"({"k": 5})", false},
      {ArgType::OptionalText, R"({"k": "x"})", true, "x"},
      {ArgType::OptionalText, R"({"k": null})", true, nullptr, true},
      {ArgType::OptionalText, R"({})", true, nullptr, true},
      {ArgType::OptionalText, R"({"k": 5})", false},
      {ArgType::Bytes, R"({"k": [0, 255]})", true},
      {ArgType::Bytes, R"({"k": []})", true},
      {ArgType::Bytes, R"({"k": [256]})", false},
      {ArgType::Bytes, R"({"k": [-1]})", false},
      {ArgType::Bytes, R"({"k": [1.0]})", false},
      {ArgType::Bytes, R"({"k": "AAE="})", false},
      {ArgType::U64Array, R"({"k": [0, 18446744073709551615]})", true},
      {ArgType::U64Array, R"({"k": [1, -1]})", false},
      {ArgType::U64Array, R"({"k": 1})", false},
      {ArgType::List, R"({"k": [{"dateKey": "20260101", "goal": 1500, "revokedRequestIds": ["a"]}]})", true},
      {ArgType::List, R"({"k": []})", true},
      // Each day is the command's to judge, one by one: a bad day refuses no other.
      {ArgType::List, R"({"k": [{}, {"dateKey": 20260101}, {"dateKey": "20260101", "goal": -1}]})", true},
      {ArgType::List, R"({"k": {"dateKey": "20260101"}})", false},
      {ArgType::Value, R"({"k": null})", true, nullptr},
      {ArgType::Value, R"({"k": [1, {"a": 2}]})", true},
      {ArgType::Value, R"({})", false},
      {ArgType::OptionalValue, R"({"k": {"a": 1}})", true},
      {ArgType::OptionalValue, R"({"k": null})", true, nullptr, true},
      {ArgType::OptionalValue, R"({})", true, nullptr, true},
      {ArgType::OptionalOutcome, R"({"k": "timedOut"})", true, "timedOut"},
      {ArgType::OptionalOutcome, R"({"k": "confirmed"})", true, "confirmed"},
      {ArgType::OptionalOutcome, R"({"k": "Skipped"})", false},
      {ArgType::OptionalOutcome, R"({"k": 1})", false},
      {ArgType::OptionalOutcome, R"({})", true, nullptr, true},
  };
  for (const auto& c : cases) {
    // Names the row in every failure below, which would otherwise show only the line inside the
    // loop.
    SCOPED_TRACE(std::string(c.payload) + " as type " + std::to_string(static_cast<int>(c.type)));
    const Json payload = J(c.payload);
    auto got = take_arg("cmd", ArgSpec{"k", c.type}, payload);
    ASSERT_EQ(got.has_value(), c.accepted) << (got ? "" : got.error());
    if (!c.accepted) {
      // Only the shared start of the message is checked here; full texts are compared in the tests
      // that follow.
      EXPECT_TRUE(got.error().starts_with("invalid args `k` for command `cmd`: ")) << got.error();
      continue;
    }
    // Absent must arrive as the empty alternative, so a body can tell it from a value that was
    // sent.
    if (c.none) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(*got));
      continue;
    }
    // For a Value argument a sent null is real data, so it must not arrive as the empty
    // alternative.
    EXPECT_FALSE(std::holds_alternative<std::monostate>(*got));
    // For [0, 255] the row has no value, so the payload's own array is expected. For a Value of
    // null both are null and `value` is used. Rows without the key never get here, since they were
    // refused or were "none", so at("k") finds its key.
    EXPECT_EQ(as_json(*got), c.value.is_null() && !payload.at("k").is_null() ? payload.at("k") : c.value);
  }
}

// A dispatcher whose bodies run on the test's thread (synchronous) or a virtual executor.
struct VirtualHarness {
  FakeUiThread ui;
  VirtualClock clock;
  VirtualExecutor executor{clock};
  // Declared after the event loop and the executor because it is constructed from them, as the
  // executor is from the clock.
  Dispatcher dispatcher{ui, executor};
  Replies replies;

  // Makes one call and returns its reply. A synchronous command answers inside dispatch(), as the
  // harness lives on the test's thread; an asynchronous one waits for run_ready(). Counting before
  // and after catches both a missing and a doubled reply.
  Answer call(std::string name, std::string_view args) {
    const std::size_t before = replies.now().size();
    EXPECT_TRUE(dispatcher.dispatch(CommandCall{std::move(name), J(args), "main"}, replies.callback()));
    executor.run_ready();
    auto answers = replies.now();
    EXPECT_EQ(answers.size(), before + 1) << "exactly one reply";
    // The newest reply is the last one. The marker avoids calling back() on an empty list when no
    // reply came.
    return answers.empty() ? Answer{false, "<none>"} : answers.back();
  }
};

TEST(DispatcherArgs, FailuresRejectBeforeTheBodyRuns) {
  VirtualHarness h;
  int runs = 0;
  std::vector<std::string> seen;
  auto counting = [&](const CommandArgs& args) -> CommandResult {
    ++runs;
    seen.push_back(args.text("requestId") + "/" + std::to_string(args.u64("amount")) + "/" +
                   args.optional_text("drinkType").value_or("<none>"));
    return OrderedJson(nullptr);
  };
  h.dispatcher.wire("record_drink", counting);

  // The row with amount 1.5 also lacks requestId, but amount is checked first and is the only one
  // named. Keys are case-sensitive, so "Amount" counts as missing, while unknown keys such as
  // "extra" are ignored.
  struct Case {
    const char* args;
    const char* rejection;  // nullptr: accepted
  } cases[] = {
      {R"({"amount": -10, "requestId": "r"})",
       "invalid args `amount` for command `record_drink`: invalid value: integer `-10`, expected u64"},
      // The first failing argument is the one reported.
      {R"({"amount": 1.5})",
       "invalid args `amount` for command `record_drink`: invalid type: floating point `1.5`, expected u64"},
      {R"({"amount": 250})",
       "invalid args `requestId` for command `record_drink`: command record_drink missing required key requestId"},
      {R"({"Amount": 250, "requestId": "r"})",
       "invalid args `amount` for command `record_drink`: command record_drink missing required key amount"},
      {R"({"amount": 250, "requestId": "a", "drinkType": null, "extra": [1]})", nullptr},
      {R"({"amount": 250, "requestId": "b", "drinkType": "tea"})", nullptr},
      {R"({"amount": 250, "requestId": "c", "drinkType": 3})",
       "invalid args `drinkType` for command `record_drink`: invalid type: integer `3`, expected a string"},
      // A payload that is not an object has no keys.
      {R"([250, "r"])",
       "invalid args `amount` for command `record_drink`: command record_drink missing required key amount"},
  };
  for (const auto& c : cases) {
    const int before = runs;
    Answer a = h.call("record_drink", c.args);
    if (c.rejection) {
      EXPECT_FALSE(a.ok) << c.args;
      EXPECT_EQ(a.payload, rejection(c.rejection)) << c.args;
      // A refused argument must stop the call before the body, so the run count stays the same.
      EXPECT_EQ(runs, before) << c.args;
    } else {
      EXPECT_TRUE(a.ok) << c.args << " " << a.payload;
      EXPECT_EQ(a.payload, "null");
      EXPECT_EQ(runs, before + 1) << c.args;
    }
  }
  // Only the two accepted rows reached the body. A null drink type arrived as absent, not as text.
  EXPECT_EQ(seen, (std::vector<std::string>{"a/250/<none>", "b/250/tea"}));
}

// A known but unwired command is still accepted by dispatch() and answered with a rejection,
// unlike an unknown name. Its arguments are checked first, so a bad call gets the same message
// whether or not a body is wired.
TEST(DispatcherReplies, UnwiredCommandsSayNotAvailableAfterCheckingArguments) {
  VirtualHarness h;
  EXPECT_EQ(h.call("get_streak", "{}").payload, rejection("get_streak is not available yet"));
  EXPECT_EQ(h.call("call_reminder", "{}").payload, rejection("call_reminder is not available yet"));
  // The largest U32 passes the check and gets as far as the missing body; one more, in the next
  // call, fails at the argument.
  EXPECT_EQ(h.call("ack_streak", R"({"days": 4294967295})").payload, rejection("ack_streak is not available yet"));
  EXPECT_EQ(
      h.call("ack_streak", R"({"days": 4294967296})").payload,
      rejection("invalid args `days` for command `ack_streak`: invalid value: integer `4294967296`, expected u32"));
  EXPECT_EQ(h.call("set_desktop_widget", R"({"enabled": "true"})").payload,
            rejection("invalid args `enabled` for command `set_desktop_widget`: invalid type: string \"true\", "
                      "expected a boolean"));
  // A list is checked as a list only; its elements are the command's to read.
  EXPECT_EQ(h.call("sync_merge_remote_days", R"({"days": [{}, 5]})").payload,
            rejection("sync_merge_remote_days is not available yet"));
  EXPECT_EQ(h.call("sync_merge_remote_days", R"({"days": {"dateKey": "20260101"}})").payload,
            rejection("invalid args `days` for command `sync_merge_remote_days`: invalid type: map, expected a "
                      "sequence of SyncDay"));
}

TEST(DispatcherReplies, AnswersInFieldOrder) {
  VirtualHarness h;
  // The keys are added in an order that is not alphabetical: sorting would put nextReminderAt
  // before reason. Comparing the exact text therefore shows that insertion order survives.
  h.dispatcher.wire("sync_desktop_state", [](const CommandArgs&) -> CommandResult {
    OrderedJson a = OrderedJson::object();
    a["available"] = true;
    a["reason"] = "active";
    a["nextReminderAt"] = 0;
    a["remoteReminderAt"] = 5;
    return a;
  });
  Answer a = h.call("sync_desktop_state", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.payload, R"({"available":true,"reason":"active","nextReminderAt":0,"remoteReminderAt":5})");
}

TEST(DispatcherReplies, EveryFailureOfABodyIsExactlyOneRejection) {
  VirtualHarness h;
  // The text of a standard exception becomes part of the rejection, after the command's name.
  h.dispatcher.wire("get_streak", [](const CommandArgs&) -> CommandResult { throw std::runtime_error("boom"); });
  // A thrown int carries no message, so the rejection can only name the command.
  h.dispatcher.wire("call_reminder", [](const CommandArgs&) -> CommandResult { throw 42; });
  // An error that the body returns is passed on word for word, without the command's name, so the
  // caller can compare it with a fixed code.
  h.dispatcher.wire("ack_makeup", [](const CommandArgs&) -> CommandResult { return std::unexpected("no_cards_left"); });
  // Reads an argument the command does not have.
  h.dispatcher.wire("pause_timer", [](const CommandArgs& args) -> CommandResult { return OrderedJson(args.u64("x")); });
  // An answer that cannot be written as JSON text.
  h.dispatcher.wire("get_reminder_session",
                    [](const CommandArgs&) -> CommandResult { return OrderedJson(std::string("\xff")); });

  EXPECT_EQ(h.call("get_streak", "{}").payload, rejection("command get_streak failed: boom"));
  EXPECT_EQ(h.call("call_reminder", "{}").payload, rejection("command call_reminder failed"));
  EXPECT_EQ(h.call("ack_makeup", R"({"date": "20260101"})").payload, rejection("no_cards_left"));
  // Asking for an undeclared argument fails inside the body and is reported like any other failure
  // there. Only the start is compared, as the rest is the lookup's own wording.
  Answer wrong_key = h.call("pause_timer", "{}");
  EXPECT_FALSE(wrong_key.ok);
  EXPECT_TRUE(wrong_key.payload.starts_with(R"("command pause_timer failed: )")) << wrong_key.payload;
  // The byte 0xff is not valid UTF-8, so this failure comes after the body has returned, while its
  // answer is being written. It must still end in one rejection.
  Answer bad_utf8 = h.call("get_reminder_session", "{}");
  EXPECT_FALSE(bad_utf8.ok);
  // After all that the dispatcher still answers.
  h.dispatcher.wire("start_timer", [](const CommandArgs&) -> CommandResult { return OrderedJson(nullptr); });
  EXPECT_EQ(h.call("start_timer", R"({"unused": 1})").payload, "null");
}

TEST(DispatcherReplies, AsyncBodiesRunConcurrentlyOnThePoolAndBothAnswer) {
  FakeUiThread ui;
  Replies replies;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  // Atomic because two workers may run the throwing body at the same time.
  std::atomic<int> throwing_calls{0};
  {
    // The pool lives in an inner scope, so the final counts below are read after it is gone and
    // cannot miss a late extra reply.
    ThreadPoolExecutor executor(2, "test-pool");
    Dispatcher dispatcher(ui, executor);
    dispatcher.wire("record_drink", [&](const CommandArgs& args) -> CommandResult {
      // The first two calls wait for each other: only calls running at once can pass.
      {
        std::unique_lock lock(mutex);
        ++started;
        cv.notify_all();
        // With one worker the first call would wait for a second one queued behind it. The limit
        // turns that deadlock into the error "ran alone", so the test fails instead of hanging.
        if (!cv.wait_for(lock, 30s, [&] { return started >= 2; })) return std::unexpected("ran alone");
      }
      OrderedJson a = OrderedJson::object();
      a["added"] = args.u64("amount");
      return a;
    });
    dispatcher.wire("undo_drink", [&](const CommandArgs&) -> CommandResult {
      ++throwing_calls;
      throw std::runtime_error("worker fault");
    });
    ASSERT_TRUE(
        dispatcher.dispatch({"record_drink", J(R"({"amount": 100, "requestId": "a"})"), "main"}, replies.callback()));
    ASSERT_TRUE(
        dispatcher.dispatch({"record_drink", J(R"({"amount": 200, "requestId": "b"})"), "widget"}, replies.callback()));
    auto answers = replies.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    // Either call may finish first, so the answers are compared without regard to order.
    std::multiset<std::string> payloads;
    for (const auto& a : answers) {
      EXPECT_TRUE(a.ok);
      payloads.insert(a.payload);
    }
    EXPECT_EQ(payloads, (std::multiset<std::string>{R"({"added":100})", R"({"added":200})"}));

    // A body that throws on a worker: one rejection each, and the workers live on.
    for (int i = 0; i < 4; ++i) {
      // Four throwing calls on two workers: if a throw ended its worker, none would be left for
      // the later ones.
      dispatcher.dispatch({"undo_drink", J(R"({"date": "20260101", "requestId": "x"})"), "main"}, replies.callback());
    }
    answers = replies.wait_for(6);
    ASSERT_EQ(answers.size(), 6u);
    // Replies are kept in order of arrival and two were in before these calls, so indices 2 to 5
    // are the four rejections.
    for (std::size_t i = 2; i < 6; ++i)
      EXPECT_EQ(answers[i].payload, rejection("command undo_drink failed: worker fault"));
    // `started` is already 2, so this call finds its condition met and does not wait for a
    // partner.
    dispatcher.dispatch({"record_drink", J(R"({"amount": 1, "requestId": "c"})"), "main"}, replies.callback());
    EXPECT_EQ(replies.wait_for(7).size(), 7u);
  }
  EXPECT_EQ(throwing_calls.load(), 4);
  // Three recorded drinks and four rejections make seven; a doubled reply would raise the count.
  EXPECT_EQ(replies.now().size(), 7u);
}

TEST(DispatcherReplies, WaitsOnTheUserNeverHoldTheWorkersThatRecordDrinks) {
  // Two workers, as on a two-core machine: a sign-in and an open file dialog both wait.
  FakeUiThread ui;
  Replies replies;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  {
    ThreadPoolExecutor executor(2, "test-pool");
    ThreadPoolExecutor waits(4, "test-waits");
    // The third argument is the pool for commands that wait on the user. Without it the two
    // waiting calls would fill both workers, and the drink would sit behind them.
    Dispatcher dispatcher(ui, executor, waits);
    const auto waiting = [&](const CommandArgs&) -> CommandResult {
      std::unique_lock lock(mutex);
      // Held for up to 60 s, twice the limit of wait_for(), so a drink stuck behind these calls
      // fails the test instead of slipping through late. The bound also lets the pool finish if
      // the test stops early.
      cv.wait_for(lock, 60s, [&] { return released; });
      return OrderedJson(nullptr);
    };
    dispatcher.wire("google_oauth_sign_in", waiting);
    dispatcher.wire("preview_drink_import", waiting);
    dispatcher.wire("record_drink", [](const CommandArgs&) -> CommandResult { return OrderedJson("recorded"); });
    ASSERT_TRUE(dispatcher.dispatch({"google_oauth_sign_in", J("{}"), "main"}, replies.callback()));
    ASSERT_TRUE(dispatcher.dispatch({"preview_drink_import", J("{}"), "main"}, replies.callback()));
    ASSERT_TRUE(
        dispatcher.dispatch({"record_drink", J(R"({"amount": 100, "requestId": "a"})"), "main"}, replies.callback()));
    // Answered while both waits still hold (they hold far longer than this wait's limit).
    const auto answers = replies.wait_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload, R"("recorded")");
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, so a waiting body cannot check the old value and go to sleep just
      // after the notification.
      released = true;
    }
    cv.notify_all();
    EXPECT_EQ(replies.wait_for(3).size(), 3u);
  }
  // These commands must be marked as waiting, or they would run on the ordinary workers. The
  // second list must not be: confirm_drink_import is among the ordinary ones although its preview
  // step waits.
  for (const auto name : {"google_oauth_sign_in", "export_drink_backup", "preview_drink_import", "save_stats_png",
                          "save_drink_history_csv"}) {
    EXPECT_TRUE(waits_on_user(name)) << name;
  }
  for (const auto name : {"record_drink", "undo_drink", "confirm_drink_import", "sync_merge_remote_days"}) {
    EXPECT_FALSE(waits_on_user(name)) << name;
  }
}

TEST(DispatcherReplies, SyncCommandsRunOnTheEventLoopThread) {
  FakeUiThread ui;
  VirtualClock clock;
  VirtualExecutor executor(clock);
  Dispatcher dispatcher(ui, executor);
  Replies replies;
  std::thread::id ran_on;
  dispatcher.wire("start_timer", [&](const CommandArgs&) -> CommandResult {
    ran_on = std::this_thread::get_id();
    return OrderedJson(nullptr);
  });
  // On the event-loop thread: answered inside dispatch.
  ASSERT_TRUE(dispatcher.dispatch({"start_timer", Json::object(), "main"}, replies.callback()));
  // No run_posted() was needed, so the reply came during the call itself.
  EXPECT_EQ(replies.now().size(), 1u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // From another thread: posted to the event loop, never run on the caller.
  ran_on = {};
  // Joined before anything is checked, so the post has certainly happened. The count staying at 1
  // then shows that the body is waiting for the loop and did not run on the other thread.
  std::thread([&] { dispatcher.dispatch({"start_timer", Json::object(), "main"}, replies.callback()); }).join();
  EXPECT_EQ(replies.now().size(), 1u);
  EXPECT_EQ(ui.run_posted(), 1u);
  EXPECT_EQ(replies.now().size(), 2u);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(DispatcherReplies, ArgumentsSentUnreadAreReadInTheTask) {
  FakeUiThread ui;
  VirtualClock clock;
  VirtualExecutor executor(clock);
  Dispatcher dispatcher(ui, executor);
  // Tells whether a caller may hand over arguments still unread. That holds for the two
  // asynchronous commands here; a synchronous one and an unknown name give false.
  EXPECT_TRUE(dispatcher.reads_args_aside("restore_cloud_snapshot"));
  EXPECT_TRUE(dispatcher.reads_args_aside("record_drink"));
  EXPECT_FALSE(dispatcher.reads_args_aside("start_timer"));
  EXPECT_FALSE(dispatcher.reads_args_aside("nosuch"));
  std::vector<std::uint64_t> amounts;
  dispatcher.wire("record_drink", [&](const CommandArgs& args) -> CommandResult {
    amounts.push_back(args.u64("amount"));
    return OrderedJson(nullptr);
  });
  Replies replies;
  int reads = 0;
  // Builds a call whose argument object is empty and whose real arguments come from the reader.
  // The reader keeps its own copy of the answer, as it runs long after this lambda has returned.
  auto unread = [&](std::expected<Json, std::string> answer) {
    CommandCall call{"record_drink", Json::object(), "main"};
    call.read_args = [&reads, answer] {
      ++reads;
      return answer;
    };
    return call;
  };
  ASSERT_TRUE(dispatcher.dispatch(unread(J(R"({"amount": 150, "requestId": "a"})")), replies.callback()));
  // Here the reading itself fails. The reader's text must reach the caller unchanged, as its
  // message already names the command.
  ASSERT_TRUE(dispatcher.dispatch(unread(std::unexpected("invalid args `args` for command `record_drink`: x")),
                                  replies.callback()));
  ASSERT_TRUE(dispatcher.dispatch(unread(J(R"({"amount": "150", "requestId": "b"})")), replies.callback()));
  EXPECT_EQ(reads, 0);  // not where the call was dispatched
  // One task per call. Each reads its arguments once, so three tasks give three reads, the failed
  // one included.
  EXPECT_EQ(executor.run_ready(), 3u);
  EXPECT_EQ(reads, 3);
  auto answers = replies.now();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[1].payload, rejection("invalid args `args` for command `record_drink`: x"));
  // This call was read without trouble, but its amount is the string "150". Arguments read late go
  // through the same type checks as those sent along.
  EXPECT_FALSE(answers[2].ok);
  EXPECT_TRUE(answers[2].payload.starts_with("\"invalid args `amount` for command `record_drink`"))
      << answers[2].payload;
  // Only the first call reached the body; the other two were rejected before it.
  EXPECT_EQ(amounts, std::vector<std::uint64_t>{150});
}

TEST(DispatcherReplies, ATaskDroppedAtShutdownStillRejects) {
  FakeUiThread ui;
  Replies replies;
  {
    VirtualClock clock;
    VirtualExecutor executor(clock);
    // Declared after the executor, so it is destroyed first. The rejection therefore arrives when
    // the dispatcher is already gone, and the task has to carry all it needs to reply.
    Dispatcher dispatcher(ui, executor);
    dispatcher.wire("call_reminder", [](const CommandArgs&) -> CommandResult { return OrderedJson(true); });
    dispatcher.dispatch({"call_reminder", Json::object(), "main"}, replies.callback());
    // run_ready() is never called, so the task is still queued when the scope ends.
    EXPECT_TRUE(replies.now().empty());
  }  // the executor goes away with the task unrun
  auto answers = replies.now();
  // Destroying an unrun task counts as its end and gives exactly one reply, so a caller is not
  // left waiting at shutdown.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].payload, rejection("command call_reminder ended without a reply"));
}

TEST(DispatcherWiring, WireRefusesUnknownNames) {
  VirtualHarness h;
  // Wiring an unknown name throws, where dispatching one merely returns false. A misspelt name
  // thus shows up at start-up and not as a command that never gets its body.
  EXPECT_THROW(h.dispatcher.wire("Quit", [](const CommandArgs&) -> CommandResult { return OrderedJson(); }),
               std::invalid_argument);
  // The refused name leaves no entry behind.
  EXPECT_TRUE(h.dispatcher.wired().empty());
}

}  // namespace
}  // namespace zavo
