/*
 * Builds the rejection texts for commands and passes a call to a dispatcher, answering itself when
 * the dispatcher does not know the name.
 */
#include "core/app/command_host.hpp"

#include <utility>

namespace zavo {

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string rejection_payload(std::string_view text) {
  // Bytes that are not valid UTF-8 are replaced, since the default handler would throw here.
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void route_core_command(CommandDispatcher& dispatcher, CommandCall call, const CommandReply& reply) {
  // The name is copied first because the call is moved away before the rejection needs it.
  std::string name = call.name;
  if (!dispatcher.dispatch(std::move(call), reply)) reply(false, rejection_payload(command_not_found_text(name)));
}

}  // namespace zavo
