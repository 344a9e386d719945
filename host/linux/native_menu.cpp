/*
 * Turns a page's JSON menu into a tree of MenuNode, or into an error naming the place that failed.
 * list() walks an array and entry() reads one element, calling list() again for a submenu, so the
 * two recurse together. One Parser serves one parse, because its entry count runs across all
 * levels.
 */
#include "host/linux/native_menu.hpp"

namespace zavo {
namespace {

constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxEntries = 500;

struct Parser {
  // Counts entries of the whole tree, separators and submenus included: the 500th passes, the
  // 501st fails the parse.
  std::size_t count = 0;

  // `where` grows with the recursion, so an error reads like "items[2].items[0].text must be a
  // string". The depth check comes before any entry is read, which bounds the recursion.
  std::expected<std::vector<MenuNode>, std::string> list(const Json& items, int depth, const std::string& where) {
    if (!items.is_array()) return std::unexpected(where + " must be an array");
    if (depth > kMaxDepth) return std::unexpected(where + " is nested too deeply");
    std::vector<MenuNode> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto node = entry(items[i], depth, where + "[" + std::to_string(i) + "]");
      if (!node) return std::unexpected(node.error());
      out.push_back(std::move(*node));
    }
    return out;
  }

  std::expected<MenuNode, std::string> entry(const Json& e, int depth, const std::string& where) {
    if (++count > kMaxEntries) return std::unexpected(std::string("a menu holds at most 500 entries"));
    if (!e.is_object()) return std::unexpected(where + " must be an object");
    auto kind = e.find("kind");
    if (kind == e.end() || !kind->is_string()) return std::unexpected(where + ".kind must be a string");
    const std::string k = kind->get<std::string>();
    MenuNode node;
    // Null counts as absent. An empty string passes even where text is required.
    auto text = [&](bool required) -> std::expected<void, std::string> {
      auto t = e.find("text");
      if (t == e.end() || t->is_null()) {
        if (required) return std::unexpected(where + ".text must be a string");
        return {};
      }
      if (!t->is_string()) return std::unexpected(where + ".text must be a string");
      node.text = t->get<std::string>();
      return {};
    };
    if (k == "item") {
      node.kind = MenuNode::Kind::Item;
      auto id = e.find("id");
      if (id == e.end() || !id->is_string() || id->get<std::string>().empty())
        return std::unexpected(where + ".id must be a non-empty string");
      node.id = id->get<std::string>();
      if (auto t = text(true); !t) return std::unexpected(t.error());
      auto enabled = e.find("enabled");
      // Absent or null keeps the default, enabled.
      if (enabled != e.end() && !enabled->is_null()) {
        if (!enabled->is_boolean()) return std::unexpected(where + ".enabled must be a boolean");
        node.enabled = enabled->get<bool>();
      }
    } else if (k == "submenu") {
      node.kind = MenuNode::Kind::Submenu;
      if (auto t = text(true); !t) return std::unexpected(t.error());
      auto items = e.find("items");
      if (items == e.end()) return std::unexpected(where + ".items must be an array");
      // The array's own level is checked, so a submenu on level 8 fails even with empty `items`,
      // since those would be level 9.
      auto children = list(*items, depth + 1, where + ".items");
      if (!children) return std::unexpected(children.error());
      node.children = std::move(*children);
    } else if (k == "separator") {
      node.kind = MenuNode::Kind::Separator;
    } else if (k == "quit") {
      node.kind = MenuNode::Kind::Quit;
      if (auto t = text(false); !t) return std::unexpected(t.error());
      // Absent, null and empty text all end up as "Quit".
      if (node.text.empty()) node.text = "Quit";
    } else {
      return std::unexpected(where + ".kind must be \"item\", \"submenu\", \"separator\" or \"quit\"");
    }
    return node;
  }
};

}  // namespace

std::expected<std::vector<MenuNode>, std::string> parse_menu_items(const Json& items) {
  Parser parser;
  // The top array is level 1.
  return parser.list(items, 1, "items");
}

}  // namespace zavo
