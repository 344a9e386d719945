/*
 * Checks and passes on the events that one page sends to others. Both commands share one body,
 * which reads the arguments, has the name judged and only then calls the supplied emitter. The
 * first problem found ends the call with its text, so a refused event reaches no window.
 */
#include "host/plugins/event_group.hpp"

#include <algorithm>
#include <array>

namespace zavo {
namespace {

// Events the core and the shell send; a page can never send them.
constexpr std::array<std::string_view, 10> kReservedEvents = {
    "timer-complete",      "reminder-session-closed", "reminder_already_hidden",
    "zavo:drink-recorded", "zavo:sync-state-changed", "zavo:open-drink-history",
    "zavo:refresh",        "store://change",          "drink-history-changed",
    "countdown",  // drives the reminder windows' 30-second countdown
};

}  // namespace

std::optional<std::string> check_page_event_name(std::string_view name) {
  // The test for an empty name is needed because all_of is true for an empty range.
  const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
  if (!valid) {
    return "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + std::string(name);
  }
  const bool reserved = name.find("://") != std::string_view::npos ||
                        std::find(kReservedEvents.begin(), kReservedEvents.end(), name) != kReservedEvents.end();
  if (reserved)
    return "Event " + std::string(name) + " is reserved for the application and cannot be emitted by a page";
  return std::nullopt;
}

PluginGroup make_event_group(PageEventEmitter send) {
  PluginGroup g;
  auto emit_body = [send](const PluginCall& call, bool to_target) -> PluginResult {
    std::optional<std::string> target;
    if (to_target) {
      auto label = plugin_args::text(call, "target");
      if (!label) return std::unexpected(label.error());
      target = *label;
    }
    auto name = plugin_args::text(call, "event");
    if (!name) return std::unexpected(name.error());
    if (auto refused = check_page_event_name(*name)) return std::unexpected(*refused);
    // A missing payload goes out as null. The emitter returns nothing, so the answer does not tell
    // whether a window had the target label.
    send(target, *name, plugin_args::value(call, "payload"));
    return Json();
  };
  g["emit"] = sync_plugin([emit_body](const PluginCall& call) { return emit_body(call, false); });
  g["emit_to"] = sync_plugin([emit_body](const PluginCall& call) { return emit_body(call, true); });
  return g;
}

}  // namespace zavo
