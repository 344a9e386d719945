/*
 * Reports the machine's operating system facts and the path of the running executable. os_facts
 * takes family and architecture from uname and the display name from the first os-release file
 * that can be read, parsed by os_release_value. The executable path comes from /proc/self/exe and
 * is kept in a function-local static, so the first call has to happen before an update replaces
 * the file; every later call returns that same result, even if it was an error.
 */
#include "core/app/posix_system_info.hpp"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/base/atomic_file.hpp"

namespace zavo {

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    // The '=' must follow the key directly, so "NAME" matches neither "PRETTY_NAME=x" nor
    // "NAME_X=y"; blank lines and comments drop out here too.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view raw = line.substr(key.size() + 1);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    std::string value;
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size() && std::strchr("$\"\\`", raw[i + 1]) != nullptr) ++i;
        value += raw[i];
      }
    } else if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
      value = std::string(raw.substr(1, raw.size() - 2));
    } else {
      value = std::string(raw);
    }
    found = std::move(value);  // a later assignment wins, as in a shell
  }
  return found;
}

OsFacts PosixSystemInfo::os_facts() const {
  OsFacts facts;
  struct utsname uts {};
  if (::uname(&uts) == 0) {
    facts.family = uts.sysname;
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& c : facts.family) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    facts.arch = uts.machine;
  }
  if (facts.family.empty()) facts.family = "linux";
  if (facts.arch.empty()) facts.arch = "unknown";
  for (const auto& file : {os_release_, fallback_os_release_}) {
    auto text = read_file(file);
    if (!text) continue;
    if (auto name = os_release_value(*text, "PRETTY_NAME"); name && !name->empty()) {
      facts.name = *name;
    } else if (auto plain = os_release_value(*text, "NAME")) {
      facts.name = *plain;
    }
    // The first readable file ends the search even when it holds no name; the fallback file is not
    // merged in.
    break;
  }
  return facts;
}

namespace {

std::expected<std::filesystem::path, std::string> read_executable_link() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return std::unexpected("cannot read /proc/self/exe: " +
                             std::error_code(errno, std::generic_category()).message());
    // readlink cuts a long target silently, so a completely filled buffer counts as possibly
    // truncated and is retried at double size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string link(buffer.data(), static_cast<std::size_t>(n));
      // The kernel marks a removed file with " (deleted)"; a file can also be named so. The text
      // is the path as it is only when it names the very file that runs.
      struct stat named {
      }, running{};
      if (::stat(link.c_str(), &named) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
          named.st_dev == running.st_dev && named.st_ino == running.st_ino) {
        return std::filesystem::path(link);
      }
      return executable_path_from_link(std::move(link));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::filesystem::path executable_path_from_link(std::string link) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

std::expected<std::filesystem::path, std::string> startup_executable_path() {
  // Initialised once, also under concurrent first calls.
  static const std::expected<std::filesystem::path, std::string> path = read_executable_link();
  return path;
}

std::expected<std::filesystem::path, std::string> PosixSystemInfo::executable_path() const {
  return startup_executable_path();
}

}  // namespace zavo
