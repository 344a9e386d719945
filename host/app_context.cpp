/*
 * Turns the build settings and fixed strings into the one AppContext the host is made from.
 * build_app_context parses the version, fills in the main window, the tray and the updater values,
 * then loads the icon from the application resource. A version that does not parse throws and ends
 * the assembly, while a missing icon is only logged and leaves the images empty.
 */
#include "host/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "core/base/log.hpp"
#include "core/base/paths.hpp"
#include "host/build_settings.hpp"

namespace zavo {
namespace {

// Takes decimal digits only. from_chars stops at the first character it cannot use, so the end
// pointer is compared too: "3-rc1" reads 3 but stops early and is refused. A value too large for
// unsigned fails through ec, and "02" fails on its leading zero while "0" passes.
unsigned parse_number(std::string_view part, const std::string& text) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (part.empty() || ec != std::errc{} || ptr != part.data() + part.size() || (part.size() > 1 && part[0] == '0'))
    throw std::runtime_error("invalid version " + text);
  return value;
}

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.create = true;
  w.url = "setting/";
  w.title = "Zavo Zur";
  w.width = 760;
  w.height = 540;
  w.min_width = 560;
  w.min_height = 460;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = true;
  w.closable = true;
  // Starts hidden: create_window loads the page but calls show() only when this is true.
  w.visible = false;
  w.focus = false;
  w.skip_taskbar = false;
  w.drag_drop_enabled = false;
  w.background_throttling = false;
  w.decorations = true;
  return w;
}

}  // namespace

SemVer parse_semver(const std::string& text) {
  const auto first = text.find('.');
  const auto second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
  if (second == std::string::npos) throw std::runtime_error("invalid version " + text);
  std::string_view view(text);
  return SemVer{parse_number(view.substr(0, first), text),
                parse_number(view.substr(first + 1, second - first - 1), text),
                parse_number(view.substr(second + 1), text)};
}

AppContext build_app_context(AssetTable assets) {
  AppContext context;
  context.product_name = "Zavo";
  context.identifier = std::string(kAppId);
  context.package.name = "Zavo";
  context.package.version_text = build_settings().version;
  context.package.version = parse_semver(context.package.version_text);
  context.package.description = "A desktop reminder to drink water through the working day.";
  context.package.crate_name = "zavo";
  context.package.authors = "zavo";
  context.windows.push_back(main_window_config());
  context.tray = TrayConfig{"main-tray", "Zavo Zur", true};
  if (!build_settings().updater_endpoint.empty())
    context.updater.endpoints.push_back(build_settings().updater_endpoint);
  context.updater.pubkey = build_settings().updater_pubkey;
  context.updater.allow_loopback_http = build_settings().updater_loopback_http;
  context.frontend_dist = "../dist";

  QImage icon(QStringLiteral(":/zavo-256.png"));
  if (icon.isNull()) {
    log_err("failed to load the default window icon from the application icon resource: no image");
  } else {
    context.default_window_icon = icon.convertToFormat(QImage::Format_RGBA8888);
  }
  context.tray_image = icon.isNull() ? QImage() : icon.scaled(256, 256).convertToFormat(QImage::Format_RGBA8888);
  context.assets = assets;
  return context;
}

AppContext context_thread_body(AssetTable assets) { return build_app_context(assets); }

}  // namespace zavo
