#include "host/startup_env.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <span>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "core/base/log.hpp"
#include "host/build_settings.hpp"

namespace zavo {
namespace {

// An argument as the engine reads it opens remote debugging when, after its surrounding white
// space and its dashes, it names one of the remote-debugging switches. Any argument that names
// them anywhere, in any case, is refused: what a switch spelt some other way means to the engine
// is not worth the risk.
bool is_remote_debugging_switch(std::string_view arg) {
  std::string lower(arg);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("remote-debugging") != std::string::npos || lower.find("remote-allow-origins") != std::string::npos;
}

constexpr std::string_view kBackgroundFlags[] = {
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
};

// Low memory: the program's pages are its own embedded content, hidden most of the time. V8 without its optimising
// compilers and sized for memory, and software drawing instead of a GPU process. One process
// instead of four (unless ZAVO_ENGINE_SEPARATE_PROCESSES=1) saves about 35 MiB more.
// (Chromium's low-end device mode would save 4 MiB more but draws colour emoji without their colour.)
constexpr std::string_view kSingleProcessFlag = "--single-process";
// Each page's JavaScript heap is capped at 256 MiB (the pages need a few MiB): a page that
// allocates without bound meets the cap within seconds instead of taking the machine's memory.
constexpr std::string_view kMemoryFlags[] = {
    "--js-flags=--lite-mode,--optimize-for-size,--max-old-space-size=256",
    "--disable-gpu",
};

// The switch's name, without leading dashes and value.
std::string_view switch_name(std::string_view word) {
  while (word.starts_with('-')) word.remove_prefix(1);
  return word.substr(0, word.find('='));
}

// `flags` plus each of `extra` whose switch `flags` does not name already.
std::string with_missing(std::string_view flags, std::span<const std::string_view> extra) {
  std::vector<std::string> names;
  std::istringstream in{std::string(flags)};
  for (std::string word; in >> word;) names.emplace_back(switch_name(word));
  std::string out(flags);
  for (auto flag : extra) {
    if (std::find(names.begin(), names.end(), switch_name(flag)) != names.end()) continue;
    if (!out.empty()) out.push_back(' ');
    out += flag;
  }
  return out;
}

}  // namespace

std::string with_memory_flags(std::string_view flags, bool single_process) {
  std::string out = with_missing(flags, kMemoryFlags);
  if (single_process) out = with_missing(out, std::span<const std::string_view>(&kSingleProcessFlag, 1));
  return out;
}

bool separate_processes_wanted(const char* env_value) {
  const std::string_view value = env_value == nullptr ? "" : env_value;
  return !value.empty() && value != "0";
}

bool proxy_uses_script(const DesktopProxyFacts& facts) {
  if (!facts.auto_proxy.empty()) return true;
  if (facts.gnome_mode == "auto") return true;
  // kioslaverc: 2 names a PAC address, 3 detects one on the network.
  return facts.kde_proxy_type == "2" || facts.kde_proxy_type == "3";
}

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n'\"");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n'\"");
  return text.substr(first, last - first + 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// GNOME's proxy mode through gsettings (a fixed command line; nothing from outside goes in).
std::string gnome_proxy_mode() {
  std::FILE* pipe = ::popen("gsettings get org.gnome.system.proxy mode 2>/dev/null", "r");
  if (pipe == nullptr) return {};
  char buffer[64] = {};
  std::string out;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr && out.size() < 256) out += buffer;
  ::pclose(pipe);
  return trimmed(out);
}

// ProxyType in the [Proxy Settings] group of KDE's kioslaverc.
std::string kde_proxy_type() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string path;
  if (config != nullptr && *config == '/')
    path = std::string(config) + "/kioslaverc";
  else if (home != nullptr && *home == '/')
    path = std::string(home) + "/.config/kioslaverc";
  else
    return {};
  std::ifstream in(path);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.starts_with('[')) {
      in_group = line == "[Proxy Settings]";
    } else if (in_group && line.starts_with("ProxyType=")) {
      return trimmed(line.substr(10));
    }
  }
  return {};
}

}  // namespace

DesktopProxyFacts read_desktop_proxy_facts() {
  DesktopProxyFacts facts;
  if (const char* pac = std::getenv("auto_proxy"); pac != nullptr) facts.auto_proxy = trimmed(pac);
  const char* desktop_env = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string desktop = upper(desktop_env != nullptr ? desktop_env : "");
  for (std::string_view name : {"GNOME", "UNITY", "CINNAMON", "PANTHEON", "BUDGIE", "DEEPIN", "UKUI"}) {
    if (desktop.find(name) != std::string::npos) {
      facts.gnome_mode = gnome_proxy_mode();
      break;
    }
  }
  if (desktop.find("KDE") != std::string::npos) facts.kde_proxy_type = kde_proxy_type();
  return facts;
}

std::optional<std::string> devtools_address(std::string_view port_text) {
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) return std::nullopt;
  return "127.0.0.1:" + std::to_string(port);
}

std::vector<std::string> engine_flag_arguments(std::string_view flags) {
  // The engine's reading: arguments end at a space outside double quotes (a tab does not end
  // one); the quotes themselves are dropped wherever they stand.
  std::vector<std::string> out;
  std::string arg;
  bool quoted = false, started = false;
  for (char c : flags) {
    if (c == '"') {
      quoted = !quoted;
      started = true;
    } else if (c == ' ' && !quoted) {
      if (started) out.push_back(std::move(arg));
      arg.clear();
      started = false;
    } else {
      arg.push_back(c);
      started = true;
    }
  }
  if (!arg.empty()) out.push_back(std::move(arg));
  return out;
}

std::string strip_remote_debugging_flags(std::string_view flags) {
  // Judged as the engine will read them, then written again so that it reads the same arguments:
  // none holds a quote any more, and one holding a space is quoted whole.
  std::string out;
  for (const auto& arg : engine_flag_arguments(flags)) {
    if (arg.empty() || is_remote_debugging_switch(arg)) continue;
    if (!out.empty()) out.push_back(' ');
    out += arg.find(' ') == std::string::npos ? arg : '"' + arg + '"';
  }
  return out;
}

std::string with_background_flags(std::string_view flags) {
  std::string out(flags);
  for (auto flag : kBackgroundFlags) {
    if (out.find(flag) != std::string::npos) continue;
    if (!out.empty()) out.push_back(' ');
    out += flag;
  }
  return out;
}

std::vector<std::string> qt_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && is_remote_debugging_switch(args[i])) continue;
    out.push_back(args[i]);
  }
  return out;
}

bool sandbox_off_for_root(unsigned effective_uid, const char* disable_sandbox_env) {
  if (effective_uid != 0) return false;
  const std::string_view value = disable_sandbox_env == nullptr ? "" : disable_sandbox_env;
  return value.empty() || value == "0";
}

std::optional<std::string> missing_display_message(const char* display, const char* wayland_display,
                                                   const char* qpa_platform) {
  auto set = [](const char* v) { return v != nullptr && *v != '\0'; };
  if (set(display) || set(wayland_display)) return std::nullopt;
  const std::string_view platform = set(qpa_platform) ? qpa_platform : "";
  if (platform.starts_with("offscreen") || platform.starts_with("minimal") || platform.starts_with("vnc"))
    return std::nullopt;
  return "zavo: no display to show windows on (DISPLAY and WAYLAND_DISPLAY are unset); start it in a desktop "
         "session, or under a virtual X server: xvfb-run -a make run";
}

namespace {
bool g_sandbox_off_for_root = false;
}  // namespace

bool engine_sandbox_turned_off_for_root() { return g_sandbox_off_for_root; }

void configure_engine_environment() {
  if (sandbox_off_for_root(::geteuid(), std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))) {
    g_sandbox_off_for_root = true;
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    log_err("warning: running as root, so the web engine's sandbox is off (only the program's own pages are shown)");
  }
  const char* flags_env = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = strip_remote_debugging_flags(flags_env ? flags_env : "");
  ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  const char* port = build_settings().remote_debugging ? std::getenv(kDevtoolsPortEnv) : nullptr;
  if (port != nullptr && *port != '\0') {
    if (auto address = devtools_address(port)) {
      ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address->c_str(), 1);
    } else {
      log_err(std::string(kDevtoolsPortEnv) + " is not a port number; remote debugging stays off");
    }
  }
  bool single_process = !separate_processes_wanted(std::getenv(kSeparateProcessesEnv));
  if (single_process && proxy_uses_script(read_desktop_proxy_facts())) {
    single_process = false;
    log_err(
        "the desktop's proxy is set by a configuration script, which the web engine reads only with "
        "its pages in processes of their own: they run so");
  }
  flags = with_memory_flags(flags, single_process);
  // Software drawing all the way: Qt Quick's software scene graph and no OpenGL on X11, so no GL
  // driver (Mesa's llvmpipe alone is about 20 MiB) is loaded for the views. Values the user sets
  // stay.
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", with_background_flags(flags).c_str(), 1);
}

}  // namespace zavo
