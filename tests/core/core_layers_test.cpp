// The core's folders include only downwards, in the order docs/architecture.md writes under
// "Layers of the core", and no core file includes a Qt, X11 or D-Bus header. The host's folders
// include only downwards too, in the order written under "The host".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = ZAVO_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A tree of folders in layers: `top` is its folder under the source root, and the files directly
// in it count as the folder named `top`. The core is closed: it includes nothing from outside
// itself but the system's headers, and no Qt, X11 or D-Bus header; the host includes the core and
// the toolkit freely, and only its own folders are held to the order.
struct LayeredTree {
  std::string top;
  std::string marker;
  bool closed = false;
};

const LayeredTree kCoreTree{"core", "<!-- core layers -->", true};
const LayeredTree kHostTree{"host", "<!-- host layers -->", false};

// The layer of each folder, lowest 0, from the first code block after the marker line: one line
// per layer, lowest first, folders of one layer separated by commas. Empty when there is none.
std::map<std::string, int> read_layer_order(const std::string& doc, const std::string& marker_line = kCoreTree.marker) {
  std::map<std::string, int> layers;
  const auto marker = doc.find(marker_line);
  if (marker == std::string::npos) return layers;
  const auto open = doc.find("```", marker);
  if (open == std::string::npos) return layers;
  const auto body = doc.find('\n', open);
  const auto close = doc.find("```", body);
  if (body == std::string::npos || close == std::string::npos) return layers;
  std::istringstream lines(doc.substr(body + 1, close - body - 1));
  std::string line;
  int level = 0;
  while (std::getline(lines, line)) {
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream names(line);
    std::string name;
    bool any = false;
    while (names >> name) {
      layers.emplace(name, level);
      any = true;
    }
    if (any) ++level;
  }
  return layers;
}

// A header of the desktop toolkit, the X server or D-Bus: the host's to include, never the core's.
bool is_platform_header(const std::string& name) {
  static const std::regex platform(
      R"(^(Qt[A-Za-z0-9]*/.*|Q[A-Z][A-Za-z0-9]*|X11/.*|xcb/.*|dbus/.*|systemd/sd-bus\.h)$)");
  return std::regex_match(name, platform);
}

// The folder of the tree a path below the source root lies in; nothing when it lies outside the tree.
std::optional<std::string> tree_folder(const fs::path& relative, const LayeredTree& tree) {
  auto part = relative.begin();
  if (part == relative.end() || *part != tree.top) return std::nullopt;
  if (++part == relative.end()) return std::nullopt;
  if (std::next(part) == relative.end()) return tree.top;
  return part->string();
}

// The folder of the tree an include names, as the compiler looks: for a quoted one a file beside
// the including one first, else (and for one in angle brackets) a path from the source root;
// nothing when it lies outside the tree.
std::optional<std::string> included_folder(const fs::path& root, const fs::path& file, const std::string& name,
                                           bool angle, const LayeredTree& tree) {
  fs::path target = (file.parent_path() / name).lexically_normal();
  if (angle || !fs::exists(target)) target = (root / name).lexically_normal();
  return tree_folder(target.lexically_relative(root), tree);
}

bool is_source_file(const fs::path& path) {
  const auto ext = path.extension();
  return ext == ".cpp" || ext == ".hpp" || ext == ".h" || ext == ".inc";
}

// One line per include that breaks the rules, "path:line: reason".
std::vector<std::string> include_violations(const fs::path& root, const std::map<std::string, int>& layers,
                                            const LayeredTree& tree = kCoreTree) {
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<std::string> out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / tree.top)) {
    if (entry.is_regular_file() && is_source_file(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const fs::path relative = file.lexically_relative(root);
    const std::string from = *tree_folder(relative, tree);
    const auto from_layer = layers.find(from);
    std::istringstream lines(read_text(file));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include_line)) continue;
      const std::string name = m[2];
      const std::string where = relative.string() + ":" + std::to_string(number) + ": ";
      if (tree.closed && is_platform_header(name)) {
        out.push_back(where + "includes <" + name + ">, a Qt, X11 or D-Bus header");
        continue;
      }
      // In angle brackets: a system or library header, unless the source root holds it (the
      // root is on the include path, so <core/...> is the project's own file).
      const bool angle = m[1] == "<";
      if (angle && !fs::exists(root / name)) continue;
      const std::string written = angle ? "<" + name + ">" : "\"" + name + "\"";
      const auto to = included_folder(root, file, name, angle, tree);
      if (!to) {
        if (tree.closed) out.push_back(where + "includes " + written + " from outside the " + tree.top);
        continue;
      }
      if (*to == from) continue;
      const auto to_layer = layers.find(*to);
      if (from_layer == layers.end() || to_layer == layers.end()) {
        out.push_back(where + "includes " + written + " across a folder missing from the layer order");
      } else if (to_layer->second >= from_layer->second) {
        out.push_back(where + "includes " + written + ": " + *to +
                      (to_layer->second == from_layer->second ? " is on the same layer as " : " is above ") + from);
      }
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(CoreLayers, TheArchitectureDocumentPlacesEveryCoreFolder) {
  const auto layers = read_layer_order(read_text(kSourceDir / "docs" / "architecture.md"));
  ASSERT_FALSE(layers.empty()) << "docs/architecture.md has no layer order after <!-- core layers -->";
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kSourceDir / "core")) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  std::set<std::string> listed;
  for (const auto& [name, level] : layers) listed.insert(name);
  EXPECT_EQ(listed, folders);
}

TEST(CoreLayers, EveryCoreIncludePointsDownwards) {
  const auto layers = read_layer_order(read_text(kSourceDir / "docs" / "architecture.md"));
  ASSERT_FALSE(layers.empty());
  const auto violations = include_violations(kSourceDir, layers);
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

// The checker itself, on a small tree of its own.
TEST(CoreLayers, TheCheckerReportsEveryKindOfWrongInclude) {
  std::string pattern = (fs::temp_directory_path() / "zavo-layers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const auto layers = read_layer_order(
      "# Doc\n<!-- core layers -->\n\n```\nbase\nstore\ndrinks, analytics\nsync\n```\n\n```\nnot layers\n```\n");
  EXPECT_EQ(layers,
            (std::map<std::string, int>{{"base", 0}, {"store", 1}, {"drinks", 2}, {"analytics", 2}, {"sync", 3}}));

  const std::map<std::string, std::string> files = {
      {"core/base/fine.hpp", "#include <vector>\n#include \"core/base/other.hpp\"\n#include \"other.hpp\"\n"},
      {"core/base/other.hpp", ""},
      {"core/store/fine.cpp", "#include \"core/base/fine.hpp\"\n#include \"../base/other.hpp\"\n"},
      {"core/sync/fine.cpp", "#include \"core/drinks/x.hpp\"\n#include \"core/analytics/x.hpp\"\n"},
      {"core/drinks/x.hpp", "#include \"core/store/fine.cpp\"\n"},
      {"core/analytics/x.hpp", ""},
      {"core/base/up.cpp", "// a comment line\n  #  include \"core/store/fine.cpp\"\n"},
      {"core/store/up_relative.cpp", "#include \"../sync/fine.cpp\"\n"},
      {"core/drinks/peer.cpp", "#include \"core/analytics/x.hpp\"\n"},
      {"core/store/qt.cpp", "#include <QObject>\n#include <QtCore/QString>\n"},
      {"core/store/x11.cpp", "#include <X11/Xlib.h>\n#include <xcb/xcb.h>\n#include <dbus/dbus.h>\n"},
      {"core/store/host.cpp", "#include \"host/application.hpp\"\n"},
      {"core/extra/any.cpp", "#include \"core/base/fine.hpp\"\n"},
      // Angle brackets name the project's files too; a system header beside the including file does not count.
      {"core/base/angle.cpp", "#include <core/sync/fine.cpp>\n#include <core/base/other.hpp>\n#include <other.hpp>\n"},
      {"core/drinks/angle_peer.cpp", "#include <core/analytics/x.hpp>\n#include <host/main.cpp>\n"},
      {"host/main.cpp", ""},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  EXPECT_EQ(
      include_violations(root, layers),
      (std::vector<std::string>{
          "core/base/angle.cpp:1: includes <core/sync/fine.cpp>: sync is above base",
          "core/base/up.cpp:2: includes \"core/store/fine.cpp\": store is above base",
          "core/drinks/angle_peer.cpp:1: includes <core/analytics/x.hpp>: analytics is on the same layer as drinks",
          "core/drinks/angle_peer.cpp:2: includes <host/main.cpp> from outside the core",
          "core/drinks/peer.cpp:1: includes \"core/analytics/x.hpp\": analytics is on the same layer as drinks",
          "core/extra/any.cpp:1: includes \"core/base/fine.hpp\" across a folder missing from the layer order",
          "core/store/host.cpp:1: includes \"host/application.hpp\" from outside the core",
          "core/store/qt.cpp:1: includes <QObject>, a Qt, X11 or D-Bus header",
          "core/store/qt.cpp:2: includes <QtCore/QString>, a Qt, X11 or D-Bus header",
          "core/store/up_relative.cpp:1: includes \"../sync/fine.cpp\": sync is above store",
          "core/store/x11.cpp:1: includes <X11/Xlib.h>, a Qt, X11 or D-Bus header",
          "core/store/x11.cpp:2: includes <xcb/xcb.h>, a Qt, X11 or D-Bus header",
          "core/store/x11.cpp:3: includes <dbus/dbus.h>, a Qt, X11 or D-Bus header",
      }));
  fs::remove_all(root);
}

TEST(HostLayers, TheArchitectureDocumentPlacesEveryHostFolder) {
  const auto layers = read_layer_order(read_text(kSourceDir / "docs" / "architecture.md"), kHostTree.marker);
  ASSERT_FALSE(layers.empty()) << "docs/architecture.md has no layer order after " << kHostTree.marker;
  // Every folder with C++ files in it (host/resources holds the icons and scripts only).
  std::set<std::string> folders{kHostTree.top};
  for (const auto& entry : fs::directory_iterator(kSourceDir / "host")) {
    if (!entry.is_directory()) continue;
    for (const auto& file : fs::recursive_directory_iterator(entry.path())) {
      if (is_source_file(file.path())) folders.insert(entry.path().filename().string());
    }
  }
  std::set<std::string> listed;
  for (const auto& [name, level] : layers) listed.insert(name);
  EXPECT_EQ(listed, folders);
}

TEST(HostLayers, EveryHostIncludePointsDownwards) {
  const auto layers = read_layer_order(read_text(kSourceDir / "docs" / "architecture.md"), kHostTree.marker);
  ASSERT_FALSE(layers.empty());
  const auto violations = include_violations(kSourceDir, layers, kHostTree);
  EXPECT_TRUE(violations.empty()) << joined(violations);
}

// The host's files directly in host/ form a folder of their own; the core and the toolkit are
// theirs to include.
TEST(HostLayers, TheCheckerHoldsTheHostsFoldersToTheirOrder) {
  std::string pattern = (fs::temp_directory_path() / "zavo-host-layers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const auto layers = read_layer_order(
      "<!-- core layers -->\n```\nbase\n```\n<!-- host layers -->\n```\nlinux\ntray, menus\nhost\n```\n",
      kHostTree.marker);
  EXPECT_EQ(layers, (std::map<std::string, int>{{"linux", 0}, {"tray", 1}, {"menus", 1}, {"host", 2}}));

  const std::map<std::string, std::string> files = {
      {"core/base/x.hpp", ""},
      {"host/app.cpp",
       "#include <QObject>\n#include \"core/base/x.hpp\"\n#include \"host/tray/icon.hpp\"\n#include "
       "\"host/linux/sni.hpp\"\n"},
      {"host/app.hpp", ""},
      {"host/tray/icon.hpp",
       "#include \"host/linux/sni.hpp\"\n#include \"../linux/sni.hpp\"\n#include \"icon2.hpp\"\n"},
      {"host/tray/icon2.hpp", "#include <host/menus/menu.hpp>\n"},
      {"host/menus/menu.hpp", "#include \"host/app.hpp\"\n"},
      {"host/linux/sni.hpp", "#include <X11/Xlib.h>\n#include \"host/tray/icon.hpp\"\n"},
      {"host/extra/any.cpp", "#include \"host/linux/sni.hpp\"\n"},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  }
  EXPECT_EQ(include_violations(root, layers, kHostTree),
            (std::vector<std::string>{
                "host/extra/any.cpp:1: includes \"host/linux/sni.hpp\" across a folder missing from the layer order",
                "host/linux/sni.hpp:2: includes \"host/tray/icon.hpp\": tray is above linux",
                "host/menus/menu.hpp:1: includes \"host/app.hpp\": host is above menus",
                "host/tray/icon2.hpp:1: includes <host/menus/menu.hpp>: menus is on the same layer as tray",
            }));
  fs::remove_all(root);
}

}  // namespace
