/*
 * Drives the drink commands the way a page does, by command name and JSON text, and checks both
 * the answer and what lands on disk. SetUp wires the handlers into a dispatcher over the fixture's
 * stores and clock. The helper call() then dispatches one command, drains the executor and hands
 * back the success flag with the raw payload text. Steps within a test build on each other: the
 * undo needs the drink recorded before it, and the picture export needs a path put into the dialog
 * double first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/app/dispatcher.hpp"
#include "core/drinks/drink_commands.hpp"
#include "drink_test_support.hpp"

namespace zavo {
namespace {

using namespace testing_support;

// Runs posted work at once on the calling thread, so nothing posted here waits for an event loop
// and answers come back within the test's own call stack.
class InlineUiThread final : public UiThread {
 public:
  void post(std::function<void()> fn) override { fn(); }
  bool is_ui_thread() const override { return true; }
};

class PickingDialogs final : public Dialogs {
 public:
  std::expected<std::optional<fs::path>, std::string> save_file(const SaveDialogRequest& request) override {
    titles.push_back(request.title);
    return choice;
  }
  // Empty means the user cancelled, which is the state a test starts in; set a path to make the
  // next save go through.
  std::optional<fs::path> choice;
  std::vector<std::string> titles;
};

class DrinkCommands : public DrinkFixture {
 protected:
  void SetUp() override {
    DrinkFixture::SetUp();
    wire_drink_commands(dispatcher_, *stores_, clock_, dialogs_);
  }

  // The call as a page makes it: name and one JSON object; answers (ok, payload JSON text).
  std::pair<bool, std::string> call(const std::string& name, const char* args_json) {
    // Stays empty until the callback runs, which tells a command that never answered from one that
    // answered with failure.
    std::optional<std::pair<bool, std::string>> answer;
    const bool known = dispatcher_.dispatch(CommandCall{name, *parse_json(args_json), "main"},
                                            [&](bool ok, std::string payload) { answer.emplace(ok, payload); });
    EXPECT_TRUE(known) << name;
    // A handler may finish on the executor, so the queue is drained before the answer is read.
    executor_.run_ready();
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(std::pair<bool, std::string>{false, ""});
  }

  // Declared before dispatcher_, which is built from it; members are initialised in declaration
  // order.
  InlineUiThread ui_;
  PickingDialogs dialogs_;
  Dispatcher dispatcher_{ui_, executor_};
};

TEST_F(DrinkCommands, APageRecordsAndUndoesADrinkAndTheFileShowsIt) {
  auto recorded = call("record_drink", R"({"amount": 250, "requestId": "3b1f", "drinkType": null})");
  ASSERT_TRUE(recorded.first) << recorded.second;
  EXPECT_EQ(recorded.second,
            R"({"date":"20250315","total":250,"goal":1500,"added":true,"goalReached":false,"nextAt":0})");
  // The page sends the bare id 3b1f, but it is stored with the prefix "manual:". The undo below
  // therefore has to name "manual:3b1f".
  EXPECT_EQ(history_on_disk()["20250315"]["entries"][0]["requestId"], "manual:3b1f");
  // A null drinkType is accepted and stored as water.
  EXPECT_EQ(history_on_disk()["20250315"]["entries"][0]["type"], "water");

  auto undone = call("undo_drink", R"({"date": "20250315", "requestId": "manual:3b1f"})");
  ASSERT_TRUE(undone.first) << undone.second;
  EXPECT_EQ(undone.second, R"({"total":0,"undone":true})");
  EXPECT_EQ(history_on_disk()["20250315"]["entries"], Json::array());
  // The undone id is kept on the day although its entry is gone.
  EXPECT_EQ(history_on_disk()["20250315"]["revokedRequestIds"], Json::array({"manual:3b1f"}));

  auto refused = call("record_drink", R"({"amount": 15, "requestId": "x"})");
  EXPECT_FALSE(refused.first);
  EXPECT_EQ(refused.second, R"("Unsupported drink amount")");
}

TEST_F(DrinkCommands, StreakAndExportCommandsAnswerThroughTheDispatcher) {
  auto streak = call("get_streak", "{}");
  ASSERT_TRUE(streak.first);
  EXPECT_EQ(
      streak.second,
      R"({"current":0,"best":0,"todayCompleted":false,"milestone":0,"cardsLeft":1,"makeups":[],"candidates":[]})");
  auto ack = call("ack_streak", R"({"days": 7})");
  ASSERT_TRUE(ack.first);
  EXPECT_EQ(ack.second, "null");
  auto makeup = call("ack_makeup", R"({"date": "2025-03-15"})");
  EXPECT_FALSE(makeup.first);
  EXPECT_EQ(makeup.second, R"("out_of_window")");

  auto cancelled = call("save_drink_history_csv", R"({"content": "a,b\r\n"})");
  ASSERT_TRUE(cancelled.first);
  EXPECT_EQ(cancelled.second, "null");
  // The same dialog double now returns a path, so the answer changes from null to that path as a
  // JSON string.
  dialogs_.choice = root_ / "stats.png";
  // The four numbers are the bytes 0x89, 'P', 'N' and 'G', compared with the file's content below.
  auto saved = call("save_stats_png", R"({"bytes": [137, 80, 78, 71]})");
  ASSERT_TRUE(saved.first) << saved.second;
  EXPECT_EQ(saved.second, to_compact_json(Json((root_ / "stats.png").string())));
  EXPECT_EQ(slurp(root_ / "stats.png"), "\x89PNG");
  EXPECT_EQ(dialogs_.titles, (std::vector<std::string>{"Export drink history", "Save picture"}));
}

}  // namespace
}  // namespace zavo
