// Reminder notifications against a fake notification server on a private D-Bus bus: the
// notification as sent, and each kind of answer through to the drink store and the events.
#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app/localization.hpp"
#include "core/app/store_files.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/reminders/desktop_notification.hpp"
#include "core/store/store.hpp"
#include "desktop_services.hpp"
#include "host/linux/desktop_notifications.hpp"

namespace zavo {
namespace {

using test::serve_until;

namespace fs = std::filesystem;

// Registered with its slots exported, so the public slots are the D-Bus methods and the class info
// gives their interface name. Calls from the client arrive through the Qt event loop, so nothing
// here runs unless the test is serving. The class is declared in a .cpp file, which is why the moc
// output is included at the end of it, after this definition.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public slots:
  // Answers the list as it stands at the time of the call, so a test can add a capability before
  // it sends a notification.
  QStringList GetCapabilities() { return capabilities; }
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout) {
    Q_UNUSED(app_name);
    Q_UNUSED(app_icon);
    shown.push_back({summary, body, actions, hints, expire_timeout, replaces_id});
    // Gives a new id each time, starting at 7, even when replaces_id asks for an old notification
    // to be reused. The client then has to close the old one itself.
    return next_id++;
  }
  void CloseNotification(uint id) {
    // The user's click that reached the server before the close did.
    if (click_before_close) {
      // Sent before this method returns, so the client receives the click ahead of the answer to
      // its close request.
      bus->send(
          QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked")
          << id << *click_before_close);
      // Cleared after one use; later closes send no click.
      click_before_close.reset();
    }
    // Records the request and sends no NotificationClosed signal. Tests that need that signal send
    // it themselves.
    closed_by_client.push_back(id);
  }

 public:
  struct Shown {
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = -1;
    uint replaces_id = 0;
  };
  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
  std::vector<Shown> shown;
  std::vector<uint> closed_by_client;
  uint next_id = 7;
  // Not owned. It points at the fixture's server connection and must be set before a test asks for
  // a click.
  QDBusConnection* bus = nullptr;
  std::optional<QString> click_before_close;
};

// Records the events; any thread.
class Events final : public EventSink {
 public:
  void emit_all(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    sent.emplace_back(std::string(event), payload);
  }
  bool emit_to(std::string_view, std::string_view event, const Json& payload) override {
    // Recorded like a broadcast, without the window label. The lock is taken inside emit_all, so
    // taking it here as well would hang.
    emit_all(event, payload);
    return true;
  }
  // Returns copies made under the lock, so a test can index into the result while other threads go
  // on emitting.
  std::vector<Json> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [n, p] : sent) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> sent;
};

class DesktopNotificationsDbusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    address_ = QString::fromStdString(bus_.line());
    // The tests compare English texts, so the language is fixed here instead of depending on what
    // ran before.
    CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(Language::EnUs));
    std::string pattern = (fs::temp_directory_path() / "zavo-notify-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so afterwards the pattern holds the name
    // of the new directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    stores_ = std::make_unique<StoreRegistry>(root_ / "data", *executor_, clock_);
    ASSERT_TRUE(init_drink_history_store(*stores_).has_value());

    // Server and client each get a named connection of their own, so they meet on the private bus
    // as two separate peers, with different sender names.
    services_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "fake-notifications"));
    // The object is registered before the service name is taken, so whoever sees the name can
    // already call its methods.
    ASSERT_TRUE(services_->registerObject("/org/freedesktop/Notifications", &server_, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(services_->registerService("org.freedesktop.Notifications"));
    server_.bus = services_.get();
    // Made after the server has its name, so a notification server is present from the client's
    // start.
    client_ = std::make_unique<DesktopNotifications>(QDBusConnection::connectToBus(address_, "client"), nullptr);
    notifier_ = std::make_unique<DesktopNotifier>(
        DesktopNotificationPorts{*stores_,
                                 clock_,
                                 *executor_,
                                 timer_,
                                 events_,
                                 *client_,
                                 [this]() -> std::expected<void, std::string> {
                                   // Counts the requests to show the main window and reports
                                   // success, in place of opening one.
                                   ++main_shown_;
                                   return {};
                                 },
                                 {},
                                 {},
                                 {},
                                 "com.zavo.app",
                                 [this]() -> std::optional<fs::path> { return root_ / "logs"; }});
  }
  void TearDown() override {
    // Tasks the notifier posted (a log line after the server left) finish before it goes.
    executor_.reset();
    notifier_.reset();
    client_.reset();
    services_.reset();
    // Qt keeps named connections in a process-wide table. Left there, the next test's connectToBus
    // would get the old connection, tied to a bus that has ended. Dropping "impostor" has no
    // effect in tests that did not open it.
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("fake-notifications");
    QDBusConnection::disconnectFromBus("impostor");
    // Released before the directory is removed, so no registry is working on files that are being
    // deleted. The error code keeps a failed removal from throwing.
    stores_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Sends a reminder and serves until the server holds it; answers its id.
  uint send_reminder() {
    // Waiting for growth, not for a fixed count, lets a test send several reminders.
    const std::size_t before = server_.shown.size();
    notifier_->send_desktop_reminder_notification(std::vector<std::uint64_t>{250, 500});
    // The server records the notification before the client has its id from the reply. For a first
    // reminder the pending count covers that gap; without it, a signal sent right away could name
    // an id the client does not know yet.
    EXPECT_TRUE(serve_until([&] { return server_.shown.size() > before && client_->pending_count() > 0; }));
    // Notify hands out next_id and then raises it, so the latest id is one less: the first
    // reminder returns 7.
    return server_.next_id - 1;
  }
  // The sender is a parameter so that a test can also signal from a connection that is not the
  // server. The second argument goes out with the type held in the variant: a string for an action
  // key, an unsigned number for a close reason, hence 2u and not 2.
  void signal(QDBusConnection& from, const char* name, uint id, const QVariant& second) {
    from.send(QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", name)
              << id << second);
  }
  std::size_t closed() { return events_.named(kReminderSessionClosedEvent).size(); }
  std::uint64_t today_total() { return read_today_total(*stores_, clock_).first; }

  test::PrivateBus bus_;
  QString address_;
  fs::path root_;
  SystemClock clock_;
  // Held in an optional so that TearDown can end the worker threads before it destroys the objects
  // their tasks use.
  std::optional<ThreadPoolExecutor> executor_{std::in_place, 2, "notify-test"};
  std::unique_ptr<StoreRegistry> stores_;
  TimerState timer_;
  Events events_;
  FakeNotificationServer server_;
  std::unique_ptr<QDBusConnection> services_;
  std::unique_ptr<DesktopNotifications> client_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::atomic<int> main_shown_{0};
};

TEST_F(DesktopNotificationsDbusTest, NotificationCarriesTextsAndActions) {
  EXPECT_EQ(client_->permission(), NotificationPermission::Allowed);
  send_reminder();
  const auto& shown = server_.shown.back();
  EXPECT_EQ(shown.summary, "Time for a drink");
  EXPECT_TRUE(shown.body.startsWith("0 / 1,500 ml · 0%\n")) << shown.body.toStdString();
  // Keys and labels alternate in one flat list. The two amounts passed by send_reminder give the
  // middle pairs, so 250 becomes "drink-250" with "+250 ml".
  EXPECT_EQ(shown.actions,
            (QStringList{"default", "Open", "drink-250", "+250 ml", "drink-500", "+500 ml", "skip", "Later"}));
  EXPECT_EQ(shown.hints.value("desktop-entry").toString(), "com.zavo.app");
  // It stays until answered; "resident" only where the server keeps notifications.
  EXPECT_EQ(shown.expire_timeout, 0);
  EXPECT_FALSE(shown.hints.contains("resident"));

  // A server that renders markup gets escaped texts.
  server_.capabilities << QStringLiteral("body-markup");
  bool done = false;
  std::optional<std::string> error;
  client_->notify("a <b>", "x < y & z", [&](std::optional<std::string> e) {
    error = e;
    done = true;
  });
  // The callback is reached while events are being served, so the result can be looked at after
  // this wait and not before.
  ASSERT_TRUE(serve_until([&] { return done; }));
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(server_.shown.back().body, "x &lt; y &amp; z");
  EXPECT_EQ(server_.shown.back().expire_timeout, -1);  // the test notification times out as usual
}

// A server with persistence gets the "resident" hint, and keeps the notification after its
// button: it is taken down once answered.
TEST_F(DesktopNotificationsDbusTest, ResidentWhereTheServerKeepsNotificationsAndClosedOnceAnswered) {
  // Added before the reminder is sent, since the hint is decided when the notification goes out.
  server_.capabilities << QStringLiteral("persistence");
  const uint id = send_reminder();
  EXPECT_EQ(server_.shown.back().hints.value("resident"), QVariant(true));
  EXPECT_EQ(server_.shown.back().expire_timeout, 0);
  signal(*services_, "ActionInvoked", id, QStringLiteral("skip"));
  // The event and the close request travel separately, and either may come first, so the wait
  // covers both.
  ASSERT_TRUE(serve_until([&] { return closed() == 1 && !server_.closed_by_client.empty(); }));
  EXPECT_EQ(server_.closed_by_client, std::vector<uint>{id});
}

TEST_F(DesktopNotificationsDbusTest, DrinkButtonRecordsAndClosesConfirmed) {
  const uint id = send_reminder();
  // The amount to record is carried by the action key. Signals from one connection arrive in the
  // order sent, so the client sees this click before the close that follows.
  signal(*services_, "ActionInvoked", id, QStringLiteral("drink-250"));
  signal(*services_, "NotificationClosed", id, 2u);  // servers close after an action: not a second answer
  ASSERT_TRUE(serve_until([&] { return closed() == 1 && !events_.named(kDrinkRecordedEvent).empty(); }));
  // The condition never holds, so this serves for the full 300 ms. A wrong second answer has that
  // time to show up before the counts below are compared.
  serve_until([] { return false; }, 300);
  EXPECT_EQ(today_total(), 250u);
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(0)["outcome"], "confirmed");
  EXPECT_EQ(events_.named(kDrinkRecordedEvent).at(0)["total"], 250);
  EXPECT_EQ(closed(), 1u);
}

TEST_F(DesktopNotificationsDbusTest, BodyClickAndDismissalCloseSkipped) {
  const uint clicked = send_reminder();
  // The "default" key is a click on the body. It shows the main window and asks for the drink
  // history, yet records no drink, so the reminder counts as skipped.
  signal(*services_, "ActionInvoked", clicked, QStringLiteral("default"));
  ASSERT_TRUE(serve_until([&] { return closed() == 1; }));
  EXPECT_EQ(main_shown_.load(), 1);
  EXPECT_EQ(events_.named(kOpenDrinkHistoryEvent).size(), 1u);

  const uint dismissed = send_reminder();
  // Reason 2 means that the user dismissed the notification, which has the same outcome as the
  // click on the body.
  signal(*services_, "NotificationClosed", dismissed, 2u);
  ASSERT_TRUE(serve_until([&] { return closed() == 2; }));
  for (const auto& c : events_.named(kReminderSessionClosedEvent)) EXPECT_EQ(c["outcome"], "skipped");
  EXPECT_EQ(today_total(), 0u);

  // Expired (reason 1) is the server's doing, not the user's.
  const uint expired = send_reminder();
  signal(*services_, "NotificationClosed", expired, 1u);
  ASSERT_TRUE(serve_until([&] { return closed() == 3; }));
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(2)["outcome"], "timedOut");
  // Only the clicked one was still up for the program to take down.
  serve_until([&] { return server_.closed_by_client.size() > 1; }, 300);
  EXPECT_EQ(server_.closed_by_client, std::vector<uint>{clicked});
}

TEST_F(DesktopNotificationsDbusTest, ForeignSenderAndUnknownIdsAreIgnored) {
  const uint id = send_reminder();
  // Has its own unique name on the bus and does not own the notification service, so its signal
  // must be ignored although the id is right.
  QDBusConnection impostor = QDBusConnection::connectToBus(address_, "impostor");
  signal(impostor, "ActionInvoked", id, QStringLiteral("drink-500"));
  // The opposite case: the right sender, with an id that was never given out.
  signal(*services_, "ActionInvoked", id + 100, QStringLiteral("drink-500"));
  serve_until([] { return false; }, 500);
  EXPECT_EQ(closed(), 0u);
  // Still pending, so the two false answers did not use up the reminder and the real one below is
  // accepted.
  EXPECT_EQ(client_->pending_count(), 1u);

  signal(*services_, "ActionInvoked", id, QStringLiteral("skip"));
  ASSERT_TRUE(serve_until([&] { return closed() == 1; }));
  EXPECT_EQ(today_total(), 0u);
}

TEST_F(DesktopNotificationsDbusTest, FailedDrinkClosesConfirmedAndSendsANotice) {
  const uint id = send_reminder();
  // A drink the store refuses (not a step of 10).
  signal(*services_, "ActionInvoked", id, QStringLiteral("drink-255"));
  // Two notifications: the reminder, then the notice about the failed drink.
  ASSERT_TRUE(serve_until([&] { return closed() == 1 && server_.shown.size() == 2; }));
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(0)["outcome"], "confirmed");
  EXPECT_EQ(server_.shown.back().summary, "Drink not saved");
  EXPECT_TRUE(events_.named(kDrinkRecordedEvent).empty());
}

TEST_F(DesktopNotificationsDbusTest, ServerLeavingLosesPendingAndStateTurnsUnknown) {
  send_reminder();
  // Gives up the service name while the connection stays open, which the client sees as the server
  // leaving.
  ASSERT_TRUE(services_->unregisterService("org.freedesktop.Notifications"));
  ASSERT_TRUE(serve_until([&] { return client_->pending_count() == 0; }));
  // The reminder is forgotten without an outcome: no closed event is sent for it.
  EXPECT_EQ(closed(), 0u);
  EXPECT_EQ(client_->permission(), NotificationPermission::NoServer);
  // A find result of 0 means that the JSON text begins with this status.
  EXPECT_EQ(to_compact_json(notifier_->get_desktop_notification_state()).find(R"({"status":"unknown")"), 0u);
}

// The next reminder takes the place of the unanswered one; this server ignores replaces_id and
// gives a new id, so the program takes the old one down itself. The old one counts as timed out.
TEST_F(DesktopNotificationsDbusTest, NextReminderReplacesTheUnansweredOne) {
  const uint first = send_reminder();
  // Zero stands for nothing to replace, as no earlier reminder is pending.
  EXPECT_EQ(server_.shown.back().replaces_id, 0u);
  const uint second = send_reminder();
  EXPECT_EQ(server_.shown.back().replaces_id, first);
  ASSERT_TRUE(serve_until([&] { return closed() == 1 && !server_.closed_by_client.empty(); }));
  EXPECT_EQ(server_.closed_by_client, std::vector<uint>{first});
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(0)["outcome"], "timedOut");
  // The new reminder alone is pending; the old one left the list when it was replaced.
  EXPECT_EQ(client_->pending_count(), 1u);

  // The old one's late close is no second answer; the new one answers as usual.
  signal(*services_, "NotificationClosed", first, 3u);
  signal(*services_, "ActionInvoked", second, QStringLiteral("skip"));
  ASSERT_TRUE(serve_until([&] { return closed() == 2; }));
  serve_until([] { return false; }, 300);
  EXPECT_EQ(closed(), 2u);
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(1)["outcome"], "skipped");
}

// The replaced reminder stays on screen until the program's close reaches such a server: a drink
// button clicked in that moment records the drink, once, and that reminder counts as answered.
TEST_F(DesktopNotificationsDbusTest, DrinkOnTheReplacedReminderBeforeItsCloseRecordsOnce) {
  const uint first = send_reminder();
  // Set before the second reminder, because that one makes the client close the first, and the
  // click is sent from inside that close.
  server_.click_before_close = QStringLiteral("drink-250");
  const uint second = send_reminder();
  ASSERT_NE(first, second);
  // Here the first reminder ends as confirmed, not as timed out: its outcome has to wait for the
  // close to be answered, since a click may still be on its way.
  ASSERT_TRUE(serve_until([&] { return closed() == 1 && !events_.named(kDrinkRecordedEvent).empty(); }))
      << "recorded " << today_total() << " ml, " << closed() << " reminders closed";
  signal(*services_, "NotificationClosed", first, 3u);  // its close after the click: no second answer
  signal(*services_, "ActionInvoked", second, QStringLiteral("skip"));
  ASSERT_TRUE(serve_until([&] { return closed() == 2; }));
  serve_until([] { return false; }, 300);
  // A click counted twice would give 500 here and two recorded events below.
  EXPECT_EQ(today_total(), 250u);
  EXPECT_EQ(events_.named(kDrinkRecordedEvent).size(), 1u);
  ASSERT_EQ(closed(), 2u);
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(0)["outcome"], "confirmed");
  EXPECT_EQ(events_.named(kReminderSessionClosedEvent).at(1)["outcome"], "skipped");
  EXPECT_EQ(client_->pending_count(), 0u);
}

}  // namespace
}  // namespace zavo

#include "desktop_notifications_dbus_test.moc"
