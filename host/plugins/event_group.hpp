#pragma once
// "plugin:event|...": events from one page to the pages of other windows. They go to the windows'
// bridges only; no core listener ever sees a page's event, and a page may not use the names of
// the core's or the shell's own events.
//   emit    {event, payload?}          -> null   to every window
//   emit_to {target, event, payload?}  -> null   to the window labelled `target`
// Listening needs no command: the host delivers every event to every page over the bridge, so
// "listen" and "unlisten" answer "not supported".
#include <functional>
#include <optional>
#include <string>

#include "host/plugins/plugin_router.hpp"

namespace zavo {

// Delivers an event to the pages: to the window `target`, or to all when it is none.
using PageEventEmitter =
    std::function<void(const std::optional<std::string>& target, const std::string& name, const Json& payload)>;

// Nothing when a page may emit `name`, else the rejection text.
std::optional<std::string> check_page_event_name(std::string_view name);

PluginGroup make_event_group(PageEventEmitter send);

}  // namespace zavo
