#pragma once
// A menu tree built by a page in one call (plugin:menu|new) and shown by the tray: the dbusmenu of
// its StatusNotifierItem exports it, the fallback icon builds its menu from it.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/base/json.hpp"

namespace zavo {

struct MenuNode {
  enum class Kind { Item, Submenu, Separator, Quit };
  Kind kind = Kind::Item;
  std::string id;    // the page's id of an item
  std::string text;  // items, submenus and the quit item
  bool enabled = true;
  std::vector<MenuNode> children;  // submenus
};

struct NativeMenu {
  std::uint32_t rid = 0;
  std::string owner;  // label of the window whose page built it
  std::vector<MenuNode> items;
};

// Reads a page's entries:
//   {kind: "item", id: string, text: string, enabled?: boolean}
//   {kind: "submenu", text: string, items: [...]}
//   {kind: "separator"}
//   {kind: "quit", text?: string}
// At most 8 levels and 500 entries; the error names the first bad entry.
std::expected<std::vector<MenuNode>, std::string> parse_menu_items(const Json& items);

}  // namespace zavo
