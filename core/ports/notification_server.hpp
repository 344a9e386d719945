#pragma once
// The desktop's notification server as the core sees it: show a notification with action buttons
// and hear, once, how it ended. Nothing waits on a thread for the answer.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavo {

struct NotificationAction {
  std::string id;
  std::string label;

  friend bool operator==(const NotificationAction&, const NotificationAction&) = default;
};

struct NotificationContent {
  std::string title;
  std::optional<std::string> subtitle;  // first text line
  std::string body;                     // second text line
  std::optional<std::string> app_id;
  std::vector<NotificationAction> actions;
  // The label of a click on the body (the default action); shown by servers that list actions.
  std::string default_label;
  // Stays on screen until the user answers it, instead of the server's own time-out.
  bool resident = false;
  // When not empty: takes the place of the unanswered notification shown with the same tag (the
  // same notification on screen), which then ends as Replaced.
  std::string replace_tag;
};

// How a shown notification ended.
struct NotificationAnswer {
  // Expired: the server closed it without the user (its own time-out); Replaced: a newer
  // notification with the same tag took its place unanswered; Other: the user closed it, or it
  // ended another way.
  enum class Kind { BodyClicked, Action, Expired, Replaced, Other };
  Kind kind = Kind::Other;
  std::string text;  // the action's id for Action; may describe the end for Expired and Other
};

// Whether the desktop will show our notifications.
enum class NotificationPermission { NoServer, Allowed, TurnedOff };

class NotificationServer {
 public:
  struct Callbacks {
    // Once: nothing when the server took the notification, else the error's text.
    std::function<void(std::optional<std::string> error)> shown;
    // At most once, after a successful show.
    std::function<void(NotificationAnswer)> answered;
    // Instead of `answered`, when no answer can come any more (the server went away).
    std::function<void(std::string error)> lost;
  };

  virtual ~NotificationServer() = default;
  // Any thread. Callbacks run on the server's own thread; any of them may be empty.
  virtual void show(NotificationContent content, Callbacks callbacks) = 0;
  virtual NotificationPermission permission() = 0;
  // What the desktop offers as its notification settings; empty when it has none.
  virtual std::string settings_target() = 0;
  // Opens them; the error's text when it cannot.
  virtual std::expected<void, std::string> open_settings() = 0;
};

}  // namespace zavo
