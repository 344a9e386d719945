#pragma once
// Start at login: the XDG autostart entry $XDG_CONFIG_HOME/autostart/com.zavo.app.desktop, whose
// Exec= line starts the program with "--silent".
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/ports/system_info.hpp"

namespace zavo {

inline constexpr std::string_view kAutostartFileName = "com.zavo.app.desktop";
inline constexpr std::string_view kSilentArg = "--silent";

std::filesystem::path autostart_entry_path();

// The Exec= value for `program`: the path as one double-quoted argument (", `, $ and \ escaped
// with a backslash, % doubled), then " --silent"; a path with a % is instead handed to
// `/bin/sh -c 'exec "$0" --silent'` as its one argument, since GLib's launchers look the program
// up before "%%" becomes "%". Then the key file's string escapes (\ as \\, newline, tab and
// carriage return as \n, \t, \r). A path with another control character cannot be written in a
// desktop entry and is refused.
std::expected<std::string, std::string> autostart_exec_value(std::string_view program);

// The whole entry.
std::expected<std::string, std::string> autostart_entry_text(std::string_view program);

// The start-at-login facility ("plugin:autostart|enable", "disable", "is_enabled").
class Autostart {
 public:
  Autostart(std::filesystem::path entry_path, const SystemInfo& system)
      : entry_path_(std::move(entry_path)), system_(system) {}

  const std::filesystem::path& entry_path() const { return entry_path_; }

  // Writes the entry atomically. Failures: the executable's path cannot be read (its own text);
  // the folder cannot be made ("err.autostart_reg_failed"); the entry cannot be written
  // ("err.autostart_save_failed"), both in the current language with the cause as `error`.
  std::expected<void, std::string> enable();
  // Removes the entry; a missing entry is no failure.
  std::expected<void, std::string> disable();
  // True when the entry exists and is not marked Hidden=true.
  std::expected<bool, std::string> is_enabled() const;

 private:
  std::filesystem::path entry_path_;
  const SystemInfo& system_;
};

// The command `enable_silent_autostart`: enables, and on a failure asks the facility to disable
// (its result ignored) and answers the failure's text.
std::expected<void, std::string> enable_silent_autostart(Autostart& autostart);

}  // namespace zavo
