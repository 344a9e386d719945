/*
 * Sends reminder commands by name, with JSON arguments, through a Dispatcher and checks the ok
 * flag and JSON text that come back, along with the closing events and stored totals they lead to.
 * The fixture wires the commands to the ReminderSessions its base class builds. One test follows a
 * page from opening through a drink to closing, the other passes arguments that must be refused.
 */
#include "core/app/localization.hpp"
#include "core/reminders/reminder_commands.hpp"

#include <gtest/gtest.h>

#include "core/app/dispatcher.hpp"
#include "reminder_test_support.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// Posted work runs at once on the calling thread, so nothing waits for a real UI loop.
class InlineUi final : public UiThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool is_ui_thread() const override { return true; }
};

class ReminderCommandsTest : public reminder_test::SessionFixture {
 protected:
  void SetUp() override {
    // The base has to run first: it creates sessions_, which the next line dereferences.
    SessionFixture::SetUp();
    wire_reminder_commands(dispatcher_, *sessions_);
  }

  // Dispatches one command and drains the executor, so the answer has to arrive before run_ready()
  // returns. With no answer the result is {false, "no answer"}, which fails a check for success.
  // args_json must parse, since the result is dereferenced directly.
  std::pair<bool, std::string> call(const std::string& name, const char* args_json = "{}") {
    std::optional<std::pair<bool, std::string>> answer;
    EXPECT_TRUE(dispatcher_.dispatch(CommandCall{name, *parse_json(args_json), "reminder_0"},
                                     [&](bool ok, std::string payload) { answer.emplace(ok, payload); }));
    executor_.run_ready();
    return answer.value_or(std::pair<bool, std::string>{false, "no answer"});
  }

  InlineUi ui_;
  Dispatcher dispatcher_{ui_, executor_};
};

TEST_F(ReminderCommandsTest, APageDrinksThroughTheCommands) {
  EXPECT_EQ(call("get_reminder_session"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(call("call_reminder"), (std::pair<bool, std::string>{true, "true"}));
  EXPECT_EQ(call("call_reminder"), (std::pair<bool, std::string>{true, "true"}));
  auto [ok, id_json] = call("get_reminder_session");
  ASSERT_TRUE(ok);
  // The payload is JSON text with the id in quotes, so it is parsed before being spliced into the
  // arguments below.
  const std::string id = parse_json(id_json)->get<std::string>();

  const std::string drink = R"({"amount": 200, "session": ")" + id + R"("})";
  EXPECT_EQ(call("record_reminder_drink", drink.c_str()),
            (std::pair<bool, std::string>{
                true, R"({"date":"20250315","total":200,"goal":1500,"added":true,"goalReached":false,"nextAt":0})"}));
  // The windows hear of it from the drink history itself, not as of a notification drink (that
  // would sound it a second time).
  EXPECT_TRUE(events_.named(kDrinkRecordedEvent).empty());
  auto refused = call("record_reminder_drink", R"({"amount": 200, "session": "other"})");
  EXPECT_FALSE(refused.first);
  // Error texts travel as JSON too, hence the dump() on the expected side.
  EXPECT_EQ(refused.second, Json(std::string(tr(kReminderSessionEnded))).dump());

  EXPECT_EQ(call("hold_reminder_countdown"), (std::pair<bool, std::string>{true, "null"}));
  const std::string hide = R"({"outcome": "skipped", "expectedSession": ")" + id + R"("})";
  EXPECT_EQ(call("hide_reminder_windows", hide.c_str()), (std::pair<bool, std::string>{true, "null"}));
  // The page asked for "skipped", but the recorded drink turns the outcome into "confirmed".
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "confirmed");
  EXPECT_EQ(reminder_day("20250315")["confirmed"], 1);
}

TEST_F(ReminderCommandsTest, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  open_session();
  // Negative, fractional, missing session and text instead of a number. The "invalid args" wording
  // shows that the arguments were refused, not the session id "x", which is not the open one
  // either.
  for (const char* args : {R"({"amount": -5, "session": "x"})", R"({"amount": 2.5, "session": "x"})",
                           R"({"amount": 200})", R"({"amount": "200", "session": "x"})"}) {
    auto answer = call("record_reminder_drink", args);
    EXPECT_FALSE(answer.first) << args;
    EXPECT_NE(answer.second.find("invalid args"), std::string::npos) << args;
  }
  auto outcome = call("hide_reminder_windows", R"({"outcome": "drank"})");
  EXPECT_FALSE(outcome.first);
  EXPECT_NE(outcome.second.find("unknown variant `drank`"), std::string::npos);
  EXPECT_TRUE(sessions_->get_reminder_session().value().has_value()) << "nothing closed";

  auto hidden = call("hide_reminder_window", R"({"label": "main"})");
  EXPECT_FALSE(hidden.first);
  // Hiding one window leaves the session open, so the next command still has one to close; its
  // null outcome counts as skipped.
  EXPECT_EQ(call("hide_reminder_window", R"({"label": "reminder_0"})"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(call("hide_reminder_windows", R"({"outcome": null, "expectedSession": null})"),
            (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "skipped");
}

}  // namespace
}  // namespace zavo
