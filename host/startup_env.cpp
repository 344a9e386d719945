#include "host/startup_env.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <span>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "core/base/log.hpp"
#include "host/build_settings.hpp"

namespace zavo {
namespace {

bool is_remote_debugging_switch(std::string_view arg) {
  while (arg.starts_with('-')) arg.remove_prefix(1);
  return arg.starts_with("remote-debugging") || arg.starts_with("remote-allow-origins");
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

std::optional<std::string> devtools_address(std::string_view port_text) {
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535) return std::nullopt;
  return "127.0.0.1:" + std::to_string(port);
}

std::string strip_remote_debugging_flags(std::string_view flags) {
  std::istringstream in{std::string(flags)};
  std::string word, out;
  while (in >> word) {
    if (is_remote_debugging_switch(word)) continue;
    if (!out.empty()) out.push_back(' ');
    out += word;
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
  flags = with_memory_flags(flags, !separate_processes_wanted(std::getenv(kSeparateProcessesEnv)));
  // Software drawing all the way: Qt Quick's software scene graph and no OpenGL on X11, so no GL
  // driver (Mesa's llvmpipe alone is about 20 MiB) is loaded for the views. Values the user sets
  // stay.
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", with_background_flags(flags).c_str(), 1);
}

}  // namespace zavo
