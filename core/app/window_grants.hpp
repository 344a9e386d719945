#pragma once
// Which of the shell's own commands ("plugin:" + group + "|" + command) each window's pages may
// call, and which URLs the opener may open. Fixed tables; the host asks before running a
// "plugin:" command.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace zavo {

enum class WindowGrant {
  None,     // any other label: nothing is granted
  Windows,  // "reminder_0".. and "desktop_widget"
  Main,     // "main": the windows' grant plus the updater and two window commands
};

// "main" → Main; "desktop_widget" and "reminder_" + a display index (0, 1, 2, ... without leading
// zeros) → Windows; every other label → None.
WindowGrant window_grant(std::string_view window_label);

// Keys of the allowed table that name this window (the denied key among them), in byte order.
std::vector<std::string_view> granted_plugin_keys(std::string_view window_label);

// The one key denied to every page, whatever its window.
inline constexpr std::string_view kDeniedPluginKey = "plugin:window|internal_toggle_maximize";

// "Command {} not allowed by ACL", the braces holding the key as sent.
std::string acl_refusal_text(std::string_view key);

// Judges a page's call of `key` from the window `window_label`: nothing when it may run, else the
// rejection text. The denial is judged before the grants.
std::optional<std::string> judge_plugin_call(std::string_view window_label, std::string_view key);

// As above, and for "plugin:opener|open_url" also the opener's URL scope on `url` of `args`: a
// missing or non-text `url` gives the invalid-args text, a URL outside the scope
// "Not allowed to open url " + the URL.
std::optional<std::string> judge_plugin_call(std::string_view window_label, std::string_view key, const Json& args);

// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*" (case as written). Nothing when
// allowed, else "Not allowed to open url " + the URL.
std::optional<std::string> check_opener_url(std::string_view url);

}  // namespace zavo
