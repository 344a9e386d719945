#pragma once
// Reminding by desktop notification: the reminder notification with one button per drink amount
// and a skip button, the test notification, the permission state, and "notification.log".
// Answers arrive as events from the notification server; each closes the reminder once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/dispatcher.hpp"
#include "core/base/clock.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/drinks/drink_store.hpp"
#include "core/ports/event_sink.hpp"
#include "core/ports/notification_server.hpp"
#include "core/reminders/reminder_session.hpp"
#include "core/reminders/timer_state.hpp"
#include "core/store/store.hpp"

namespace zavo {

inline constexpr std::string_view kOpenDrinkHistoryEvent = "zavo:open-drink-history";
inline constexpr std::string_view kNotificationLogName = "notification.log";
inline constexpr std::uintmax_t kNotificationLogMaxBytes = 262'144;
inline constexpr std::size_t kMaxDrinkActions = 4;
inline constexpr std::uint64_t kMaxActionAmount = 10'000;
inline constexpr std::string_view kSkipActionId = "skip";
inline constexpr std::string_view kDrinkActionPrefix = "drink-";
// The tag of reminder notifications: a new reminder takes the place of an unanswered one.
inline constexpr std::string_view kReminderNotificationTag = "reminder";

// One "drink-<n>" action "+<n> ml" per non-zero amount in order (at most four), then the skip
// action.
std::vector<NotificationAction> reminder_actions(std::span<const std::uint64_t> amounts, std::string_view skip_label);

// min(1, total / goal).
double progress_ratio(std::uint64_t total, std::uint64_t goal);

// The amount of a "drink-<n>" action: an optional "+", ASCII digits only, 1 to 10000.
std::optional<std::uint64_t> drink_action_amount(std::string_view action_id);

// "granted", "denied" or "unknown".
std::string_view notification_status(NotificationPermission permission);

// "%Y-%m-%d %H:%M:%S <message>" to standard error (prefixed "[notification] ") and to `file`
// when it is not empty; a file above the size limit is emptied first. File errors are ignored.
void append_notification_line(const std::filesystem::path& file, const LocalDateTime& at, std::string_view message);

struct DesktopNotificationPorts {
  StoreRegistry& stores;
  const Clock& clock;
  Executor& runtime;
  TimerState& timer;
  EventSink& events;  // "reminder-session-closed" must reach the reminder history's listener
  NotificationServer& server;
  std::function<std::expected<void, std::string>()> show_main_window;
  // The full-screen reminder, for a reminder no notification can show (no server, or it failed).
  std::function<std::expected<bool, std::string>()> show_reminder_window;
  TrackEvent track;
  // track_drink_recorded (source "notification", deferred).
  std::function<void(std::uint64_t amount, const DrinkRecordResult& result)> track_drink;
  std::string bundle_id;
  // The log folder; none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> log_dir;
};

class DesktopNotifier {
 public:
  explicit DesktopNotifier(DesktopNotificationPorts ports) : p_(std::move(ports)) {}
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Commands.
  OrderedJson get_desktop_notification_state();
  std::expected<void, std::string> open_desktop_notification_settings();
  // Shows the test notification after kTestDelay. The future answers once the server showed it
  // (nothing) or refused it (the error), so the page can tell the user which.
  std::shared_future<std::optional<std::string>> send_desktop_test_notification();
  void send_desktop_reminder_notification(std::span<const std::uint64_t> amounts);
  // Says on the desktop that the drink history could not be read (a silent start, where no page
  // is seen); a click on it shows the main window at the history page, whose notice names the
  // kept copy.
  void send_history_unreadable_notification();

  void append_log(std::string_view message);
  // Resolves the log file once; later calls keep the first path.
  void ensure_log_path();
  std::optional<std::filesystem::path> log_path();

  static constexpr std::chrono::milliseconds kTestDelay{800};
  // How long the command waits for the server's answer (D-Bus answers or fails within 25 s).
  static constexpr std::chrono::seconds kTestAnswerWait{30};

 private:
  struct Pending {
    std::string day;
    std::chrono::nanoseconds started{0};
  };

  void handle_answer(const Pending& pending, const NotificationAnswer& answer);
  // On the runtime: the reminder as the full-screen window instead.
  void remind_full_screen(std::string_view why);
  void drink(std::uint64_t amount);
  void track(std::string_view name, Json params);
  void send_event(std::string_view event, const Json& payload, std::string_view failure);

  DesktopNotificationPorts p_;
  std::atomic<std::uint64_t> action_counter_{0};
  std::mutex log_mutex_;
  std::optional<std::filesystem::path> log_file_;
};

// Wires the four notification commands.
void wire_desktop_notification_commands(Dispatcher& dispatcher, DesktopNotifier& notifier);

}  // namespace zavo
