#pragma once
// The application's 47 commands: their table (mode and arguments), argument conversion, and the
// dispatcher that runs a wired body on the event-loop thread or on the executor and answers
// every call exactly once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/command_host.hpp"
#include "core/base/executor.hpp"
#include "core/base/json.hpp"
#include "core/ports/ui_thread.hpp"

namespace zavo {

enum class CommandMode : std::uint8_t { Sync, Async };

enum class ArgType : std::uint8_t {
  Bool,
  U32,
  U64,
  I64,
  Text,
  OptionalText,
  Bytes,
  U64Array,
  List,
  Value,
  OptionalValue,
  OptionalOutcome,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  // List: what each element is, named in the rejection ("a sequence of {element}"). The elements
  // themselves are read by the command's own wiring.
  std::string_view element = {};
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
};

inline constexpr std::size_t kCommandCount = 48;

// Whether an asynchronous command waits on the user (a file dialog or the browser sign-in).
bool waits_on_user(std::string_view name) noexcept;

// Every command, in no particular order.
const std::array<CommandSpec, kCommandCount>& command_table();

// The command of that exact name (case-sensitive, byte for byte); allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;

// A converted argument: none (an optional argument that is missing or null), or its value.
// Text, OptionalText and OptionalOutcome give std::string; Value, OptionalValue and List Json.
using ArgValue = std::variant<std::monostate, bool, std::uint32_t, std::uint64_t, std::int64_t, std::string,
                              std::vector<std::uint8_t>, std::vector<std::uint64_t>, Json>;

// Takes `key` of the payload object as `type`. The error is the whole rejection text
// ("invalid args `{key}` for command `{command}`: {cause}").
std::expected<ArgValue, std::string> take_arg(std::string_view command, const ArgSpec& arg, const Json& payload);

// The arguments of one call, converted in the table's order before the body runs.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::vector<std::pair<std::string_view, ArgValue>> values)
      : command_(command), values_(std::move(values)) {}

  // Typed reads. Asking for a key the command does not have, or as another type, is a fault of
  // the body and throws std::logic_error (the call is then rejected).
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  const std::vector<std::uint8_t>& bytes(std::string_view key) const;
  const std::vector<std::uint64_t>& u64_array(std::string_view key) const;
  // Value and List arguments.
  const Json& value(std::string_view key) const;
  std::optional<Json> optional_value(std::string_view key) const;
  // "confirmed", "skipped" or "timedOut"; none when missing or null.
  std::optional<std::string> optional_outcome(std::string_view key) const;

 private:
  const ArgValue& find(std::string_view key) const;
  template <class T>
  const T& get(std::string_view key) const;
  template <class T>
  std::optional<T> get_optional(std::string_view key) const;

  std::string_view command_;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// A body's answer (written as JSON text in its field order) or its rejection text.
using CommandResult = std::expected<OrderedJson, std::string>;
using CommandBody = std::function<CommandResult(const CommandArgs&)>;

// "{name} is not available yet": the answer of a command whose body is not wired.
std::string not_available_text(std::string_view name);

class Dispatcher final : public CommandDispatcher {
 public:
  Dispatcher(UiThread& ui, Executor& executor) : ui_(ui), executor_(executor), waits_(executor) {}
  // Commands that wait on the user (file dialogs, the browser sign-in) run on `waits`, so they
  // never hold the workers that record drinks.
  Dispatcher(UiThread& ui, Executor& executor, Executor& waits) : ui_(ui), executor_(executor), waits_(waits) {}

  // Plugs in a command's body. Wire every body before the first call arrives (setup does it on
  // the event-loop thread). A name outside the table is a fault of the program: it throws
  // std::invalid_argument.
  void wire(std::string_view name, CommandBody body);
  bool is_wired(std::string_view name) const;
  // Names of the wired commands, in table order.
  std::vector<std::string_view> wired() const;

  // Runs a synchronous command inline when called on the event-loop thread (as the host does),
  // otherwise posts it there; an asynchronous one always becomes an executor task.
  // Arguments sent unread are read in the task (asynchronous commands only, which are the ones
  // reads_args_aside names; a synchronous one reads them where it runs).
  bool dispatch(CommandCall call, const CommandReply& reply) override;
  bool reads_args_aside(std::string_view name) const override;

 private:
  UiThread& ui_;
  Executor& executor_;
  Executor& waits_;
  std::array<CommandBody, kCommandCount> bodies_;
};

}  // namespace zavo
