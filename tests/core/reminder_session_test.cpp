/*
 * Drives ReminderSessions through whole reminders on a virtual clock: opening, countdown, drink,
 * hold, Esc and closing. open_session() starts a reminder, advance() moves the time, and the
 * results are read from recorded events, tracked analytics, the fake windows and the stored day. A
 * session is known by its id and closes once: the first path to reach it sends the closing event,
 * and later ones find nothing. Esc only queues its work, so the executor has to run before the
 * effects of a press can be checked.
 */
#include "core/app/localization.hpp"
#include "core/reminders/reminder_session.hpp"

#include <gtest/gtest.h>

#include "reminder_test_support.hpp"

namespace zavo {
namespace {

using namespace std::chrono_literals;
using reminder_test::SessionFixture;

// Names the suite and gives the lambdas of the case table a type through which they reach the
// fixture's public members.
class ReminderSessionTest : public SessionFixture {};

TEST_F(ReminderSessionTest, CountdownEmitsThirtyOneTicksThenClosesTimedOut) {
  const std::string id = open_session();
  ASSERT_FALSE(id.empty());
  EXPECT_FALSE(timer_.running) << "a reminder on screen stops the timer";
  EXPECT_EQ(display_.visible(), std::vector<std::string>{"reminder_0"});
  EXPECT_TRUE(esc_.is_registered());

  // The tick for 30 is sent at opening, so after 29 seconds the latest one is 1.
  executor_.advance(29s);
  EXPECT_EQ(sessions_->get_reminder_session().value(), id) << "still open at 1 second left";
  EXPECT_TRUE(closed_payloads().empty());
  executor_.advance(1s);

  // Counting from 30 down to 0 with both ends included makes 31 ticks in 30 seconds.
  std::vector<std::int64_t> expected;
  for (int s = 30; s >= 0; --s) expected.push_back(s);
  EXPECT_EQ(countdowns(), expected);
  ASSERT_EQ(closed_payloads().size(), 1u);
  EXPECT_EQ(closed_payloads()[0], (Json{{"day", "20250315"}, {"outcome", "timedOut"}, {"displaySeconds", 30}}));
  EXPECT_EQ(events_.named(kReminderAlreadyHiddenEvent).size(), 1u);
  EXPECT_FALSE(sessions_->get_reminder_session().value().has_value());
  EXPECT_TRUE(display_.visible().empty());
  EXPECT_FALSE(esc_.is_registered());
  EXPECT_EQ(tracked_names(), (std::vector<std::string>{"reminder_outcome:timedOut", "fullscreen_timeout"}));

  // The re-sync sets the timer going again a second later.
  EXPECT_FALSE(timer_.running);
  executor_.advance(1s);
  EXPECT_TRUE(timer_.running);

  // The closing was counted by the core's listener.
  EXPECT_EQ(reminder_day("20250315"),
            (Json{{"completed", 1}, {"confirmed", 0}, {"skipped", 0}, {"timedOut", 1}, {"displaySeconds", 30}}));
  executor_.advance(60s);
  EXPECT_EQ(countdowns().size(), 31u) << "nothing after the end";
}

TEST_F(ReminderSessionTest, CallWhileOpenChangesNothing) {
  const std::string id = open_session();
  executor_.advance(5s);
  // The answer is true although nothing new opens, so it does not tell a fresh reminder from one
  // already on screen. The unchanged id and the single Esc registration do.
  EXPECT_TRUE(sessions_->call_reminder().value());
  executor_.run_ready();
  EXPECT_EQ(sessions_->get_reminder_session().value(), id);
  EXPECT_EQ(esc_.registrations, 1);
  EXPECT_EQ(std::count(display_.log.begin(), display_.log.end(), "build reminder_0"), 1);
  EXPECT_EQ(display_.log.size(), 1u) << "no window shown again";
  // 5 + 40 seconds runs past the end of the countdown; a second one started by the repeated call
  // would push the ticks above 31.
  executor_.advance(40s);
  EXPECT_EQ(countdowns().size(), 31u) << "one countdown only";
  EXPECT_EQ(closed_payloads().size(), 1u);
}

// Every way a session can end closes it exactly once; later attempts change nothing.
TEST_F(ReminderSessionTest, CloseOnceTable) {
  struct Case {
    const char* name;
    std::function<void(ReminderSessionTest&, const std::string& id)> act;
    const char* outcome;  // nullptr: the session stays open
    // The events expected in tracked_names() form, in the order they were tracked.
    std::vector<std::string> analytics;
  };
  // Hiding tracks nothing in these cases, while Esc and the time-out each track two events.
  // Tracking follows the key and not the result: after a drink, Esc closes the session as
  // confirmed but is still tracked as skipped. Hiding with an id other than the open one succeeds
  // and leaves the session alone.
  const std::vector<Case> cases = {
      {"esc", [](auto& t, auto&) { t.esc_.press(); }, "skipped", {"reminder_outcome:skipped", "fullscreen_skip"}},
      {"hide with the open session",
       [](auto& t, auto& id) { ASSERT_TRUE(t.sessions_->hide_reminder_windows(Outcome::Skipped, id)); },
       "skipped",
       {}},
      {"hide with another session",
       [](auto& t, auto& id) { ASSERT_TRUE(t.sessions_->hide_reminder_windows(Outcome::Skipped, id + "x")); },
       nullptr,
       {}},
      {"hide without arguments",
       [](auto& t, auto&) { ASSERT_TRUE(t.sessions_->hide_reminder_windows({}, {})); },
       "skipped",
       {}},
      {"countdown end",
       [](auto& t, auto&) { t.executor_.advance(30s); },
       "timedOut",
       {"reminder_outcome:timedOut", "fullscreen_timeout"}},
      {"drink, then hide as skipped",
       [](auto& t, auto& id) {
         // From here on the session counts as drunk, and a closing says "confirmed" whatever
         // outcome is asked for.
         ASSERT_TRUE(t.sessions_->record_reminder_drink(200, id).has_value());
         ASSERT_TRUE(t.sessions_->hide_reminder_windows(Outcome::Skipped, id));
       },
       "confirmed",
       {}},
      {"drink, then esc",
       [](auto& t, auto& id) {
         ASSERT_TRUE(t.sessions_->record_reminder_drink(200, id).has_value());
         t.esc_.press();
       },
       "confirmed",
       {"reminder_outcome:skipped", "fullscreen_skip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reminder per case; the previous one is closed first.
    (void)sessions_->hide_reminder_windows({}, {});
    // Two seconds cover the timer's re-sync, which comes one second after a close. The records are
    // cleared only afterwards, so the closing of a session left open by the previous case is not
    // counted in this one.
    executor_.advance(2s);
    events_.events.clear();
    tracked_.clear();

    const std::string id = open_session();
    executor_.advance(3s);
    c.act(*this, id);
    // Needed for the Esc cases, whose close is still waiting in the executor.
    executor_.run_ready();
    const auto closed = closed_payloads();
    if (c.outcome == nullptr) {
      EXPECT_TRUE(closed.empty());
      EXPECT_EQ(sessions_->get_reminder_session().value(), id);
      EXPECT_FALSE(timer_.running);
      executor_.advance(2s);
      // Three seconds before the action and two after it: 30 - 5 = 25.
      EXPECT_EQ(countdowns().back(), 25) << "the countdown goes on";
      continue;
    }
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["outcome"], c.outcome);
    EXPECT_FALSE(sessions_->get_reminder_session().value().has_value());
    EXPECT_EQ(tracked_names(), c.analytics);
    // Every later attempt finds nothing to close.
    EXPECT_FALSE(sessions_->close_reminder_session(id, Outcome::Skipped));
    EXPECT_FALSE(sessions_->close_reminder_session(std::nullopt, Outcome::Skipped));
    esc_.press();
    // Long enough for a countdown that Esc left running to reach its end and try to close as well.
    executor_.advance(40s);
    EXPECT_EQ(closed_payloads().size(), 1u);
    EXPECT_TRUE(timer_.running) << "the timer re-synced after the close";
  }
}

TEST_F(ReminderSessionTest, HideStopsTheCountdownButEscLetsItRunOn) {
  std::string id = open_session();
  executor_.advance(4s);
  ASSERT_TRUE(sessions_->hide_reminder_windows(Outcome::Confirmed, id));
  executor_.advance(40s);
  // 30 - 4 = 26 was the last tick before the close.
  EXPECT_EQ(countdowns().back(), 26) << "the page's close fires the cancel slot";

  // Drops the first session's ticks and closing, so the checks below see the second session alone.
  events_.events.clear();
  id = open_session();
  executor_.advance(4s);
  esc_.press();
  executor_.run_ready();
  executor_.advance(40s);
  EXPECT_EQ(countdowns().back(), 0) << "the Esc task leaves the countdown running";
  EXPECT_EQ(closed_payloads().size(), 1u) << "its final close finds no session";
}

TEST_F(ReminderSessionTest, HoldKeepsTheSessionOpenAndCapsDisplaySeconds) {
  const std::string id = open_session();
  executor_.advance(3s);
  // The hold stops the time-out along with the ticks; otherwise the session would be closed 27
  // seconds from here.
  sessions_->hold_reminder_countdown();
  executor_.advance(42s);
  EXPECT_EQ(countdowns().back(), 27) << "no tick after the hold";
  EXPECT_EQ(sessions_->get_reminder_session().value(), id);
  ASSERT_TRUE(sessions_->hide_reminder_windows(Outcome::Confirmed, id));
  ASSERT_EQ(closed_payloads().size(), 1u);
  EXPECT_EQ(closed_payloads()[0]["displaySeconds"], 30) << "45 seconds on screen count 30";
}

TEST_F(ReminderSessionTest, DisplaySecondsAreWholeSecondsAtMostThirty) {
  // Parts of a second are dropped, so 2900 ms gives 2 and 29999 ms gives 29. A negative span gives
  // 0 instead of wrapping round to a huge unsigned number, and anything above 30 seconds gives 30.
  const std::pair<std::chrono::nanoseconds, std::uint64_t> cases[] = {
      {0ns, 0}, {-5s, 0}, {999ms, 0}, {2900ms, 2}, {29999ms, 29}, {30s, 30}, {45s, 30}, {std::chrono::hours(1000), 30}};
  for (const auto& [elapsed, expected] : cases) EXPECT_EQ(display_seconds_of(elapsed), expected) << elapsed.count();

  const std::string id = open_session();
  // The same rounding, now seen in the payload of a real closing.
  executor_.advance(2900ms);
  ASSERT_TRUE(sessions_->hide_reminder_windows(Outcome::Skipped, id));
  EXPECT_EQ(closed_payloads().at(0)["displaySeconds"], 2);
}

TEST_F(ReminderSessionTest, SessionKeepsTheDayItBeganOn) {
  // Ten seconds before midnight. The close comes 20 seconds later, at 00:00:10 on the 16th, yet is
  // counted for the 15th.
  clock_.set_now(testing_support::local_instant(2025, 3, 15, 23, 59, 50));
  const std::string id = open_session();
  executor_.advance(20s);
  ASSERT_TRUE(sessions_->hide_reminder_windows(Outcome::Skipped, id));
  EXPECT_EQ(closed_payloads().at(0)["day"], "20250315");
  EXPECT_EQ(reminder_day("20250315")["skipped"], 1);
  EXPECT_TRUE(reminder_day("20250316").is_null());
}

TEST_F(ReminderSessionTest, ReminderDrinkIsRecordedOncePerSession) {
  const std::string id = open_session();
  auto first = sessions_->record_reminder_drink(200, id);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->added);
  EXPECT_EQ(first->total, 200u);
  // The request id is built from the session id, so a second drink is taken as a repeat even with
  // another amount: it succeeds, adds nothing and reports the total of 200.
  auto second = sessions_->record_reminder_drink(300, id);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->added) << "same session, same request id";
  EXPECT_EQ(second->total, 200u);
  const Json entries = day("20250315")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["requestId"], "reminder:" + id);
  EXPECT_EQ(entries[0]["type"], "water");

  // Another session's id, and any id once closed, are refused with nothing stored.
  EXPECT_EQ(sessions_->record_reminder_drink(100, id + "-old").error(), tr(kReminderSessionEnded));
  // The refusal is worded in the user's language.
  const std::uint8_t saved = CURRENT_LANGUAGE.load();
  CURRENT_LANGUAGE = static_cast<std::uint8_t>(Language::EnUs);
  const auto english = sessions_->record_reminder_drink(100, id + "-old");
  // The language is global to the process, so it is put back before the text is checked and before
  // other code calls tr().
  CURRENT_LANGUAGE = saved;
  EXPECT_EQ(english.error(), "This reminder has ended. Please add the drink on the History page.");
  executor_.advance(30s);
  // The same id was accepted earlier; the time-out has closed its session since.
  EXPECT_EQ(sessions_->record_reminder_drink(100, id).error(), tr(kReminderSessionEnded));
  // Neither the repeated 300 nor the refused 100s were added.
  EXPECT_EQ(day("20250315")["total"], 200);
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "confirmed") << "the drink outweighs the time-out";
}

TEST_F(ReminderSessionTest, FailedReminderDrinkLeavesTheSessionUndrunk) {
  const std::string id = open_session();
  // An amount of 5 is refused while the session is open, so the error must not claim that the
  // reminder has ended.
  auto invalid = sessions_->record_reminder_drink(5, id);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_NE(invalid.error(), tr(kReminderSessionEnded)) << "the drink store's own text";

  // Makes sure there is a folder to break; nothing happens if it already exists.
  std::filesystem::create_directories(data_);
  break_data_folder();
  auto failed = sessions_->record_reminder_drink(200, id);
  // Mended before the checks, because a failing ASSERT leaves the test at once and would skip this
  // call.
  mend_data_folder();
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().empty());
  EXPECT_TRUE(history()->get("20250315").value_or(Json()).is_null()) << "a failed save is taken back in memory";
  EXPECT_EQ(sessions_->get_reminder_session().value(), id) << "still open";

  // The session was not marked as drunk by the failed attempts, so the outcome asked for stands.
  ASSERT_TRUE(sessions_->hide_reminder_windows(Outcome::Skipped, id));
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "skipped") << "no drink was recorded";
}

TEST_F(ReminderSessionTest, EscKeyRules) {
  // A press without a session only gives the key back; a release does nothing.
  ASSERT_TRUE(esc_.register_shortcut([this](bool pressed) { sessions_->on_reminder_esc(pressed); }));
  // No session is open here; the handler was registered by hand just above.
  esc_.press();
  executor_.run_ready();
  EXPECT_FALSE(esc_.is_registered());
  EXPECT_TRUE(closed_payloads().empty());

  open_session();
  esc_.release();
  executor_.run_ready();
  EXPECT_TRUE(sessions_->get_reminder_session().value().has_value());
  // Two quick presses: the first closes, the second finds nothing.
  auto handler = esc_.handler;
  // Both presses go through a copy of the handler and are delivered before the executor runs. The
  // copy stays callable even after Esc has been given back.
  handler(true);
  handler(true);
  executor_.run_ready();
  EXPECT_EQ(closed_payloads().size(), 1u);
  EXPECT_EQ(tracked_names(), (std::vector<std::string>{"reminder_outcome:skipped", "fullscreen_skip"}));
}

TEST_F(ReminderSessionTest, HideReminderWindowHidesOnlyReminderWindows) {
  // A visible window of another kind, to show below that the refused call does not hide it.
  display_.windows["main"] = {true, 0, {}};
  const std::string id = open_session();
  ASSERT_TRUE(sessions_->hide_reminder_window("reminder_0"));
  EXPECT_FALSE(display_.windows["reminder_0"].visible);
  EXPECT_FALSE(esc_.is_registered()) << "Esc no longer skips";
  EXPECT_EQ(events_.named(kReminderAlreadyHiddenEvent).size(), 1u);
  EXPECT_EQ(sessions_->get_reminder_session().value(), id) << "the session stays open";
  // The label has the form of a reminder window, so a missing window is a success and not an
  // error.
  EXPECT_TRUE(sessions_->hide_reminder_window("reminder_7").has_value()) << "no such window: nothing to hide";

  auto refused = sessions_->hide_reminder_window("main");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("not a reminder window"), std::string::npos);
  EXPECT_TRUE(display_.windows["main"].visible);
  executor_.advance(30s);
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "timedOut") << "the countdown still ends it";
}

TEST_F(ReminderSessionTest, FailedWindowBuildStillRemindsOnThePrimaryDisplay) {
  // One window exists from an earlier reminder; the second display's window cannot be built.
  display_.screens = {{"DP-1", 1920, 1080, 0, 0, 1.0}, {"DP-2", 2560, 1440, 1920, 0, 1.0}};
  display_.primary = display_.screens[1];
  // A hidden window left on monitor 0. The primary display is at index 1, so reminder_1 is the
  // window wanted, and its build fails.
  display_.windows["reminder_0"] = {false, 0, {}};
  display_.fail_builds = true;
  // Read by windows_ when the reminder is shown, so it has to be set before open_session().
  scope_ = FullScreenScope::Primary;
  open_session();
  EXPECT_EQ(display_.visible(), std::vector<std::string>{"reminder_0"});
  EXPECT_EQ(display_.windows["reminder_0"].monitor, 1u) << "moved onto the primary display";
  EXPECT_TRUE(esc_.is_registered());
  EXPECT_EQ(countdowns(), std::vector<std::int64_t>{30});

  // With no window at all and no monitors, the session still runs its Esc and countdown.
  (void)sessions_->hide_reminder_windows({}, {});
  display_.monitors_fail = true;
  // Clears the closing sent by the hide above, so that at(0) below is the closing of the new
  // session.
  events_.events.clear();
  open_session();
  EXPECT_TRUE(esc_.is_registered());
  executor_.advance(30s);
  EXPECT_EQ(closed_payloads().at(0)["outcome"], "timedOut");
}

TEST_F(ReminderSessionTest, OutcomeReaderAcceptsNamesAndUnitObjects) {
  EXPECT_EQ(outcome_from_json(Json("confirmed")), Outcome::Confirmed);
  EXPECT_EQ(outcome_from_json(Json("timedOut")), Outcome::TimedOut);
  EXPECT_EQ(outcome_from_json(Json{{"skipped", nullptr}}), Outcome::Skipped);
  // Names must match exactly, including case, and the object form takes null as its only value.
  for (const Json& bad : {Json("timed_out"), Json("Skipped"), Json{{"skipped", 1}}, Json(3), Json(nullptr)}) {
    EXPECT_FALSE(outcome_from_json(bad).has_value()) << bad.dump();
  }
  // The whole message is compared, so the order and quoting of the listed names count too.
  EXPECT_EQ(outcome_from_json(Json("x")).error(),
            "unknown variant `x`, expected one of `confirmed`, `skipped`, `timedOut`");
}

}  // namespace
}  // namespace zavo
