#pragma once
// SystemInfo of this machine: uname(2), os-release(5) and /proc/self/exe.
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
  std::expected<std::filesystem::path, std::string> executable_path() const override;

 private:
  std::filesystem::path os_release_;
  std::filesystem::path fallback_os_release_;
};

// The value of `key` in os-release text: quotes removed, backslash escapes inside double quotes
// resolved. Nothing when the key is absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace zavo
