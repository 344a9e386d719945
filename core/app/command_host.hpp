#pragma once
// How a page's command reaches the core: the host hands every name without the "plugin:" prefix
// to a CommandDispatcher together with a reply callback.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/json.hpp"

namespace zavo {

// The arguments as one JSON object, or the whole rejection text.
using ArgsReader = std::function<std::expected<Json, std::string>()>;

struct CommandCall {
  std::string name;
  Json args;  // one JSON object of camelCase arguments
  std::string window_label;
  // Set when the caller has not read the arguments yet (a large text): the dispatcher reads them
  // where the command runs, and `args` is unused.
  ArgsReader read_args;
};

// Answers the call: ok with the answer's JSON text, or a rejection with one JSON string's text.
// Called exactly once, from any thread.
using CommandReply = std::function<void(bool ok, std::string payload_json)>;

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // False when the name is not a command of the dispatcher: nothing was done and `reply` was not
  // called. True when the dispatcher replied or started the task that will reply.
  virtual bool dispatch(CommandCall call, const CommandReply& reply) = 0;
  // Whether the command of that name runs off the event-loop thread and may be dispatched with
  // its arguments unread (CommandCall::read_args).
  virtual bool reads_args_aside(std::string_view) const { return false; }
};

// Knows no command (the command table is wired by the dispatcher).
class EmptyDispatcher final : public CommandDispatcher {
 public:
  bool dispatch(CommandCall, const CommandReply&) override { return false; }
};

// "Command {} not found" with the name as sent.
std::string command_not_found_text(std::string_view name);
// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

// A rejection's payload: the text as one JSON string.
std::string rejection_payload(std::string_view text);

// Dispatches, and rejects with "Command {} not found" what the dispatcher does not handle.
void route_core_command(CommandDispatcher& dispatcher, CommandCall call, const CommandReply& reply);

}  // namespace zavo
