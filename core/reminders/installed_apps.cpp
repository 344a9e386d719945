/*
 * Builds and caches an index of desktop entries, then answers two questions from it: which
 * application names to list, and which name belongs to a running program. Both queries lock the
 * mutex and go through refresh_if_changed, which compares folder time stamps and rebuilds the
 * index only when one differs or the last reading was too close to a change. A rebuild walks the
 * folders in precedence order and hands each file's text to parse_desktop_entry, which splits and
 * unescapes the values and resolves programs to canonical paths. Those paths are what a running
 * executable is later compared with.
 */
#include "core/reminders/installed_apps.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/base/json.hpp"
#include "core/base/log.hpp"

namespace zavo {

namespace fs = std::filesystem;

namespace {

// String escapes of a desktop entry value: \s \n \t \r \\.
std::string unescape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      // An unknown escape keeps its backslash, because Exec has a second layer of quoting: \" must
      // reach exec_arguments intact to be read there as a literal quote.
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// A carriage return is stripped only at the end, so files with CRLF line endings parse like the
// others.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Gives the canonical path, with symbolic links followed, so that two routes to one binary compare
// equal. A name with a slash is taken as a path and never looked up in search_path; nothing is
// returned when no file is found.
std::optional<fs::path> resolve_program(const std::string& program, std::string_view search_path) {
  if (program.empty()) return std::nullopt;
  std::error_code ec;
  if (program.find('/') != std::string::npos) {
    fs::path p = fs::canonical(program, ec);
    if (ec) return std::nullopt;
    return p;
  }
  std::size_t begin = 0;
  // The bound is inclusive so that an empty list or a trailing colon ends cleanly: the last piece
  // sets end to the size, and begin then passes it. Empty pieces are skipped and do not mean the
  // current folder.
  while (begin <= search_path.size()) {
    std::size_t end = search_path.find(':', begin);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(begin, end - begin);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / program;
      if (fs::is_regular_file(candidate, ec)) {
        fs::path p = fs::canonical(candidate, ec);
        if (!ec) return p;
      }
    }
    begin = end + 1;
  }
  return std::nullopt;
}

// The program of an Exec line: the first argument, past an `env NAME=value ...` prefix.
std::string exec_program(std::string_view exec) {
  std::vector<std::string> args = exec_arguments(exec);
  std::size_t i = 0;
  // Assignments after env are skipped until an argument without '=' or one that starts with '/'.
  // For "env LANG=C /opt/a=b/run" the result is /opt/a=b/run, although it contains '='. Calling
  // front() is sound because finding '=' proves the argument is not empty.
  if (!args.empty() && (args[0] == "env" || args[0] == "/usr/bin/env")) {
    ++i;
    while (i < args.size() && args[i].find('=') != std::string::npos && args[i].front() != '/') ++i;
  }
  return i < args.size() ? args[i] : std::string();
}

bool left_out_of_list(const std::string& name) {
  static constexpr std::array<std::string_view, 8> kWords = {
      "Windows SDK",   "Windows Kit", "Visual Studio",   "Windows Software Development Kit",
      "Microsoft SDK", "Update for",  "Security Update", "Hotfix"};
  for (std::string_view word : kWords) {
    if (name.find(word) != std::string::npos) return true;
  }
  return name.starts_with("KB");
}

// Created once, on first use, and kept for the life of the process. It is null when the system has
// no C.UTF-8 locale, and lower_utf8 then changes ASCII letters only.
locale_t utf8_locale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

}  // namespace

// Splits on blanks outside double quotes, and a backslash counts as an escape only inside them.
// For "/opt/My App/run" in quotes followed by %U, the arguments are /opt/My App/run and %U; field
// codes are not expanded.
std::vector<std::string> exec_arguments(std::string_view exec) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else if (c == '"') {
      // in_arg is set apart from the text collected so far, so an empty pair of quotes still
      // yields an empty argument.
      quoted = true;
      in_arg = true;
    } else {
      current += c;
      in_arg = true;
    }
  }
  // The last argument has no blank after it to push it; this also keeps one whose closing quote is
  // missing.
  if (in_arg) args.push_back(std::move(current));
  return args;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string_view search_path) {
  DesktopEntry entry;
  bool in_group = false;
  bool seen_group = false;
  bool hidden = false;
  std::string type;
  std::string exec;
  std::string try_exec;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (seen_group && in_group) break;  // only the first [Desktop Entry] group counts
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    // The split is at the first '=', so a value such as "env A=1 app" stays whole.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string value = unescape_value(trim(line.substr(eq + 1)));
    // Keys are compared whole, so a translated key such as Name[de] does not replace Name. When a
    // key is repeated, the last value wins.
    if (key == "Type")
      type = value;
    else if (key == "Name")
      entry.name = value;
    else if (key == "Exec")
      exec = value, entry.has_exec = true;
    else if (key == "TryExec")
      try_exec = value;
    else if (key == "StartupWMClass")
      entry.startup_wm_class = value;
    else if (key == "NoDisplay")
      entry.no_display = value == "true";
    else if (key == "Hidden")
      hidden = value == "true";
  }
  if (!seen_group || hidden || type != "Application") return std::nullopt;
  // An Exec whose program can't be resolved still leaves has_exec set: the entry stays listable by
  // name, but only its TryExec program or window class can match it.
  if (entry.has_exec) {
    if (auto program = resolve_program(exec_program(exec), search_path)) entry.programs.push_back(*program);
  }
  if (!try_exec.empty()) {
    if (auto program = resolve_program(try_exec, search_path)) entry.programs.push_back(*program);
  }
  return entry;
}

std::vector<fs::path> default_application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of HOME, and relative pieces of XDG_DATA_DIRS
  // are dropped below.
  if (data_home != nullptr && data_home[0] == '/') {
    dirs.push_back(fs::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    dirs.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = (data_dirs != nullptr && data_dirs[0] != '\0') ? data_dirs : "/usr/local/share:/usr/share";
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = list.find(':', begin);
    if (end == std::string_view::npos) end = list.size();
    std::string_view dir = list.substr(begin, end - begin);
    if (!dir.empty() && dir.front() == '/') dirs.push_back(fs::path(std::string(dir)) / "applications");
    begin = end + 1;
  }
  return dirs;
}

std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that can't start a character.
    std::size_t length = byte < 0x80           ? 1
                         : (byte >> 5) == 0x6  ? 2
                         : (byte >> 4) == 0xE  ? 3
                         : (byte >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) {
      out += text[i++];
      continue;
    }
    char32_t cp = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
    bool valid = true;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // Only the lead byte is copied, so the bytes after it are examined again and a valid character
    // among them is still lowered.
    if (!valid) {
      out += text[i++];
      continue;
    }
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp + 32;
    } else if (locale != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
    }
    // The result is encoded afresh because the lower-case character may need fewer or more bytes
    // than the original. É is C3 89, decodes to 0xC9, lowers to 0xE9 and is written as C3 A9.
    if (lower < 0x80) {
      out += static_cast<char>(lower);
    } else if (lower < 0x800) {
      out += static_cast<char>(0xC0 | (lower >> 6));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else if (lower < 0x10000) {
      out += static_cast<char>(0xE0 | (lower >> 12));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (lower >> 18));
      out += static_cast<char>(0x80 | ((lower >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((lower >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (lower & 0x3F));
    }
    i += length;
  }
  return out;
}

InstalledApps::InstalledApps(std::vector<fs::path> dirs, std::string package_name, std::string search_path)
    : dirs_(std::move(dirs)), package_name_(std::move(package_name)), search_path_(std::move(search_path)) {}

std::string InstalledApps::current_search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

// A folder that can't be read has an empty stamp, so a folder that appears or vanishes counts as a
// change, while one that stays missing does not.
bool InstalledApps::changed() const {
  if (racy_) return true;
  for (const auto& [dir, stamp] : stamps_) {
    std::error_code ec;
    auto time = fs::last_write_time(dir, ec);
    std::optional<fs::file_time_type> now = ec ? std::nullopt : std::optional(time);
    if (now != stamp) return true;
  }
  return false;
}

void InstalledApps::rebuild() {
  // Taken before any folder is read, so a change made during the walk is not mistaken for an old
  // one.
  const auto read_at = fs::file_time_type::clock::now();
  stamps_.clear();
  entries_.clear();
  std::set<std::string, std::less<>> seen_ids;
  for (const fs::path& dir : dirs_) {
    std::error_code ec;
    auto time = fs::last_write_time(dir, ec);
    // Recorded even for a missing folder, so that its later creation triggers a rebuild.
    stamps_.emplace_back(dir, ec ? std::nullopt : std::optional(time));
    if (ec) continue;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        // Adding a file changes the time of its own folder but not of the parents, so each
        // subfolder needs a stamp of its own.
        auto sub_time = fs::last_write_time(it->path(), type_ec);
        stamps_.emplace_back(it->path(), type_ec ? std::nullopt : std::optional(sub_time));
      } else if (it->path().extension() == ".desktop") {
        files.push_back(it->path());
      }
    }
    // Directory order is unspecified; sorting makes entry order, and the winner among equal ids in
    // one folder, repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      // The path below the folder becomes the id: "kde/foo.desktop" gives "kde-foo.desktop".
      std::string id = file.lexically_relative(dir).generic_string();
      std::replace(id.begin(), id.end(), '/', '-');
      // A file of an earlier folder hides every later file with the same id.
      if (!seen_ids.insert(id).second) continue;
      // The id is already claimed, so a file that is unreadable, Hidden or not an application
      // still masks later ones.
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::ostringstream text;
      text << in.rdbuf();
      auto entry = parse_desktop_entry(text.str(), search_path_);
      if (!entry) continue;
      entry->id = std::move(id);
      entries_.push_back(std::move(*entry));
    }
  }
  built_ = true;
  racy_ = false;
  for (const auto& [dir, stamp] : stamps_) {
    // A folder changed 1 second before the reading sets the flag, one changed 5 seconds before
    // does not. A stamp in the future gives a negative difference and sets it too.
    if (stamp && read_at - *stamp < std::chrono::seconds(2)) racy_ = true;
  }
}

// The caller must hold mutex_, since this may replace stamps_ and entries_.
void InstalledApps::refresh_if_changed() {
  if (!built_ || changed()) rebuild();
}

std::vector<std::string> InstalledApps::list_installed_apps() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    refresh_if_changed();
    for (const DesktopEntry& entry : entries_) {
      if (entry.no_display || !entry.has_exec || entry.name.empty() || left_out_of_list(entry.name)) continue;
      log_out("[Found app] " + entry.name);
      log_out("[read_app_display_name] \"" + entry.name + "\"");
      // Checked after logging, so this program's own entry appears in the log but not in the
      // result.
      if (entry.name == package_name_) continue;
      names.push_back(entry.name);
    }
  }
  log_out("[apps] " + Json(names).dump());
  std::sort(names.begin(), names.end());
  // unique removes only neighbouring duplicates, so it depends on the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The path is compared as it stands with canonical program paths, so it should be resolved
// already. Window classes must match exactly, including case. Program and class are tested entry
// by entry, so an earlier class match beats a later program match.
std::optional<std::string> InstalledApps::app_name_for(const fs::path& executable,
                                                       const std::vector<std::string>& wm_class) {
  std::lock_guard lock(mutex_);
  refresh_if_changed();
  for (const DesktopEntry& entry : entries_) {
    if (entry.name.empty()) continue;
    bool matches = std::find(entry.programs.begin(), entry.programs.end(), executable) != entry.programs.end();
    if (!matches && !entry.startup_wm_class.empty()) {
      matches = std::find(wm_class.begin(), wm_class.end(), entry.startup_wm_class) != wm_class.end();
    }
    if (matches) return entry.name;
  }
  return std::nullopt;
}

}  // namespace zavo
