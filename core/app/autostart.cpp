/*
 * Turns start at login on and off by writing or removing one desktop entry file. Enabling runs
 * from the executable's path through argument quoting, then key file escaping, then the full entry
 * text, to an atomic write. The state is not cached: it is read back from the file on each
 * question, so a change made by another program counts at once. Failures travel back as texts,
 * some of them localized.
 */
#include "core/app/autostart.hpp"

#include <system_error>

#include "core/app/localization.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/paths.hpp"

namespace zavo {
namespace {

namespace fs = std::filesystem;

std::string localized_error(std::string_view key, std::string_view cause) {
  return format_message(tr(key), {{"error", cause}});
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and carriage returns from both ends, so a file with CRLF line ends reads like one
// with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Hidden=true in the [Desktop Entry] group: the entry counts as deleted.
bool marked_hidden(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    const std::string_view line = trim(text.substr(0, eol));
    // The last line may lack a newline; the rest then becomes empty and ends the loop.
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.starts_with('[')) {
      // Any other group header switches the flag off, so a Hidden key in an action group has no
      // effect.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group || !line.starts_with("Hidden")) continue;
    std::string_view rest = trim(line.substr(6));
    // After the six letters of "Hidden" only "=" may follow, blanks aside: "Hidden = true"
    // matches, while "HiddenX=true" leaves "X=true" and is skipped.
    if (!rest.starts_with('=')) continue;
    if (trim(rest.substr(1)) == "true") return true;
  }
  return false;
}

}  // namespace

fs::path autostart_entry_path() { return xdg_config_home() / "autostart" / std::string(kAutostartFileName); }

namespace {

// One argument as the Exec key's quoting wants it: double-quoted, with ", `, $ and \ escaped by
// a backslash and % doubled.
std::string exec_quoted(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

std::expected<std::string, std::string> autostart_exec_value(std::string_view program) {
  for (char c : program) {
    const auto u = static_cast<unsigned char>(c);
    // Newline, tab and carriage return pass because the key file has escapes for them, added
    // below.
    if ((u < 0x20 && c != '\n' && c != '\t' && c != '\r') || u == 0x7f) {
      return std::unexpected(std::string("the program path contains a control character"));
    }
  }
  // GLib's launchers look the first argument up as written, before "%%" becomes "%", and refuse
  // an entry whose program they cannot find; so a path with a "%" is started through the shell,
  // which gets it as an argument after the expansion.
  std::string command;
  if (program.find('%') == std::string_view::npos) {
    command = exec_quoted(program) + " " + std::string(kSilentArg);
  } else {
    // The shell receives the program path as $0, so the path is never parsed as shell code. The
    // script's own quotes and $ are escaped by exec_quoted too.
    command = "/bin/sh -c " + exec_quoted("exec \"$0\" " + std::string(kSilentArg)) + " " + exec_quoted(program);
  }
  // Then the key file's escapes for a string value.
  std::string value;
  value.reserve(command.size() + 8);
  // This second layer must come after the quoting, since a reader undoes it first. The path
  // /opt/a$b becomes "/opt/a\$b" when quoted and is stored as "/opt/a\\$b".
  for (char c : command) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::expected<std::string, std::string> autostart_entry_text(std::string_view program) {
  auto exec = autostart_exec_value(program);
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zavo\n"
         "Exec=" +
         *exec +
         "\n"
         "Terminal=false\n";
}

std::expected<void, std::string> Autostart::enable() {
  auto program = system_.executable_path();
  if (!program) return std::unexpected(program.error());
  std::error_code ec;
  // A folder that already exists sets no error here.
  fs::create_directories(entry_path_.parent_path(), ec);
  if (ec) return std::unexpected(localized_error("err.autostart_reg_failed", ec.message()));
  auto text = autostart_entry_text(program->native());
  if (!text) return std::unexpected(localized_error("err.autostart_save_failed", text.error()));
  auto written = write_file_atomic(entry_path_, *text);
  if (!written) return std::unexpected(localized_error("err.autostart_save_failed", written.error()));
  return {};
}

std::expected<void, std::string> Autostart::disable() {
  std::error_code ec;
  fs::remove(entry_path_, ec);
  if (ec) return std::unexpected("cannot remove the autostart entry " + entry_path_.string() + ": " + ec.message());
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  std::error_code ec;
  const auto status = fs::status(entry_path_, ec);
  // The type is tested before ec, because a missing file can set ec as well and means "not
  // enabled", not a failure.
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return std::unexpected("cannot read the autostart entry " + entry_path_.string() + ": " + ec.message());
  // A directory or other special file at this path does not count as an entry.
  if (status.type() != fs::file_type::regular) return false;
  auto text = read_file(entry_path_);
  if (!text) return std::unexpected(text.error());
  return !marked_hidden(*text);
}

// The first failure is the one reported. The cleanup also removes an entry left by an earlier
// successful enable, so a failed call does not leave an old one active.
std::expected<void, std::string> enable_silent_autostart(Autostart& autostart) {
  auto enabled = autostart.enable();
  if (!enabled) {
    (void)autostart.disable();
    return std::unexpected(enabled.error());
  }
  return {};
}

}  // namespace zavo
