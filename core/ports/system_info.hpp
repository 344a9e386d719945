#pragma once
// Facts of this machine and of the running program file.
#include <expected>
#include <filesystem>
#include <string>

namespace zavo {

struct OsFacts {
  std::string family;  // "linux"
  std::string name;    // the distribution's name and release ("Debian GNU/Linux 12 (bookworm)"); may be empty
  std::string arch;    // "x86_64", "aarch64", ...
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual OsFacts os_facts() const = 0;
  // Full path of the running executable, byte for byte; the error is a readable text.
  virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;
};

}  // namespace zavo
