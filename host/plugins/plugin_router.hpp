#pragma once
// The host's "plugin:" command groups. Every key is judged by the window grants first; a granted
// key then runs in its group. Keys granted to windows but used by no page answer "not supported".
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/command_host.hpp"
#include "core/base/json.hpp"

namespace zavo {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// Where the bridge sends every "plugin:" command.
class PluginCommandRouter {
 public:
  virtual ~PluginCommandRouter() = default;
  virtual void route(CommandCall call, const CommandReply& reply) = 0;
};

struct PluginCall {
  std::string key;      // "plugin:store|get"
  std::string group;    // "store"
  std::string command;  // "get"
  Json args;            // one JSON object
  std::string window_label;
};

using PluginResult = std::expected<Json, std::string>;
// A command's body. It answers exactly once through `reply` (now, or later from any thread).
using PluginHandler = std::function<void(const PluginCall& call, const CommandReply& reply)>;
using PluginGroup = std::map<std::string, PluginHandler, std::less<>>;

// Wraps a body that answers at once.
PluginHandler sync_plugin(std::function<PluginResult(const PluginCall&)> body);
// Sends a body's result through a reply.
void send_plugin_result(const CommandReply& reply, const PluginResult& result);

// "plugin:{group}|{command} is not supported by this program".
std::string plugin_not_supported_text(std::string_view key);

class HostPluginRouter final : public PluginCommandRouter {
 public:
  void add_group(std::string name, PluginGroup group);
  // On the event-loop thread (the bridge's slot).
  void route(CommandCall call, const CommandReply& reply) override;

 private:
  std::map<std::string, PluginGroup, std::less<>> groups_;
};

// Typed readers of a command's arguments; the error is the invalid-args text.
namespace plugin_args {
std::expected<std::string, std::string> text(const PluginCall& call, std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_text(const PluginCall& call, std::string_view key);
std::expected<bool, std::string> boolean(const PluginCall& call, std::string_view key);
std::expected<std::optional<bool>, std::string> optional_boolean(const PluginCall& call, std::string_view key);
std::expected<std::uint64_t, std::string> u64(const PluginCall& call, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const PluginCall& call, std::string_view key);
std::expected<std::int64_t, std::string> i64(const PluginCall& call, std::string_view key);
// Any JSON value; a missing key gives null.
Json value(const PluginCall& call, std::string_view key);
}  // namespace plugin_args

}  // namespace zavo
