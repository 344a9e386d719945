#pragma once
// Wires the five analytics commands into the dispatcher.
#include "core/analytics/desktop_analytics.hpp"

namespace zavo {

class Dispatcher;

// `analytics_set_enabled`, `analytics_is_enabled`, `analytics_sync_properties`, `analytics_log`,
// `analytics_record_exception`. The client must outlive the dispatcher.
void wire_analytics_commands(Dispatcher& dispatcher, DesktopAnalytics& analytics);

}  // namespace zavo
