/*
 * Works out where files live from the XDG variables, falling back to the home directory, and turns
 * a store name into a path inside a given directory. It just computes paths: nothing here creates
 * a directory or looks whether one exists.
 */
#include "core/base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zavo {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The strings of `entry` live in this buffer, so the directory is copied into the returned path
  // before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry gives 0 with a null result, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return result->pw_dir;
  }
  return "/";
}

// The XDG variable when it holds an absolute path, else ~/<fallback>.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    // A relative value is ignored: "data" would otherwise depend on the working directory.
    if (path.is_absolute()) return path;
  }
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppId; }

std::filesystem::path app_log_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state") / kAppId / "logs"; }

std::filesystem::path xdg_config_home() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::expected<std::filesystem::path, std::string> resolve_store_path(const std::filesystem::path& data_dir,
                                                                     std::string_view name) {
  if (name.empty()) return std::unexpected("invalid store name: the name is empty");
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid store name: the name contains a NUL character");
  }
  const std::string quoted = "\"" + std::string(name) + "\"";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return std::unexpected("invalid store name " + quoted +
                           ": a store name is a bare file name without \"/\" or \"\\\"");
  }
  if (name == "." || name == "..") {
    return std::unexpected("invalid store name " + quoted + ": \".\" and \"..\" are not file names");
  }
  // Joining an absolute path would replace data_dir altogether; the slash check above rules that
  // out.
  return data_dir / std::filesystem::path(std::string(name));
}

}  // namespace zavo
