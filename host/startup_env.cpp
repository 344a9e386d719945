#include "host/startup_env.hpp"

#include <charconv>
#include <cstdlib>
#include <sstream>

#include "core/base/log.hpp"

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

}  // namespace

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

void configure_engine_environment() {
  const char* flags_env = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string flags = strip_remote_debugging_flags(flags_env ? flags_env : "");
  ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
  if (const char* port = std::getenv(kDevtoolsPortEnv); port != nullptr && *port != '\0') {
    if (auto address = devtools_address(port)) {
      ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", address->c_str(), 1);
    } else {
      log_err(std::string(kDevtoolsPortEnv) + " is not a port number; remote debugging stays off");
    }
  }
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", with_background_flags(flags).c_str(), 1);
}

}  // namespace zavo
