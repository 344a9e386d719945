/*
 * Binds the page's analytics commands to one shared DesktopAnalytics object. Each handler reads
 * its arguments, makes at most one call on the client and answers with JSON, null where there is
 * nothing to tell. Only the switch command passes a failure back to the page.
 */
#include "core/analytics/analytics_commands.hpp"

#include "core/app/dispatcher.hpp"

namespace zavo {

void wire_analytics_commands(Dispatcher& dispatcher, DesktopAnalytics& analytics) {
  dispatcher.wire("analytics_set_enabled", [&analytics](const CommandArgs& args) -> CommandResult {
    // The switch holds for this run either way; the page learns that it did not reach the disk.
    if (auto saved = analytics.set_enabled(args.boolean("enabled")); !saved) {
      return std::unexpected("analytics setting not saved: " + saved.error());
    }
    return OrderedJson(nullptr);
  });

  dispatcher.wire("analytics_is_enabled",
                  [&analytics](const CommandArgs&) -> CommandResult { return OrderedJson(analytics.is_enabled()); });

  // Accepted and answered with null; the lambda captures no client, so the call changes nothing.
  dispatcher.wire("analytics_sync_properties",
                  [](const CommandArgs&) -> CommandResult { return OrderedJson(nullptr); });

  dispatcher.wire("analytics_log", [&analytics](const CommandArgs& args) -> CommandResult {
    // A call without params is logged with an empty object.
    const Json params = args.optional_value("params").value_or(Json::object());
    analytics.track_event(args.text("name"), params);
    return OrderedJson(nullptr);
  });

  dispatcher.wire("analytics_record_exception", [&analytics](const CommandArgs& args) -> CommandResult {
    // All three texts are optional, and a missing one is recorded as an empty text.
    analytics.record_exception(args.optional_text("message").value_or(""), args.optional_text("stack").value_or(""),
                               args.optional_text("screen").value_or(""));
    return OrderedJson(nullptr);
  });
}

}  // namespace zavo
