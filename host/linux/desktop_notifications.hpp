#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. Answers come
// as the server's ActionInvoked / NotificationClosed signals; a signal counts only when it comes
// from the connection that owns the name now and that showed that notification id.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "core/ports/notification_server.hpp"

class QDBusMessage;
class QDBusServiceWatcher;

namespace zavo {

class DesktopNotifications final : public QObject, public NotificationServer {
  Q_OBJECT
 public:
  explicit DesktopNotifications(QObject* parent = nullptr);
  // On another bus (tests run a private one).
  DesktopNotifications(QDBusConnection bus, QObject* parent);
  ~DesktopNotifications() override;

  // True when a notification server runs or can be started by the bus.
  bool available() const;
  // Shows one notification; `done` gets nothing on success or the error's text. Event-loop
  // thread; `done` runs there too.
  void notify(const QString& title, const QString& body, std::function<void(std::optional<std::string>)> done);

  // NotificationServer. show() from any thread; callbacks on the event-loop thread.
  void show(NotificationContent content, Callbacks callbacks) override;
  NotificationPermission permission() override;
  std::string settings_target() override;
  std::expected<void, std::string> open_settings() override;

  // Notifications shown and not answered yet.
  std::size_t pending_count() const { return pending_.size(); }

 private slots:
  void onActionInvoked(uint id, const QString& key, const QDBusMessage& message);
  void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);
  void onOwnerChanged(const QString& name, const QString& old_owner, const QString& new_owner);

 private:
  struct Pending {
    QString owner;  // unique name of the server that gave the id
    Callbacks callbacks;
    // Replaced by a newer one under another id and being taken down: it is still on screen, so
    // a button of it still answers; its close answers Replaced.
    bool replaced = false;
  };

  void show_on_loop(NotificationContent content, Callbacks callbacks);
  void send_notify(NotificationContent content, Callbacks callbacks, bool markup, bool persistence);
  // The pending notification a signal from `sender` about `id` answers, taken out; none when the
  // sender is not the current owner or the id is not ours.
  std::optional<Pending> take_answer(uint id, const QDBusMessage& message);
  void lose_all(const QString& owner, const std::string& why);
  // Takes down `id`, replaced by `by` but left on screen by a server that gave a new id; it
  // answers Replaced unless a button of it answered first.
  void close_replaced(uint id, uint by);

  QDBusConnection bus_;
  QDBusServiceWatcher* watcher_ = nullptr;
  QString owner_;  // current owner of the name as last seen
  std::map<uint, Pending> pending_;
  // The id last shown for each replace tag.
  std::map<std::string, uint> tagged_;
};

// Texts for a server that renders body markup.
QString escape_notification_markup(const QString& text);

}  // namespace zavo
