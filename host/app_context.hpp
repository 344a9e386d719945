#pragma once
// Everything the host must know about the application before it builds it. Assembled once from
// constants of the executable, on the context thread, and owned by the Application afterwards.
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "host/assets/asset_table.hpp"

namespace zavo {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string version_text;
  std::string description;
  std::string crate_name;  // internal package name
  std::string authors;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the page origin
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool background_throttling = true;
  bool decorations = true;
};

struct TrayConfig {
  std::string id;
  std::string title;
  bool menu_on_left_click = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool allow_loopback_http = false;  // test builds only
};

struct AppContext {
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  TrayConfig tray;
  UpdaterConfig updater;
  std::string frontend_dist;
  std::optional<QImage> default_window_icon;
  QImage tray_image;  // 256 x 256 RGBA
  AssetTable assets;
};

inline constexpr const char* kPageOrigin = "zavo://app";

// Throws std::runtime_error when a constant does not parse (a fault of the build).
SemVer parse_semver(const std::string& text);

AppContext build_app_context(AssetTable assets);
AppContext context_thread_body(AssetTable assets);

}  // namespace zavo
