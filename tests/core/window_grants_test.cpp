/*
 * Pins down which plugin commands a window may call, judged by its label, and which URLs the
 * opener accepts. A label selects a grant, the grant selects a list of keys, and judge_plugin_call
 * checks a key against it, returning nothing when the call is allowed and the refusal text
 * otherwise. The counts are exact, so adding or removing a granted key means changing the numbers
 * here as well.
 */
#include "core/app/window_grants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zavo {
namespace {

// The six keys that "main" holds beyond the other windows, which is the difference between 147 and
// 141 in the table below.
const std::vector<std::string> kMainOnly = {
    "plugin:updater|check",   "plugin:updater|download",         "plugin:updater|download_and_install",
    "plugin:updater|install", "plugin:window|set_always_on_top", "plugin:window|unminimize",
};

// Being a set, the result counts a key once even if the granted list repeats it.
std::set<std::string> keys_of(std::string_view label) {
  std::set<std::string> out;
  for (auto key : granted_plugin_keys(label)) out.insert(std::string(key));
  return out;
}

std::size_t callable_count(std::string_view label) {
  std::size_t n = 0;
  // An empty answer from the judge means allowed, so a refusal adds 0 and a permitted key adds 1.
  for (auto key : granted_plugin_keys(label)) n += judge_plugin_call(label, key) ? 0 : 1;
  return n;
}

TEST(WindowGrants, TableForEveryLabel) {
  // Keys granted per group to every window, as counted per group.
  const std::map<std::string, std::size_t> per_group = {
      {"app", 8},     {"autostart", 3},       {"clipboard-manager", 1},
      {"event", 4},   {"global-shortcut", 3}, {"image", 5},
      {"menu", 22},   {"notification", 17},   {"opener", 2},
      {"path", 8},    {"process", 2},         {"resources", 1},
      {"store", 14},  {"tray", 12},           {"webview", 5},
      {"window", 34},
  };
  std::map<std::string, std::size_t> counted;
  for (const auto& key : keys_of("reminder_0")) {
    // Stops the test at a malformed key, because the next line relies on the prefix being there.
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The prefix is 7 characters long: in "plugin:event|listen" the bar is at 12, so 5 characters
    // from position 7 give "event".
    counted[key.substr(7, key.find('|') - 7)]++;
  }
  // The group counts add up to 141, the granted figure for reminder windows in the rows below.
  EXPECT_EQ(counted, per_group);

  struct Row {
    std::string label;
    std::size_t granted;
    // One less than granted wherever a label has a grant, since internal_toggle_maximize is in the
    // granted list but is refused when called.
    std::size_t callable;
    WindowGrant grant;
  } rows[] = {
      {"main", 147, 146, WindowGrant::Main},
      {"reminder_0", 141, 140, WindowGrant::Windows},
      {"reminder_1", 141, 140, WindowGrant::Windows},
      {"reminder_2", 141, 140, WindowGrant::Windows},
      {"reminder_3", 141, 140, WindowGrant::Windows},
      {"desktop_widget", 141, 140, WindowGrant::Windows},
      // A reminder window on a fifth or later display gets the reminder windows' grant.
      {"reminder_4", 141, 140, WindowGrant::Windows},
      {"reminder_12", 141, 140, WindowGrant::Windows},
      {"reminder_", 0, 0, WindowGrant::None},
      {"reminder_04", 0, 0, WindowGrant::None},
      {"reminder_-1", 0, 0, WindowGrant::None},
      {"reminder_1x", 0, 0, WindowGrant::None},
      {"Main", 0, 0, WindowGrant::None},
      {"main ", 0, 0, WindowGrant::None},
      {"settings", 0, 0, WindowGrant::None},
      {"", 0, 0, WindowGrant::None},
  };
  const std::set<std::string> windows = keys_of("desktop_widget");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Labels must match exactly, including case and spaces. After "reminder_" only a plain number
    // without a leading zero counts, so "reminder_12" has a grant while "reminder_04" and
    // "reminder_1x" have none.
    EXPECT_EQ(window_grant(row.label), row.grant);
    EXPECT_EQ(keys_of(row.label).size(), row.granted);
    EXPECT_EQ(callable_count(row.label), row.callable);
    if (row.grant == WindowGrant::Windows) {
      // Equal counts could hide different keys, so the sets themselves are compared.
      EXPECT_EQ(keys_of(row.label), windows);
    }
  }
  std::set<std::string> main = keys_of("main");
  for (const auto& key : kMainOnly) {
    // erase returns how many keys it removed, so this also proves that "main" had the key. What is
    // left afterwards must equal the other windows' set.
    EXPECT_TRUE(main.erase(key)) << key;
    EXPECT_FALSE(windows.contains(key)) << key;
  }
  EXPECT_EQ(main, windows);
}

// Keys are compared as a whole and by case: a trailing space, a capital in "Window" or a missing
// "plugin:" prefix is enough for a refusal.
TEST(WindowGrants, JudgingOrderAndRefusalText) {
  struct Case {
    const char* label;
    const char* key;
    bool allowed;
  } cases[] = {
      // Denied first: also in "main", although the allowed table lists the key.
      {"main", "plugin:window|internal_toggle_maximize", false},
      {"desktop_widget", "plugin:window|internal_toggle_maximize", false},
      {"desktop_widget", "plugin:window|start_dragging", true},
      {"main", "plugin:updater|check", true},
      {"reminder_2", "plugin:updater|check", false},
      {"desktop_widget", "plugin:updater|download_and_install", false},
      {"main", "plugin:window|unminimize", true},
      {"reminder_0", "plugin:window|unminimize", false},
      {"main", "plugin:window|set_always_on_top", true},
      {"desktop_widget", "plugin:window|set_always_on_top", false},
      {"reminder_3", "plugin:window|current_monitor", true},
      {"reminder_4", "plugin:event|listen", true},
      {"reminder_4", "plugin:store|load", true},
      {"reminder_1", "plugin:notification|notify", true},
      {"main", "plugin:autostart|is_enabled", true},
      {"main", "plugin:opener|open_url", true},
      // Not granted to anyone.
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|maximize", false},
      {"main", "plugin:fs|read_file", false},
      {"main", "plugin:dialog|open", false},
      {"main", "plugin:clipboard-manager|read_text", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:window|show ", false},
      {"main", "plugin:Window|show", false},
      {"main", "window|show", false},
      {"unknown", "plugin:event|listen", false},
      {"", "plugin:store|get", false},
  };
  for (const auto& c : cases) {
    auto refused = judge_plugin_call(c.label, c.key);
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.label << " " << c.key;
    if (refused) {
      // The text is the same whether the key is denied, not granted or sent from an unknown label.
      // It repeats the key as it was sent and does not name the window.
      EXPECT_EQ(*refused, std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(WindowGrants, OpenerSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"mailto:feedback@example.com?subject=Zavo", true},
      {"tel:+49301234567", true},
      {"http://example.com/", true},
      {"https://example.com/a?b=c#d", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"zavo://app/setting/", false},
      {"HTTPS://example.com", false},
      {"Mailto:x@example.com", false},
      {"http:/example.com", false},
      {" https://example.com", false},
      {"/usr/bin/xterm", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    auto refused = check_opener_url(url);
    EXPECT_EQ(!refused.has_value(), allowed) << url;
    if (refused) {
      EXPECT_EQ(*refused, std::string("Not allowed to open url ") + url);
    }
    // Through the judge, from any window that holds the opener.
    Json args = {{"url", url}};
    // Compares the whole optional, so the judge must allow what the direct check allows and
    // otherwise return the same text.
    EXPECT_EQ(judge_plugin_call("reminder_1", "plugin:opener|open_url", args), refused) << url;
  }
  // The ACL comes first; a call without a text `url` is an argument error.
  EXPECT_EQ(judge_plugin_call("stranger", "plugin:opener|open_url", Json{{"url", "https://x"}}),
            "Command plugin:opener|open_url not allowed by ACL");
  // The key is granted to "main", so this refusal comes from the missing argument and not from the
  // grant table.
  EXPECT_EQ(judge_plugin_call("main", "plugin:opener|open_url", Json::object()),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  // A number in place of the text is refused too; only the refusal is checked here, not its
  // wording.
  EXPECT_TRUE(judge_plugin_call("main", "plugin:opener|open_url", Json{{"url", 5}}).has_value());
  // Other keys are not judged by their arguments.
  EXPECT_EQ(judge_plugin_call("main", "plugin:store|get", Json{{"url", "file:///x"}}), std::nullopt);
}

}  // namespace
}  // namespace zavo
