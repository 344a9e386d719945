/*
 * Holds the table of commands and carries a call from its name to its answer. A name is looked up
 * in an index built at compile time; the entry's position in the table also selects its body in
 * bodies_. The call then becomes a task that owns its arguments, body and reply, and that runs on
 * the UI thread or on one of two executors depending on the entry. Within the task each argument
 * is converted to its declared type before the body runs, and errors and exceptions end as
 * rejections. Bodies must be wired before their command can do anything but reject.
 */
#include "core/app/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/base/log.hpp"

namespace zavo {
namespace {

using enum ArgType;
constexpr CommandMode Sync = CommandMode::Sync;
constexpr CommandMode Async = CommandMode::Async;

constexpr std::span<const ArgSpec> no_args() { return {}; }

// The argument lists are static because the table keeps spans into them. Their order is the order
// of conversion, so with several bad arguments the first one listed is reported.
constexpr ArgSpec kSyncSetRemoteReminder[] = {{"nextAt", I64}};
constexpr ArgSpec kRecordDrink[] = {{"amount", U64}, {"requestId", Text}, {"drinkType", OptionalText}};
constexpr ArgSpec kUndoDrink[] = {{"date", Text}, {"requestId", Text}};
constexpr ArgSpec kAckStreak[] = {{"days", U32}};
constexpr ArgSpec kAckMakeup[] = {{"date", Text}};
constexpr ArgSpec kSaveStatsPng[] = {{"bytes", Bytes}};
constexpr ArgSpec kExportCloudSnapshot[] = {{"maxBytes", OptionalValue}};
constexpr ArgSpec kSaveDrinkHistoryCsv[] = {{"content", OptionalText}, {"texts", OptionalValue}};
constexpr ArgSpec kAnalyticsLog[] = {{"name", Text}, {"params", OptionalValue}};
constexpr ArgSpec kAnalyticsSetEnabled[] = {{"enabled", Bool}};
constexpr ArgSpec kAnalyticsRecordException[] = {
    {"message", OptionalText}, {"stack", OptionalText}, {"screen", OptionalText}};
constexpr ArgSpec kSyncSetSuppressed[] = {{"suppressed", Bool}};
constexpr ArgSpec kRecordReminderDrink[] = {{"amount", U64}, {"session", Text}};
constexpr ArgSpec kHideReminderWindow[] = {{"label", Text}};
constexpr ArgSpec kHideReminderWindows[] = {{"outcome", OptionalOutcome}, {"expectedSession", OptionalText}};
constexpr ArgSpec kSendDesktopReminderNotification[] = {{"amounts", U64Array}};
constexpr ArgSpec kSetDesktopWidget[] = {{"enabled", Bool}};
constexpr ArgSpec kSetDesktopWidgetAlwaysOnTop[] = {{"alwaysOnTop", Bool}};
constexpr ArgSpec kConfirmDrinkImport[] = {{"token", Text}};
constexpr ArgSpec kDrinkHistoryKeptCopy[] = {{"dismiss", OptionalText}};
constexpr ArgSpec kRestoreCloudSnapshot[] = {{"payload", Value}};
// The third field names the element type and is used in the error text when the value is no array.
constexpr ArgSpec kSyncMergeRemoteDays[] = {{"days", List, "SyncDay"}};
constexpr ArgSpec kSyncExportChangedDays[] = {{"cursor", OptionalText}, {"after", OptionalText}};

// An entry's position is its identity: the length index and bodies_ both refer to commands by it.
// Moving entries is harmless as both follow the table, but the mode decides the thread a body runs
// on, so changing it changes what that body may touch.
constexpr std::array<CommandSpec, kCommandCount> kCommands = {{
    // shell
    {"quit", Async, no_args()},
    {"setting", Sync, no_args()},
    {"get_app_runtime_info", Async, no_args()},
    {"enable_silent_autostart", Sync, no_args()},
    {"google_oauth_available", Sync, no_args()},
    {"google_oauth_cancel", Sync, no_args()},
    {"sync_set_remote_reminder", Sync, kSyncSetRemoteReminder},
    // drink records
    {"record_drink", Async, kRecordDrink},
    {"undo_drink", Async, kUndoDrink},
    {"drink_history_kept_copy", Sync, kDrinkHistoryKeptCopy},
    {"get_streak", Sync, no_args()},
    {"ack_streak", Sync, kAckStreak},
    {"ack_makeup", Sync, kAckMakeup},
    {"save_stats_png", Async, kSaveStatsPng},
    {"save_drink_history_csv", Async, kSaveDrinkHistoryCsv},
    // usage analytics
    {"analytics_log", Async, kAnalyticsLog},
    {"analytics_is_enabled", Async, no_args()},
    {"analytics_set_enabled", Async, kAnalyticsSetEnabled},
    {"analytics_sync_properties", Async, no_args()},
    {"analytics_record_exception", Async, kAnalyticsRecordException},
    // reminders, notifications and desktop widget
    {"start_timer", Sync, no_args()},
    {"pause_timer", Sync, no_args()},
    {"reset_timer", Sync, no_args()},
    {"sync_desktop_state", Sync, no_args()},
    {"sync_set_suppressed", Sync, kSyncSetSuppressed},
    {"call_reminder", Async, no_args()},
    {"get_reminder_session", Sync, no_args()},
    {"record_reminder_drink", Async, kRecordReminderDrink},
    {"hold_reminder_countdown", Sync, no_args()},
    {"hide_reminder_window", Sync, kHideReminderWindow},
    {"hide_reminder_windows", Async, kHideReminderWindows},
    {"get_installed_apps", Async, no_args()},
    {"get_desktop_notification_state", Sync, no_args()},
    {"open_desktop_notification_settings", Sync, no_args()},
    {"send_desktop_test_notification", Async, no_args()},
    {"send_desktop_reminder_notification", Sync, kSendDesktopReminderNotification},
    {"set_desktop_widget", Sync, kSetDesktopWidget},
    {"set_desktop_widget_always_on_top", Sync, kSetDesktopWidgetAlwaysOnTop},
    {"open_desktop_widget_main", Sync, no_args()},
    // backup and cloud sync
    {"export_drink_backup", Async, no_args()},
    {"preview_drink_import", Async, no_args()},
    {"confirm_drink_import", Async, kConfirmDrinkImport},
    {"export_cloud_snapshot", Async, kExportCloudSnapshot},
    {"restore_cloud_snapshot", Async, kRestoreCloudSnapshot},
    {"sync_export_local_days", Async, no_args()},
    {"sync_merge_remote_days", Async, kSyncMergeRemoteDays},
    {"sync_export_changed_days", Async, kSyncExportChangedDays},
    {"google_oauth_sign_in", Async, no_args()},
}};

constexpr std::size_t kMaxNameLength = 34;

// Table indices grouped by name length: the names of length n are
// kByLength[kLengthStart[n] .. kLengthStart[n + 1]).
struct LengthIndex {
  // One byte per index is enough while the table has fewer than 256 entries.
  std::array<std::uint8_t, kCommandCount> by_length{};
  // Two slots more than the longest length: one for length 0 and one for the end of the last
  // group.
  std::array<std::uint8_t, kMaxNameLength + 2> start{};
};

// Goes over the table once per length, so names of equal length keep their table order. "quit" is
// the sole name of 4 bytes, giving start[4] = 0 and start[5] = 1; "setting" follows with start[7]
// = 1 and start[8] = 2.
constexpr LengthIndex build_length_index() {
  LengthIndex index;
  std::size_t out = 0;
  for (std::size_t n = 0; n <= kMaxNameLength; ++n) {
    index.start[n] = static_cast<std::uint8_t>(out);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      if (kCommands[i].name.size() == n) index.by_length[out++] = static_cast<std::uint8_t>(i);
    }
  }
  index.start[kMaxNameLength + 1] = static_cast<std::uint8_t>(out);
  return index;
}

constexpr LengthIndex kLengthIndex = build_length_index();
// A name longer than the limit would enter no group and could never be found; the total then falls
// short of the table's size and the build stops.
static_assert(kLengthIndex.start[kMaxNameLength + 1] == kCommandCount, "a command name is longer than 34 bytes");

constexpr std::size_t count_mode(CommandMode mode) {
  std::size_t n = 0;
  for (const auto& c : kCommands) n += c.mode == mode ? 1 : 0;
  return n;
}
// Adding a command or changing a mode breaks the build until these counts are updated, which makes
// a change of thread a deliberate step.
static_assert(count_mode(CommandMode::Sync) == 23 && count_mode(CommandMode::Async) == 25);

// The pointer must come from kCommands itself, as those of find_command do; a copy of an entry
// would give a meaningless position.
std::size_t index_of(const CommandSpec* entry) { return static_cast<std::size_t>(entry - kCommands.data()); }

// An integer of the wrong range.
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// Tells a wrong type from a wrong range. With a maximum of 255, the value 1.5 is an invalid type
// because it is no integer, and 300 is an invalid value. A float such as 2.0 is refused as well.
std::expected<std::uint64_t, std::string> to_u64(const Json& v, std::uint64_t max, std::string_view expected) {
  if (!v.is_number_integer()) return std::unexpected(invalid_type_text(v, expected));
  auto n = json_u64(v);
  if (!n || *n > max) return std::unexpected(invalid_value(v, expected));
  return *n;
}

// One bad element refuses the whole array: [1, 256] fails at 256 and nothing of it is kept.
std::expected<std::vector<std::uint8_t>, std::string> to_bytes(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence of u8"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto b = to_u64(e, 255, "u8");
    if (!b) return std::unexpected(b.error());
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

std::expected<std::vector<std::uint64_t>, std::string> to_u64_array(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence of u64"));
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto n = to_u64(e, UINT64_MAX, "u64");
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

// Converts a value that is present. Optional types share the path of their required forms, because
// take_arg has already dealt with a missing key or a null. The stored alternative is exactly the
// one the matching CommandArgs getter asks for.
std::expected<ArgValue, std::string> convert(const ArgSpec& arg, const Json& v) {
  switch (arg.type) {
    case Bool:
      if (v.is_boolean()) return ArgValue(v.get<bool>());
      return std::unexpected(invalid_type_text(v, "a boolean"));
    case U32: {
      auto n = to_u64(v, UINT32_MAX, "u32");
      if (!n) return std::unexpected(n.error());
      // The cast loses nothing, as to_u64 has checked the upper limit.
      return ArgValue(static_cast<std::uint32_t>(*n));
    }
    case U64: {
      auto n = to_u64(v, UINT64_MAX, "u64");
      if (!n) return std::unexpected(n.error());
      return ArgValue(*n);
    }
    case I64: {
      if (!v.is_number_integer()) return std::unexpected(invalid_type_text(v, "i64"));
      auto n = json_i64(v);
      if (!n) return std::unexpected(invalid_value(v, "i64"));
      return ArgValue(*n);
    }
    case Text:
    case OptionalText:
      // An empty string is a valid text and is not treated as missing.
      if (v.is_string()) return ArgValue(v.get<std::string>());
      return std::unexpected(invalid_type_text(v, "a string"));
    case Bytes: {
      auto b = to_bytes(v);
      if (!b) return std::unexpected(b.error());
      return ArgValue(std::move(*b));
    }
    case U64Array: {
      auto a = to_u64_array(v);
      if (!a) return std::unexpected(a.error());
      return ArgValue(std::move(*a));
    }
    case List: {
      // The elements are judged one by one by the command: one bad element refuses no other.
      if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence of " + std::string(arg.element)));
      return ArgValue(v);
    }
    case Value:
    case OptionalValue:
      // The JSON is passed on unchecked, so the command has to judge its shape.
      return ArgValue(v);
    case OptionalOutcome: {
      if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // The comparison is exact and case-sensitive: "timedout" is refused as an unknown variant.
        if (s == "confirmed" || s == "skipped" || s == "timedOut") return ArgValue(s);
        return std::unexpected("unknown variant `" + s + "`, expected one of `confirmed`, `skipped`, `timedOut`");
      }
      return std::unexpected(invalid_type_text(v, "enum Outcome"));
    }
  }
  // Reached when the type matches no case above.
  return std::unexpected(std::string("unknown argument type"));
}

bool is_optional(ArgType type) { return type == OptionalText || type == OptionalValue || type == OptionalOutcome; }

// Delivers one answer. Whatever happens to the call (a body that throws, a task the executor drops
// at shutdown), the last copy going away without an answer rejects the call.
class ReplyOnce {
 public:
  // Copies share one state, so an answer given through one copy counts for all of them.
  ReplyOnce(std::string command, CommandReply reply)
      : state_(std::make_shared<State>(std::move(command), std::move(reply))) {}

  void resolve(std::string json) const { state_->send(true, std::move(json)); }
  void reject(std::string_view text) const { state_->send(false, rejection_payload(text)); }

 private:
  struct State {
    State(std::string c, CommandReply r) : command(std::move(c)), reply(std::move(r)) {}
    // Runs when the last copy is gone. The caller thus gets a rejection instead of waiting forever
    // for a dropped task.
    ~State() {
      if (!done.load()) send(false, rejection_payload("command " + command + " ended without a reply"));
    }
    void send(bool ok, std::string payload) {
      // The exchange is atomic, so of two threads answering together one gets through and the
      // later answer is dropped. The flag is set before the callback runs; if the callback throws,
      // the answer is not sent again.
      if (done.exchange(true)) return;
      // Exceptions stop here because send also runs from the destructor, where one escaping would
      // end the program.
      try {
        reply(ok, std::move(payload));
      } catch (const std::exception& ex) {
        log_err("reply of command " + command + " failed: " + ex.what());
      } catch (...) {
        log_err("reply of command " + command + " failed");
      }
    }
    std::string command;
    CommandReply reply;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

// Takes the arguments in order, runs the body and answers. Never throws.
void run_command(const CommandSpec& entry, const CommandBody& body, const Json& payload, const ReplyOnce& reply) {
  try {
    // The keys are views into the static table, so they stay valid for as long as the arguments
    // are used.
    std::vector<std::pair<std::string_view, ArgValue>> values;
    values.reserve(entry.args.size());
    for (const auto& arg : entry.args) {
      auto value = take_arg(entry.name, arg, payload);
      // The first bad argument ends the call before the body has run, so a refused call has no
      // effects.
      if (!value) return reply.reject(value.error());
      values.emplace_back(arg.key, std::move(*value));
    }
    // Tested after the arguments, so a command without a body still reports bad arguments first.
    if (!body) return reply.reject(not_available_text(entry.name));
    CommandArgs args(entry.name, std::move(values));
    CommandResult result = body(args);
    if (result) return reply.resolve(to_compact_json(*result));
    reply.reject(result.error());
  } catch (const std::exception& ex) {
    reply.reject("command " + std::string(entry.name) + " failed: " + ex.what());
  } catch (...) {
    reply.reject("command " + std::string(entry.name) + " failed");
  }
}

}  // namespace

const std::array<CommandSpec, kCommandCount>& command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) noexcept {
  const std::size_t n = name.size();
  // The limits keep n + 1 inside the start array: at 34 the loop reads start[35], its last slot.
  // No name in the table is shorter than 4.
  if (n < 4 || n > kMaxNameLength) return nullptr;
  for (std::size_t i = kLengthIndex.start[n]; i < kLengthIndex.start[n + 1]; ++i) {
    const CommandSpec& entry = kCommands[kLengthIndex.by_length[i]];
    // Both names have n bytes within this group, so comparing n bytes decides equality.
    if (std::memcmp(entry.name.data(), name.data(), n) == 0) return &entry;
  }
  return nullptr;
}

// A missing key and a null mean the same for an optional argument: both give monostate. For a
// Value argument null is data and is kept. For other required types a null goes on to convert and
// fails as an invalid type, while a missing key gets its own text. In record_drink, leaving out
// "drinkType" is fine, but leaving out "amount" is refused.
std::expected<ArgValue, std::string> take_arg(std::string_view command, const ArgSpec& arg, const Json& payload) {
  const Json* value = json_member(payload, arg.key);
  if (value == nullptr || (value->is_null() && arg.type != Value)) {
    if (is_optional(arg.type)) return ArgValue(std::monostate{});
    if (value == nullptr) {
      return std::unexpected(invalid_args_text(
          arg.key, command, "command " + std::string(command) + " missing required key " + std::string(arg.key)));
    }
  }
  auto converted = convert(arg, *value);
  if (!converted) return std::unexpected(invalid_args_text(arg.key, command, converted.error()));
  return converted;
}

std::string not_available_text(std::string_view name) { return std::string(name) + " is not available yet"; }

// CommandArgs

const ArgValue& CommandArgs::find(std::string_view key) const {
  // A linear search is enough for the few arguments a command has.
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  // This is a mismatch between the body and the table, not bad input from the page, hence an
  // exception; run_command turns it into a rejection.
  throw std::logic_error("command " + std::string(command_) + " has no argument " + std::string(key));
}

// The type must match the stored alternative exactly; nothing is widened or narrowed. Reading a
// U64 argument with u32() throws even for a small number, and so does reading an absent optional
// argument with a required getter.
template <class T>
const T& CommandArgs::get(std::string_view key) const {
  const ArgValue& v = find(key);
  if (const T* value = std::get_if<T>(&v)) return *value;
  throw std::logic_error("argument " + std::string(key) + " of command " + std::string(command_) +
                         " read as the wrong type");
}

// Returns a copy, or nullopt when the argument was missing or null. A value of another type still
// throws in get.
template <class T>
std::optional<T> CommandArgs::get_optional(std::string_view key) const {
  const ArgValue& v = find(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return get<T>(key);
}

bool CommandArgs::boolean(std::string_view key) const { return get<bool>(key); }
std::uint32_t CommandArgs::u32(std::string_view key) const { return get<std::uint32_t>(key); }
std::uint64_t CommandArgs::u64(std::string_view key) const { return get<std::uint64_t>(key); }
std::int64_t CommandArgs::i64(std::string_view key) const { return get<std::int64_t>(key); }
// The reference points into the arguments, which run_command destroys once the body returns. A
// body that hands work on to later must copy the text; the same holds for bytes, u64_array and
// value.
const std::string& CommandArgs::text(std::string_view key) const { return get<std::string>(key); }
std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  return get_optional<std::string>(key);
}
const std::vector<std::uint8_t>& CommandArgs::bytes(std::string_view key) const {
  return get<std::vector<std::uint8_t>>(key);
}
const std::vector<std::uint64_t>& CommandArgs::u64_array(std::string_view key) const {
  return get<std::vector<std::uint64_t>>(key);
}
// Serves both Value and List arguments, since convert stores either as JSON.
const Json& CommandArgs::value(std::string_view key) const { return get<Json>(key); }
std::optional<Json> CommandArgs::optional_value(std::string_view key) const { return get_optional<Json>(key); }
std::optional<std::string> CommandArgs::optional_outcome(std::string_view key) const {
  return get_optional<std::string>(key);
}

// Dispatcher

void Dispatcher::wire(std::string_view name, CommandBody body) {
  const CommandSpec* entry = find_command(name);
  if (entry == nullptr) throw std::invalid_argument("no command named " + std::string(name) + " to wire");
  // Written here and read in dispatch without a lock, so all wiring has to be done before other
  // threads dispatch.
  bodies_[index_of(entry)] = std::move(body);
}

bool Dispatcher::is_wired(std::string_view name) const {
  const CommandSpec* entry = find_command(name);
  return entry != nullptr && static_cast<bool>(bodies_[index_of(entry)]);
}

// The names come in table order, whatever the order of wiring.
std::vector<std::string_view> Dispatcher::wired() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (bodies_[i]) out.push_back(kCommands[i].name);
  }
  return out;
}

// Names the commands that may stay open until the user acts. They go to an executor of their own,
// so that a waiting one does not hold up other background commands. The list is consulted for
// Async entries alone, and all five are Async in the table.
bool waits_on_user(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 5> kWaiting = {"google_oauth_sign_in", "export_drink_backup",
                                                               "preview_drink_import", "save_stats_png",
                                                               "save_drink_history_csv"};
  for (const auto waiting : kWaiting) {
    if (waiting == name) return true;
  }
  return false;
}

// Sync commands answer false because they run on the UI thread, where reading a large text would
// stall the event loop. An unknown name is false as well.
bool Dispatcher::reads_args_aside(std::string_view name) const {
  const CommandSpec* entry = find_command(name);
  return entry != nullptr && entry->mode == CommandMode::Async;
}

bool Dispatcher::dispatch(CommandCall call, const CommandReply& reply) {
  const CommandSpec* entry = find_command(call.name);
  // Nothing has been moved out of use or answered yet, so the caller can still send its own
  // rejection.
  if (entry == nullptr) return false;
  // From here on every way out produces an answer, even if posting the task fails or the task is
  // dropped.
  ReplyOnce once(std::string(entry->name), reply);
  // The body is copied, so the task uses neither the dispatcher nor bodies_ when it runs later.
  // The entry pointer needs no copy, as the table is static.
  CommandBody body = bodies_[index_of(entry)];
  auto task = [entry, body = std::move(body), args = std::move(call.args), read = std::move(call.read_args),
               once = std::move(once)]() mutable {
    // Arguments left unread are read here, on the thread that runs the command, and replace the
    // empty ones in the call.
    if (read) {
      auto read_args = read();
      read = nullptr;  // the text goes before the command runs
      // The reader's error is already the full rejection text and is passed on as it is.
      if (!read_args) return once.reject(read_args.error());
      args = std::move(*read_args);
    }
    run_command(*entry, body, args, once);
  };
  if (entry->mode == CommandMode::Async) {
    (waits_on_user(entry->name) ? waits_ : executor_).post(std::move(task));
  } else if (ui_.is_ui_thread()) {
    // Runs in place, so the reply may arrive before dispatch returns; a caller must be ready for
    // that.
    task();
  } else {
    ui_.post(std::move(task));
  }
  // True means that the call has been taken over, not that it succeeded: bad arguments or a
  // missing body are reported through the reply.
  return true;
}

}  // namespace zavo
