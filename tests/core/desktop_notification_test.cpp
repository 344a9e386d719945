/*
 * Checks the desktop reminder notifications from the buttons they offer to what an answer leaves
 * behind in the day's record, the reminder counts, the events, the tracking and the log. A
 * DesktopNotifier runs against an in-memory server, with a clock and an executor that the tests
 * move by hand. A typical test sends a reminder, advances the clock, answers through the stored
 * callbacks, lets the executor run and then reads the results. The tests named
 * DesktopNotificationTables call free functions directly and need no notifier.
 */
#include "core/app/figures.hpp"
#include "core/app/localization.hpp"
#include "core/reminders/desktop_notification.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/reminders/encouragement.hpp"
#include "reminder_test_support.hpp"

namespace zavo {
namespace {

using reminder_test::SessionFixture;
using testing_support::slurp;
namespace fs = std::filesystem;

// A notification server in memory: keeps what was shown with its callbacks.
class FakeServer final : public NotificationServer {
 public:
  struct Shown {
    NotificationContent content;
    Callbacks callbacks;
  };
  // Stores the notification before reporting on it, so one that fails to show still takes a place
  // in the list. Tests that index the list count failed shows too.
  void show(NotificationContent content, Callbacks callbacks) override {
    shown.push_back({std::move(content), std::move(callbacks)});
    // Reports within the call itself, with fail_show as the result: nullopt means shown, a text is
    // the reason it was not.
    if (shown.back().callbacks.shown) shown.back().callbacks.shown(fail_show);
  }
  NotificationPermission permission() override { return permission_value; }
  std::string settings_target() override { return "gnome-control-center notifications"; }
  std::expected<void, std::string> open_settings() override {
    // A failed opening leaves the counter alone, so opened counts successes.
    if (open_error) return std::unexpected(*open_error);
    ++opened;
    return {};
  }
  // Plays the user's answer to one notification. The index follows the order of showing; at()
  // throws when nothing was shown there, instead of reading past the end.
  void answer(NotificationAnswer answer, std::size_t index = 0) {
    shown.at(index).callbacks.answered(std::move(answer));
  }

  std::vector<Shown> shown;
  std::optional<std::string> fail_show;
  std::optional<std::string> open_error;
  // The state test expects "unknown" for this default.
  NotificationPermission permission_value = NotificationPermission::NoServer;
  int opened = 0;
};

NotificationAnswer action(std::string id) { return {NotificationAnswer::Kind::Action, std::move(id)}; }

// Puts a notifier on top of the session fixture and gives it ports that count or record their
// calls, so a test can see what the notifier asked of the rest of the program.
class DesktopNotificationTest : public SessionFixture {
 public:
  void SetUp() override {
    SessionFixture::SetUp();
    // Built after the base set-up because the ports dereference stores_ here.
    notifier_ = std::make_unique<DesktopNotifier>(
        DesktopNotificationPorts{*stores_, clock_, executor_, timer_, listening_, server_,
                                 [this]() -> std::expected<void, std::string> {
                                   // Counted before the failure check, so attempts that fail are
                                   // included; the full-screen port below counts the same way.
                                   ++main_shown_;
                                   if (main_fails_) return std::unexpected(std::string("no window"));
                                   return {};
                                 },
                                 [this]() -> std::expected<bool, std::string> {
                                   ++full_screen_shown_;
                                   if (full_screen_fails_) return std::unexpected(std::string("no screen"));
                                   return true;
                                 },
                                 [this](std::string_view name, const Json& params) {
                                   // names() and tracked() take the same lock; anything else that
                                   // reads tracked_ has to hold it as well.
                                   std::lock_guard lock(tracked_mutex_);
                                   tracked_.push_back({std::string(name), params});
                                 },
                                 [this](std::uint64_t amount, const DrinkRecordResult& r) {
                                   // Keeps the amount beside the day's total after it: a first
                                   // drink of 250 ml gives {250, 250}.
                                   drinks_tracked_.push_back({amount, r.total});
                                 },
                                 "com.zavo.app", [this]() -> std::optional<fs::path> { return root_ / "logs"; }});
  }
  void TearDown() override {
    // The notifier goes first, since its ports refer to the stores, clock, executor and timer that
    // the base fixture provides.
    notifier_.reset();
    SessionFixture::TearDown();
  }

  // Sends a reminder and then runs what is ready on the executor, so follow-up work such as the
  // full-screen fallback is done when the test goes on.
  void send(std::vector<std::uint64_t> amounts = {250, 500}) {
    notifier_->send_desktop_reminder_notification(amounts);
    executor_.run_ready();
  }
  // Answers the first notification shown, whatever came later. A test with several of them calls
  // server_.answer with an index and runs the executor itself.
  void answer(NotificationAnswer a) {
    server_.answer(std::move(a));
    executor_.run_ready();
  }
  std::string log_text() { return slurp(root_ / "logs" / "notification.log"); }
  std::vector<std::string> names() {
    std::lock_guard lock(tracked_mutex_);
    std::vector<std::string> out;
    for (const auto& t : tracked_) out.push_back(t.name);
    return out;
  }
  // Gives the parameters of the first event with this name, so a later one of the same name stays
  // unseen. A null result is how the tests assert that nothing was tracked.
  Json tracked(std::string_view name) {
    std::lock_guard lock(tracked_mutex_);
    for (const auto& t : tracked_) {
      if (t.name == name) return t.params;
    }
    return Json();
  }

  FakeServer server_;
  int main_shown_ = 0;
  bool main_fails_ = false;
  int full_screen_shown_ = 0;
  bool full_screen_fails_ = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> drinks_tracked_;
  std::unique_ptr<DesktopNotifier> notifier_;
};

// Zeros are dropped before the limit of four is applied: five zeros followed by 100 still give
// drink-100. Duplicates stay, and so does 20000, although drink_action_amount accepts no more than
// 10000.
TEST(DesktopNotificationTables, ActionsPerAmountThenSkipAtMostFourDrinks) {
  struct Case {
    std::vector<std::uint64_t> amounts;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{0, 250, 250, 20000}, {"drink-250", "drink-250", "drink-20000", "skip"}},
      {{}, {"skip"}},
      {{10, 20, 30, 40, 50}, {"drink-10", "drink-20", "drink-30", "drink-40", "skip"}},
      {{0, 0, 0, 0, 0, 100}, {"drink-100", "skip"}},
  };
  for (const auto& c : cases) {
    const auto actions = reminder_actions(c.amounts, "Later");
    std::vector<std::string> ids;
    for (const auto& a : actions) ids.push_back(a.id);
    EXPECT_EQ(ids, c.ids);
  }
  const auto actions = reminder_actions(std::vector<std::uint64_t>{250}, "Later");
  // A drink's label is made from its amount, while the skip label is the caller's text unchanged.
  EXPECT_EQ(actions, (std::vector<NotificationAction>{{"drink-250", "+250 ml"}, {"skip", "Later"}}));
}

// The percentage is rounded down and stops at 100: 1999 of 2000 is 99.95, shown as 99, and 5000 of
// 2000 is 100. The band comes from the ratio instead, and its lower edge belongs to it: 500 of
// 2000 is exactly a quarter and falls in band 1, 499 in band 0.
TEST(DesktopNotificationTables, PercentAndBand) {
  struct Case {
    std::uint64_t goal, total, percent;
    std::size_t band;
  };
  for (const Case& c : {Case{2000, 1999, 99, 3}, Case{2000, 2000, 100, 3}, Case{2000, 5000, 100, 3}, Case{3, 2, 66, 2},
                        Case{1500, 0, 0, 0}, Case{2000, 500, 25, 1}, Case{2000, 1000, 50, 2}, Case{2000, 499, 24, 0}}) {
    EXPECT_EQ(progress_percent(c.total, c.goal), c.percent) << c.total << "/" << c.goal;
    EXPECT_EQ(encouragement_band(progress_ratio(c.total, c.goal)), c.band) << c.total << "/" << c.goal;
  }
}

TEST(DesktopNotificationTables, DrinkActionIds) {
  // Accepted are whole amounts from 1 to 10000, with leading zeros or one plus sign allowed. The
  // prefix is case-sensitive, nothing may surround the digits, and a number too large for 64 bits
  // gives no amount rather than a wrapped one.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"drink-300", 300}, {"drink-+300", 300}, {"drink-0300", 300}, {"drink-10000", 10000},
      {"drink-1", 1},     {"drink-10001", {}}, {"drink-0", {}},     {"drink-", {}},
      {"drink-+", {}},    {"drink--5", {}},    {"drink-5ml", {}},   {"drink-++5", {}},
      {"Skip", {}},       {"skip", {}},        {"Drink-5", {}},     {"drink-99999999999999999999999", {}},
      {"drink- 5", {}},
  };
  for (const auto& [id, amount] : cases) EXPECT_EQ(drink_action_amount(id), amount) << id;
}

TEST_F(DesktopNotificationTest, PermissionStateTable) {
  for (auto [permission, status] :
       {std::pair{NotificationPermission::NoServer, "unknown"}, std::pair{NotificationPermission::Allowed, "granted"},
        std::pair{NotificationPermission::TurnedOff, "denied"}}) {
    server_.permission_value = permission;
    // Compared as text, so the order of the members is held as well as their values.
    EXPECT_EQ(to_compact_json(notifier_->get_desktop_notification_state()),
              std::string(R"({"status":")") + status +
                  R"(","bundleId":"com.zavo.app","settingsUrl":"gnome-control-center notifications"})");
  }
  EXPECT_TRUE(notifier_->open_desktop_notification_settings().has_value());
  server_.open_error = "no settings program";
  // In the user's language, whichever it is.
  const std::uint8_t saved = CURRENT_LANGUAGE.load();
  // CURRENT_LANGUAGE is shared by the whole process, so the loop works on a value that was saved
  // first.
  for (auto [language, text] :
       {std::pair{Language::ZhCn, "打开通知设置失败：no settings program"},
        std::pair{Language::EnUs, "Could not open the notification settings: no settings program"},
        std::pair{Language::DeDe,
                  "Die Benachrichtigungseinstellungen konnten nicht geöffnet werden: no settings program"}}) {
    CURRENT_LANGUAGE = static_cast<std::uint8_t>(language);
    EXPECT_EQ(notifier_->open_desktop_notification_settings().error(), text);
  }
  // Later tests expect the language they started with. EXPECT does not leave the test on a
  // mismatch, so this line is still reached; an ASSERT in the loop could skip it.
  CURRENT_LANGUAGE = saved;
}

// Follows one reminder from its content to every trace of a confirmed drink: the day's record, the
// event, the reminder count, the tracking and the log.
TEST_F(DesktopNotificationTest, ReminderContentAndDrinkAnswer) {
  set_goal("1500");
  send({0, 250, 250, 20000});
  ASSERT_EQ(server_.shown.size(), 1u);
  const auto& content = server_.shown[0].content;
  EXPECT_EQ(content.title, "Time for a drink");
  EXPECT_EQ(content.subtitle, "0 / 1,500 ml · 0%");
  EXPECT_FALSE(content.body.empty());
  // The zero is dropped, which leaves three drinks and the skip action.
  EXPECT_EQ(content.actions.size(), 4u);
  EXPECT_EQ(content.app_id, "com.zavo.app");
  // It waits for the user, and a click on it has a name in servers' action menus.
  EXPECT_TRUE(content.resident);
  EXPECT_EQ(content.default_label, "Open");
  EXPECT_NE(log_text().find(" reminder notification sent (4 actions)\n"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"notification_shown"});

  // Not a whole number of seconds on purpose: 2900 ms must come out as displaySeconds 2, rounded
  // down.
  clock_.advance(std::chrono::milliseconds(2900));
  answer(action("drink-250"));
  EXPECT_EQ(day("20250315")["total"], 250);
  const auto recorded = events_.named(kDrinkRecordedEvent);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].payload["total"], 250);
  EXPECT_EQ(recorded[0].payload["added"], true);
  EXPECT_EQ(closed_payloads(),
            (std::vector<Json>{{{"day", "20250315"}, {"outcome", "confirmed"}, {"displaySeconds", 2}}}));
  EXPECT_EQ(reminder_day("20250315")["confirmed"], 1);
  // goal_reached_after is false because 250 is below the goal of 1500 set at the start.
  EXPECT_EQ(
      tracked("notification_action_drink"),
      (Json{{"amount", 250}, {"source", "notification"}, {"today_total_after", 250}, {"goal_reached_after", false}}));
  EXPECT_EQ(drinks_tracked_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{250, 250}}));
  EXPECT_FALSE(timer_.running.load());  // stopped until the re-sync task runs
  const Json entry = day("20250315")["entries"][0];
  EXPECT_TRUE(entry["requestId"].get<std::string>().starts_with("manual:notification:"));
  EXPECT_TRUE(entry["requestId"].get<std::string>().ends_with(":250:0"));
  EXPECT_NE(log_text().find("drink from the notification recorded +250ml, 250ml today"), std::string::npos);
}

// Whatever is neither a valid drink nor an expiry closes the reminder as skipped, an unknown
// action and a click on the body included. An empty tracked or log text in a case means that part
// is not checked.
TEST_F(DesktopNotificationTest, OtherAnswersCloseSkipped) {
  struct Case {
    NotificationAnswer answer;
    std::string tracked;
    std::string log;
  };
  const std::vector<Case> cases = {
      {action("skip"), "notification_skipped", "notification action: skip"},
      {action("drink-20000"), "", "unknown notification action: drink-20000"},
      {action("Skip"), "", "unknown notification action: Skip"},
      {{NotificationAnswer::Kind::Other, "dismissed"}, "", ""},
      {{NotificationAnswer::Kind::BodyClicked, ""}, "notification_opened", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    send();
    // Earlier notifications stay in the list, so case i answers notification i.
    server_.answer(cases[i].answer, i);
    executor_.run_ready();
    ASSERT_EQ(closed_payloads().size(), i + 1);
    EXPECT_EQ(closed_payloads()[i]["outcome"], "skipped") << i;
    if (!cases[i].tracked.empty()) {
      EXPECT_FALSE(tracked(cases[i].tracked).is_null()) << i;
    }
    if (!cases[i].log.empty()) {
      EXPECT_NE(log_text().find(cases[i].log), std::string::npos) << i;
    }
  }
  // None of the five answers may leave a drink behind, not even drink-20000, which looks like one
  // but is over the accepted amount.
  EXPECT_TRUE(day("20250315").is_null());
  EXPECT_TRUE(events_.named(kDrinkRecordedEvent).empty());
  EXPECT_EQ(tracked("notification_opened"), (Json{{"cold_start", false}}));
  // Of the five answers, the body click alone opens the window and the history.
  EXPECT_EQ(main_shown_, 1);
  EXPECT_EQ(events_.named(kOpenDrinkHistoryEvent).size(), 1u);
  EXPECT_EQ(reminder_day("20250315")["skipped"], 5);
}

// The server's own time-out is no choice of the user's: timed out, never skipped.
TEST_F(DesktopNotificationTest, ExpiryCountsAsTimedOut) {
  // The ten seconds stay below the limit on displaySeconds, so they are reported in full.
  send();
  clock_.advance(std::chrono::seconds(10));
  answer({NotificationAnswer::Kind::Expired, "closed: 1"});
  EXPECT_EQ(closed_payloads(),
            (std::vector<Json>{{{"day", "20250315"}, {"outcome", "timedOut"}, {"displaySeconds", 10}}}));
  EXPECT_EQ(reminder_day("20250315")["timedOut"], 1);
  EXPECT_EQ(reminder_day("20250315")["skipped"], 0);
  EXPECT_TRUE(tracked("notification_skipped").is_null());
  EXPECT_EQ(full_screen_shown_, 0);
}

TEST_F(DesktopNotificationTest, BodyClickWithoutMainWindowStillOpensHistory) {
  main_fails_ = true;
  send();
  clock_.advance(std::chrono::seconds(45));
  answer({NotificationAnswer::Kind::BodyClicked, ""});
  EXPECT_EQ(events_.named(kOpenDrinkHistoryEvent).size(), 1u);
  EXPECT_NE(log_text().find("showing the settings window failed: no window"), std::string::npos);
  // The display time is capped: 45 seconds passed, 30 are reported.
  EXPECT_EQ(closed_payloads().at(0)["displaySeconds"], 30);
}

TEST_F(DesktopNotificationTest, FailedDrinkClosesConfirmedAndTellsTheUser) {
  seed("20250301", 700);
  send({250});
  // Broken after the reminder is out and mended once the answer is handled, so the failure falls
  // on recording the drink.
  break_data_folder();
  answer(action("drink-250"));
  mend_data_folder();
  // The outcome tells what the user chose, not whether the saving worked.
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "confirmed");
  EXPECT_TRUE(events_.named(kDrinkRecordedEvent).empty());
  EXPECT_TRUE(tracked("notification_action_drink").is_null());
  // A recorded drink stops the timer until the re-sync; a failed one must leave it running.
  EXPECT_TRUE(timer_.running.load());
  ASSERT_EQ(server_.shown.size(), 2u);
  EXPECT_EQ(server_.shown[1].content.title, "Drink not saved");
  EXPECT_NE(server_.shown[1].content.body.find("+250 ml"), std::string::npos);
  EXPECT_TRUE(server_.shown[1].content.actions.empty());
  EXPECT_NE(log_text().find("drink from the notification failed +250ml: "), std::string::npos);
}

// A reminder no notification can carry is shown full screen instead; the full-screen session
// then closes it, not the notifier.
TEST_F(DesktopNotificationTest, ShowFailureAndLostAnswerRemindFullScreen) {
  // Three reminders follow: one that cannot be shown, one shown whose answer is lost, and one
  // where the full-screen fallback fails too.
  server_.fail_show = "no notification server";
  send();
  EXPECT_EQ(tracked("notification_shown_failed"), (Json{{"trigger", "desktop"}, {"reason", "send_failed"}}));
  EXPECT_NE(log_text().find("sending the notification failed: no notification server"), std::string::npos);
  EXPECT_EQ(full_screen_shown_, 1);
  EXPECT_NE(log_text().find("reminder shown full screen instead: no notification could be shown"), std::string::npos);

  server_.fail_show.reset();
  send();
  // Unchanged, because this reminder was shown; the fallback comes once its answer is lost.
  EXPECT_EQ(full_screen_shown_, 1);
  // Index 1, since the failed first reminder holds index 0.
  server_.shown[1].callbacks.lost("the server went away");
  executor_.run_ready();
  EXPECT_NE(
      log_text().find(
          "waiting for the notification answer failed: failed to get notification response: the server went away"),
      std::string::npos);
  EXPECT_EQ(full_screen_shown_, 2);

  full_screen_fails_ = true;
  server_.fail_show = "the server failed";
  send();
  EXPECT_NE(log_text().find("showing the full-screen reminder failed: no screen"), std::string::npos);
  // Holds for all three reminders, the last one included, where nothing reached the screen.
  EXPECT_TRUE(closed_payloads().empty());
}

TEST_F(DesktopNotificationTest, TestNotificationAfterDelay) {
  auto answer = notifier_->send_desktop_test_notification();
  // Running the ready work shows nothing yet; the notification is due after 800 ms.
  executor_.run_ready();
  EXPECT_TRUE(server_.shown.empty());
  executor_.advance(std::chrono::milliseconds(800));
  ASSERT_EQ(server_.shown.size(), 1u);
  const auto& content = server_.shown[0].content;
  EXPECT_EQ(content.title, "Notifications work");
  EXPECT_FALSE(content.subtitle.has_value());
  EXPECT_FALSE(content.app_id.has_value());
  EXPECT_TRUE(content.actions.empty());
  // A test notification waits for no answer, so it carries no callback for one.
  EXPECT_FALSE(server_.shown[0].callbacks.answered);
  EXPECT_EQ(tracked("notification_shown"), (Json{{"trigger", "test"}}));
  EXPECT_NE(log_text().find("test notification sent"), std::string::npos);
  // Asks without waiting, and the ASSERT ends the test if the result is not there; get() would
  // otherwise block for good.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // No value means success; a failure puts the server's text here.
  EXPECT_EQ(answer.get(), std::nullopt);
}

TEST_F(DesktopNotificationTest, TestNotificationThatCannotBeShownAnswersTheError) {
  server_.fail_show = "no notification server";
  auto answer = notifier_->send_desktop_test_notification();
  executor_.advance(std::chrono::milliseconds(800));
  executor_.run_ready();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "no notification server");
  EXPECT_NE(log_text().find("test notification failed: no notification server"), std::string::npos);
  EXPECT_TRUE(tracked("notification_shown").is_null());
}

TEST_F(DesktopNotificationTest, LogTruncatesPastTheLimit) {
  // Has to come first: the stream below creates the file but not the folder it lies in.
  notifier_->ensure_log_path();
  const fs::path file = root_ / "logs" / "notification.log";
  // The size is checked before writing, and only a file already over the limit is started afresh.
  // At exactly the limit the 25-byte line is still appended, so the file may end up slightly
  // larger than the limit; one byte more and just the new line remains.
  for (std::uintmax_t size : {kNotificationLogMaxBytes, kNotificationLogMaxBytes + 1}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    notifier_->append_log("next");
    const std::string text = slurp(file);
    if (size == kNotificationLogMaxBytes) {
      EXPECT_EQ(text.size(), size + std::string("2025-03-15 10:00:00 next\n").size());
    } else {
      EXPECT_EQ(text, "2025-03-15 10:00:00 next\n");
    }
  }
}

TEST_F(DesktopNotificationTest, UnresolvedLogFolderWritesNoFile) {
  // A second notifier on the same server, with its four callbacks left empty and no log folder to
  // be had. The reminder must still be shown.
  DesktopNotifier notifier(DesktopNotificationPorts{
      *stores_, clock_, executor_, timer_, listening_, server_, {}, {}, {}, {}, "com.zavo.app", [] {
        return std::optional<fs::path>();
      }});
  notifier.send_desktop_reminder_notification(std::vector<std::uint64_t>{});
  EXPECT_FALSE(notifier.log_path().has_value());
  EXPECT_EQ(server_.shown.size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "logs"));
}

// The day's progress as the language writes it: digits grouped, the share rounded down (750 of
// 2,000 ml is 37 %, as the widget shows it), the percent sign spaced in German.
TEST_F(DesktopNotificationTest, ProgressInTheLanguagesForms) {
  const std::uint8_t saved = CURRENT_LANGUAGE.load();
  set_goal("2000");
  // Puts 750 ml on the day through a real answer. The reminders in the loop stay unanswered, so
  // both languages describe the same total.
  send({750});
  answer(action("drink-750"));
  for (const auto& [language, subtitle] :
       {std::pair{Language::EnUs, "750 / 2,000 ml · 37%"}, std::pair{Language::DeDe, "750 / 2.000 ml · 37\u00a0%"}}) {
    CURRENT_LANGUAGE = static_cast<std::uint8_t>(language);
    send({750});
    // The newest notification is the one in the language just set; the list still holds those
    // before it.
    EXPECT_EQ(server_.shown.back().content.subtitle, subtitle);
  }
  CURRENT_LANGUAGE = saved;
}

}  // namespace
}  // namespace zavo
