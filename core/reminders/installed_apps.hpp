#pragma once
// Installed programs as the desktop's application entries (XDG desktop entries under
// $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications): their names for the
// whitelist page, and the entry that a running program belongs to.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zavo {

// One application entry of a desktop file.
struct DesktopEntry {
  std::string id;                               // desktop file id ("org.example.App.desktop")
  std::string name;                             // the unlocalized Name
  bool no_display = false;                      // NoDisplay=true
  bool has_exec = false;                        // an Exec key is present
  std::vector<std::filesystem::path> programs;  // resolved Exec and TryExec programs
  std::string startup_wm_class;
};

// The [Desktop Entry] group of a file's text as an application entry; nothing when the file
// is not an application, is Hidden, or has no such group. `search_path` resolves bare program
// names (a PATH value).
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view search_path);

// The arguments of an Exec value, unescaped and unquoted as desktop entries write them.
std::vector<std::string> exec_arguments(std::string_view exec);

// $XDG_DATA_HOME/applications (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) with "applications" appended, in precedence order.
std::vector<std::filesystem::path> default_application_dirs();

// Lower case of UTF-8 text, character by character (invalid bytes stay as they are).
std::string lower_utf8(std::string_view text);

// The index of application entries. It is read once and read again only when one of its folders
// changed (a file added, removed or renamed into place), so asking every second costs a few
// stat calls. Thread-safe.
class InstalledApps {
 public:
  InstalledApps(std::vector<std::filesystem::path> dirs, std::string package_name,
                std::string search_path = current_search_path());

  // Names for the whitelist page: application entries with an Exec and a non-empty Name, not
  // NoDisplay, not an update or SDK entry, not this program; sorted by bytes, without duplicates.
  std::vector<std::string> list_installed_apps();

  // The name of the first entry (in precedence order) whose Exec or TryExec program is
  // `executable` or whose StartupWMClass is one of `wm_class`; NoDisplay entries count too.
  std::optional<std::string> app_name_for(const std::filesystem::path& executable,
                                          const std::vector<std::string>& wm_class);

  static std::string current_search_path();

 private:
  using Stamp = std::pair<std::filesystem::path, std::optional<std::filesystem::file_time_type>>;
  void refresh_if_changed();
  bool changed() const;
  void rebuild();

  std::vector<std::filesystem::path> dirs_;
  std::string package_name_;
  std::string search_path_;
  std::mutex mutex_;
  bool built_ = false;
  // A folder changed so shortly before the last reading that a later change could carry the same
  // time stamp (the file system's clock is coarse): read again next time.
  bool racy_ = false;
  std::vector<Stamp> stamps_;
  std::vector<DesktopEntry> entries_;
};

}  // namespace zavo
