/*
 * Decides which plugin commands a window may call, by looking up a fixed, sorted table compiled
 * into the program. window_grant turns a window label into one of three levels, find_grant locates
 * the command's entry, and grants compares the two. judge_plugin_call joins these steps and
 * returns nothing when the call is allowed or the refusal text when it is not, so an empty result
 * means yes. The overload that takes arguments first applies the same judgement and then also
 * checks the target of an open_url call. Anything unknown, whether label or command, is refused.
 */
#include "core/app/window_grants.hpp"

#include <algorithm>
#include <array>

#include "core/app/command_host.hpp"

namespace zavo {
namespace {

// The bool base leaves just these two scopes; a third one would need another underlying type and a
// new case in grants.
enum Scope : bool { kAllWindows = false, kMainOnly = true };

// One permitted command. The key has the form "plugin:<plugin>|<command>" and is compared as a
// whole, without wildcards, so each command needs its own row.
struct Grant {
  std::string_view key;
  Scope scope;
};

// The allowed table, in byte order of the keys: 141 keys for every window, 6 for "main" only.
constexpr Grant kGrants[] = {
    {"plugin:app|bundle_type", kAllWindows},
    {"plugin:app|identifier", kAllWindows},
    {"plugin:app|name", kAllWindows},
    {"plugin:app|register_listener", kAllWindows},
    {"plugin:app|remove_listener", kAllWindows},
    {"plugin:app|shell_version", kAllWindows},
    {"plugin:app|supports_multiple_windows", kAllWindows},
    {"plugin:app|version", kAllWindows},
    {"plugin:autostart|disable", kAllWindows},
    {"plugin:autostart|enable", kAllWindows},
    {"plugin:autostart|is_enabled", kAllWindows},
    {"plugin:clipboard-manager|write_text", kAllWindows},
    {"plugin:event|emit", kAllWindows},
    {"plugin:event|emit_to", kAllWindows},
    {"plugin:event|listen", kAllWindows},
    {"plugin:event|unlisten", kAllWindows},
    {"plugin:global-shortcut|is_registered", kAllWindows},
    {"plugin:global-shortcut|register", kAllWindows},
    {"plugin:global-shortcut|unregister_all", kAllWindows},
    {"plugin:image|from_bytes", kAllWindows},
    {"plugin:image|from_path", kAllWindows},
    {"plugin:image|new", kAllWindows},
    {"plugin:image|rgba", kAllWindows},
    {"plugin:image|size", kAllWindows},
    {"plugin:menu|append", kAllWindows},
    {"plugin:menu|create_default", kAllWindows},
    {"plugin:menu|get", kAllWindows},
    {"plugin:menu|insert", kAllWindows},
    {"plugin:menu|is_checked", kAllWindows},
    {"plugin:menu|is_enabled", kAllWindows},
    {"plugin:menu|items", kAllWindows},
    {"plugin:menu|new", kAllWindows},
    {"plugin:menu|popup", kAllWindows},
    {"plugin:menu|prepend", kAllWindows},
    {"plugin:menu|remove", kAllWindows},
    {"plugin:menu|remove_at", kAllWindows},
    {"plugin:menu|set_accelerator", kAllWindows},
    {"plugin:menu|set_as_app_menu", kAllWindows},
    {"plugin:menu|set_as_help_menu_for_nsapp", kAllWindows},
    {"plugin:menu|set_as_window_menu", kAllWindows},
    {"plugin:menu|set_as_windows_menu_for_nsapp", kAllWindows},
    {"plugin:menu|set_checked", kAllWindows},
    {"plugin:menu|set_enabled", kAllWindows},
    {"plugin:menu|set_icon", kAllWindows},
    {"plugin:menu|set_text", kAllWindows},
    {"plugin:menu|text", kAllWindows},
    {"plugin:notification|batch", kAllWindows},
    {"plugin:notification|cancel", kAllWindows},
    {"plugin:notification|check_permissions", kAllWindows},
    {"plugin:notification|create_channel", kAllWindows},
    {"plugin:notification|delete_channel", kAllWindows},
    {"plugin:notification|get_active", kAllWindows},
    {"plugin:notification|get_pending", kAllWindows},
    {"plugin:notification|is_permission_granted", kAllWindows},
    {"plugin:notification|list_channels", kAllWindows},
    {"plugin:notification|notify", kAllWindows},
    {"plugin:notification|permission_state", kAllWindows},
    {"plugin:notification|register_action_types", kAllWindows},
    {"plugin:notification|register_listener", kAllWindows},
    {"plugin:notification|remove_active", kAllWindows},
    {"plugin:notification|remove_listener", kAllWindows},
    {"plugin:notification|request_permission", kAllWindows},
    {"plugin:notification|show", kAllWindows},
    {"plugin:opener|open_url", kAllWindows},
    {"plugin:opener|reveal_item_in_dir", kAllWindows},
    {"plugin:path|basename", kAllWindows},
    {"plugin:path|dirname", kAllWindows},
    {"plugin:path|extname", kAllWindows},
    {"plugin:path|is_absolute", kAllWindows},
    {"plugin:path|join", kAllWindows},
    {"plugin:path|normalize", kAllWindows},
    {"plugin:path|resolve", kAllWindows},
    {"plugin:path|resolve_directory", kAllWindows},
    {"plugin:process|exit", kAllWindows},
    {"plugin:process|restart", kAllWindows},
    {"plugin:resources|close", kAllWindows},
    {"plugin:store|clear", kAllWindows},
    {"plugin:store|delete", kAllWindows},
    {"plugin:store|entries", kAllWindows},
    {"plugin:store|get", kAllWindows},
    {"plugin:store|get_store", kAllWindows},
    {"plugin:store|has", kAllWindows},
    {"plugin:store|keys", kAllWindows},
    {"plugin:store|length", kAllWindows},
    {"plugin:store|load", kAllWindows},
    {"plugin:store|reload", kAllWindows},
    {"plugin:store|reset", kAllWindows},
    {"plugin:store|save", kAllWindows},
    {"plugin:store|set", kAllWindows},
    {"plugin:store|values", kAllWindows},
    {"plugin:tray|get_by_id", kAllWindows},
    {"plugin:tray|new", kAllWindows},
    {"plugin:tray|remove_by_id", kAllWindows},
    {"plugin:tray|set_icon", kAllWindows},
    {"plugin:tray|set_icon_as_template", kAllWindows},
    {"plugin:tray|set_icon_with_as_template", kAllWindows},
    {"plugin:tray|set_menu", kAllWindows},
    {"plugin:tray|set_show_menu_on_left_click", kAllWindows},
    {"plugin:tray|set_temp_dir_path", kAllWindows},
    {"plugin:tray|set_title", kAllWindows},
    {"plugin:tray|set_tooltip", kAllWindows},
    {"plugin:tray|set_visible", kAllWindows},
    {"plugin:updater|check", kMainOnly},
    {"plugin:updater|download", kMainOnly},
    {"plugin:updater|download_and_install", kMainOnly},
    {"plugin:updater|install", kMainOnly},
    {"plugin:webview|get_all_webviews", kAllWindows},
    {"plugin:webview|internal_toggle_devtools", kAllWindows},
    {"plugin:webview|set_webview_focus", kAllWindows},
    {"plugin:webview|webview_position", kAllWindows},
    {"plugin:webview|webview_size", kAllWindows},
    {"plugin:window|activity_name", kAllWindows},
    {"plugin:window|available_monitors", kAllWindows},
    {"plugin:window|close", kAllWindows},
    {"plugin:window|current_monitor", kAllWindows},
    {"plugin:window|cursor_position", kAllWindows},
    {"plugin:window|get_all_windows", kAllWindows},
    {"plugin:window|hide", kAllWindows},
    {"plugin:window|inner_position", kAllWindows},
    {"plugin:window|inner_size", kAllWindows},
    {"plugin:window|internal_toggle_maximize", kAllWindows},
    {"plugin:window|is_always_on_top", kAllWindows},
    {"plugin:window|is_closable", kAllWindows},
    {"plugin:window|is_decorated", kAllWindows},
    {"plugin:window|is_enabled", kAllWindows},
    {"plugin:window|is_focused", kAllWindows},
    {"plugin:window|is_fullscreen", kAllWindows},
    {"plugin:window|is_maximizable", kAllWindows},
    {"plugin:window|is_maximized", kAllWindows},
    {"plugin:window|is_minimizable", kAllWindows},
    {"plugin:window|is_minimized", kAllWindows},
    {"plugin:window|is_resizable", kAllWindows},
    {"plugin:window|is_visible", kAllWindows},
    {"plugin:window|monitor_from_point", kAllWindows},
    {"plugin:window|outer_position", kAllWindows},
    {"plugin:window|outer_size", kAllWindows},
    {"plugin:window|primary_monitor", kAllWindows},
    {"plugin:window|scale_factor", kAllWindows},
    {"plugin:window|scene_identifier", kAllWindows},
    {"plugin:window|set_always_on_top", kMainOnly},
    {"plugin:window|set_decorations", kAllWindows},
    {"plugin:window|set_focus", kAllWindows},
    {"plugin:window|show", kAllWindows},
    {"plugin:window|start_dragging", kAllWindows},
    {"plugin:window|theme", kAllWindows},
    {"plugin:window|title", kAllWindows},
    {"plugin:window|unminimize", kMainOnly},
};

constexpr std::size_t kGrantCount = std::size(kGrants);
// Adding or removing a row stops the build until this number is changed too, which keeps a change
// to the permissions deliberate.
static_assert(kGrantCount == 147);

// Checks neighbours with a strict less-than, so two equal keys fail just as a wrong order does.
// Being constexpr, it costs nothing at run time.
constexpr bool sorted_unique() {
  for (std::size_t i = 1; i < kGrantCount; ++i) {
    if (!(kGrants[i - 1].key < kGrants[i].key)) return false;
  }
  return true;
}
// find_grant's binary search depends on this order; in an unsorted table it could miss a key that
// is present and refuse a permitted command.
static_assert(sorted_unique(), "grant keys must be sorted and unique");

// Returns the table's own entry, or null when the command is not listed. The pointer stays valid
// for the whole run because the table is static.
const Grant* find_grant(std::string_view key) {
  auto it = std::lower_bound(std::begin(kGrants), std::end(kGrants), key,
                             [](const Grant& g, std::string_view k) { return g.key < k; });
  // lower_bound gives the first key that is not smaller, which may be a different one:
  // "plugin:app|nam" lands on "plugin:app|name". Hence the equality test, and the end test before
  // it for keys past the last row.
  if (it == std::end(kGrants) || it->key != key) return nullptr;
  return it;
}

// The main window passes without a look at the scope, so every listed command is open to it. Other
// recognised windows get only the rows marked for all windows, and an unrecognised one gets none.
bool grants(WindowGrant window, const Grant& grant) {
  switch (window) {
    case WindowGrant::Main:
      return true;
    case WindowGrant::Windows:
      return grant.scope == kAllWindows;
    case WindowGrant::None:
      return false;
  }
  // Reached only for a value that no case names; it refuses, so a level added later has no rights
  // until it gets its own case.
  return false;
}

// Must match the table's key exactly. If the two drifted apart, a granted open_url call would skip
// the address check in judge_plugin_call.
constexpr std::string_view kOpenUrlKey = "plugin:opener|open_url";
// Prefixes compared as they stand, with case. The two web schemes include the slashes, while the
// mail and telephone forms have none.
constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:", "tel:", "http://", "https://"};

}  // namespace

// Labels are matched exactly, apart from the numbered reminder windows. "reminder_0" and
// "reminder_12" are recognised; "reminder_", "reminder_01" and "reminder_1a" are not and end up
// with no rights.
WindowGrant window_grant(std::string_view label) {
  if (label == "main") return WindowGrant::Main;
  if (label == "desktop_widget") return WindowGrant::Windows;
  constexpr std::string_view prefix = "reminder_";
  if (!label.starts_with(prefix)) return WindowGrant::None;
  const std::string_view index = label.substr(prefix.size());
  // A leading zero is allowed only for "0" itself, so each index has just one accepted spelling.
  if (index.empty() || (index.size() > 1 && index.front() == '0')) return WindowGrant::None;
  // The digits are never converted to a number, so a long index cannot overflow and no upper limit
  // applies.
  if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) return WindowGrant::None;
  return WindowGrant::Windows;
}

// Uses the same grants test as judge_plugin_call and keeps the table's byte order. The views point
// at string literals, so they stay valid after the call; an unrecognised label gives an empty
// list.
std::vector<std::string_view> granted_plugin_keys(std::string_view window_label) {
  const WindowGrant window = window_grant(window_label);
  std::vector<std::string_view> out;
  for (const Grant& g : kGrants) {
    if (grants(window, g)) out.push_back(g.key);
  }
  return out;
}

std::string acl_refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

std::optional<std::string> judge_plugin_call(std::string_view window_label, std::string_view key) {
  // Tested ahead of the table, so this key is refused for every window, the main one included,
  // even if a row for it were added.
  if (key == kDeniedPluginKey) return acl_refusal_text(key);
  const Grant* grant = find_grant(key);
  // An unlisted command and a listed one that this window may not use give the same text, so the
  // caller cannot tell the two apart. The null test must come first because the entry is
  // dereferenced after it.
  if (grant == nullptr || !grants(window_grant(window_label), *grant)) return acl_refusal_text(key);
  return std::nullopt;
}

std::optional<std::string> judge_plugin_call(std::string_view window_label, std::string_view key, const Json& args) {
  // Permission is settled before the arguments are looked at, so a window without the right gets
  // the ACL text even when its arguments are malformed too.
  if (auto refused = judge_plugin_call(window_label, key)) return refused;
  // For every other command the arguments pass through unexamined here.
  if (key != kOpenUrlKey) return std::nullopt;
  const Json* url = json_member(args, "url");
  if (url == nullptr) return invalid_args_text("url", "open_url", "command open_url missing required key url");
  if (!url->is_string()) {
    // The offending value is quoted in compact form: a url of 5 yields "invalid type: 5, expected
    // a string". The replace handler matters because dump would otherwise throw on invalid UTF-8
    // inside the value.
    return invalid_args_text(
        "url", "open_url",
        "invalid type: " + url->dump(-1, ' ', false, Json::error_handler_t::replace) + ", expected a string");
  }
  return check_opener_url(url->get_ref<const std::string&>());
}

std::optional<std::string> check_opener_url(std::string_view url) {
  for (std::string_view scheme : kOpenerScope) {
    if (url.starts_with(scheme)) return std::nullopt;
  }
  return "Not allowed to open url " + std::string(url);
}

}  // namespace zavo
