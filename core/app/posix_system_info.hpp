#pragma once
// SystemInfo of this machine: uname(2), os-release(5) and the executable's path as it was at start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports/system_info.hpp"

namespace zavo {

class PosixSystemInfo final : public SystemInfo {
 public:
  // The os-release files to try, in order.
  explicit PosixSystemInfo(std::filesystem::path os_release = "/etc/os-release",
                           std::filesystem::path fallback_os_release = "/usr/lib/os-release")
      : os_release_(std::move(os_release)), fallback_os_release_(std::move(fallback_os_release)) {}

  OsFacts os_facts() const override;
  // The path captured at start (startup_executable_path), not the live /proc/self/exe: after an
  // update has replaced the file, that link names the deleted old one.
  std::expected<std::filesystem::path, std::string> executable_path() const override;

 private:
  std::filesystem::path os_release_;
  std::filesystem::path fallback_os_release_;
};

// The running executable's path on disk, read from /proc/self/exe at the first call and kept for
// the life of the process; start-up calls it first thing.
std::expected<std::filesystem::path, std::string> startup_executable_path();

// The path a /proc/<pid>/exe link names: a file replaced since it was started is shown with
// " (deleted)" appended; the path on disk is the one without it.
std::filesystem::path executable_path_from_link(std::string link);

// The value of `key` in os-release text: quotes removed, backslash escapes inside double quotes
// resolved. Nothing when the key is absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace zavo
