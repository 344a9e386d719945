/*
 * Takes a "plugin:" command to the handler registered for it and turns the outcome into a reply.
 * The router asks the window grants first, then splits the key, looks up group and command and
 * runs the handler; a refusal at one stage is answered there and nothing later runs. Handlers read
 * their arguments through the typed readers, whose error texts become rejections. A group has to
 * be added before calls for it arrive, or they are answered as not supported.
 */
#include "host/plugins/plugin_router.hpp"

#include "core/app/window_grants.hpp"
#include "core/base/log.hpp"

namespace zavo {

PluginHandler sync_plugin(std::function<PluginResult(const PluginCall&)> body) {
  // The body runs on the caller's thread and holds it until the reply is sent, so slow work needs
  // a handler of its own.
  return [body = std::move(body)](const PluginCall& call, const CommandReply& reply) {
    send_plugin_result(reply, body(call));
  };
}

void send_plugin_result(const CommandReply& reply, const PluginResult& result) {
  if (result) {
    // Bytes that are not valid UTF-8 come out as U+FFFD; with the library's default handler dump
    // would throw and this reply would not be sent.
    reply(true, result->dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    reply(false, rejection_payload(result.error()));
  }
}

std::string plugin_not_supported_text(std::string_view key) {
  return std::string(key) + " is not supported by this program";
}

// A second group under the same name replaces the first as a whole; their commands are not merged.
void HostPluginRouter::add_group(std::string name, PluginGroup group) { groups_[std::move(name)] = std::move(group); }

void HostPluginRouter::route(CommandCall call, const CommandReply& reply) {
  if (auto refused = judge_plugin_call(call.window_label, call.name, call.args)) {
    reply(false, rejection_payload(*refused));
    return;
  }
  // Granted keys all have the form "plugin:" group "|" command.
  const std::string_view rest = std::string_view(call.name).substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // For "plugin:store|get", rest is "store|get" and bar is 5, which gives "store" and "get".
  // call.name is copied, not moved, because rest is a view into it.
  PluginCall plugin{call.name, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)),
                    std::move(call.args), std::move(call.window_label)};
  auto group = groups_.find(plugin.group);
  if (group == groups_.end()) {
    reply(false, rejection_payload(plugin_not_supported_text(plugin.key)));
    return;
  }
  auto handler = group->second.find(plugin.command);
  if (handler == group->second.end()) {
    reply(false, rejection_payload(plugin_not_supported_text(plugin.key)));
    return;
  }
  // This covers only the handler's own run. Work it hands to another thread must report its
  // failures itself, and a handler that has already replied must not throw, since the catch
  // replies too.
  try {
    handler->second(plugin, reply);
  } catch (const std::exception& e) {
    log_err(plugin.key + " failed: " + e.what());
    reply(false, rejection_payload(plugin.key + " failed: " + e.what()));
  }
}

namespace plugin_args {
namespace {

std::string invalid(const PluginCall& call, std::string_view key, std::string_view cause) {
  return invalid_args_text(key, call.key, cause);
}

std::string missing(const PluginCall& call, std::string_view key) {
  return invalid(call, key, "command " + call.key + " missing required key " + std::string(key));
}

// The pointer leads into call.args, so it must not outlive the call. Arguments that are not an
// object count as having no keys.
const Json* find(const PluginCall& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(std::string(key));
  return it == call.args.end() ? nullptr : &*it;
}

std::string found(const Json& value) { return std::string("invalid type: ") + value.type_name(); }

}  // namespace

std::expected<std::string, std::string> text(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr) return std::unexpected(missing(call, key));
  // A key that is present but null ends here as a wrong type, not as missing; the optional readers
  // take both as absent.
  if (!v->is_string()) return std::unexpected(invalid(call, key, found(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid(call, key, found(*v) + ", expected a string or null"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, std::string> boolean(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr) return std::unexpected(missing(call, key));
  if (!v->is_boolean()) return std::unexpected(invalid(call, key, found(*v) + ", expected a boolean"));
  return v->get<bool>();
}

std::expected<std::optional<bool>, std::string> optional_boolean(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(invalid(call, key, found(*v) + ", expected a boolean or null"));
  return std::optional<bool>(v->get<bool>());
}

std::expected<std::uint64_t, std::string> u64(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr) return std::unexpected(missing(call, key));
  // The JSON library keeps a parsed whole number without a minus sign as unsigned, so 5 passes
  // while -1 and 1.5 are refused.
  if (!v->is_number_unsigned()) return std::unexpected(invalid(call, key, found(*v) + ", expected u64"));
  return v->get<std::uint64_t>();
}

std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  if (!v->is_number_unsigned()) return std::unexpected(invalid(call, key, found(*v) + ", expected u64 or null"));
  return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

std::expected<std::int64_t, std::string> i64(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  if (v == nullptr) return std::unexpected(missing(call, key));
  // Unsigned values can exceed the signed range: 9223372036854775807 passes and
  // 9223372036854775808 is refused. An integer that gets past this branch is already held as
  // signed 64-bit.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(invalid(call, key, "out of range for i64"));
    return static_cast<std::int64_t>(u);
  }
  if (!v->is_number_integer()) return std::unexpected(invalid(call, key, found(*v) + ", expected i64"));
  return v->get<std::int64_t>();
}

// A missing key and a null that was sent look the same in the result; a command that must tell
// them apart has to look in call.args itself.
Json value(const PluginCall& call, std::string_view key) {
  const Json* v = find(call, key);
  return v == nullptr ? Json() : *v;
}

}  // namespace plugin_args
}  // namespace zavo
