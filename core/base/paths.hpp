#pragma once
// Where Zavo keeps its files (XDG base directories, application id "com.zavo.app").
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zavo {

inline constexpr std::string_view kAppId = "com.zavo.app";

// $XDG_DATA_HOME/com.zavo.app (default ~/.local/share/com.zavo.app): store files.
std::filesystem::path app_data_dir();
// $XDG_STATE_HOME/com.zavo.app/logs (default ~/.local/state/com.zavo.app/logs).
std::filesystem::path app_log_dir();
// $XDG_CONFIG_HOME (default ~/.config).
std::filesystem::path xdg_config_home();

// A store name must be a bare file name: not empty, no "/" or "\\", not "." or "..", no NUL.
std::expected<std::filesystem::path, std::string> resolve_store_path(const std::filesystem::path& data_dir,
                                                                     std::string_view name);

}  // namespace zavo
