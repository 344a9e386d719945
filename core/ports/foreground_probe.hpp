#pragma once
// The application in the foreground: the active window, its process and that process's program.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zavo {

struct ForegroundWindow {
  std::uint32_t pid = 0;              // 0 when the window names no process
  std::vector<std::string> wm_class;  // instance and class names, as the window gives them
};

class ForegroundProbe {
 public:
  virtual ~ForegroundProbe() = default;
  // The active window; an error text when there is none (or no display at all).
  virtual std::expected<ForegroundWindow, std::string> active_window() = 0;
  // The resolved path of the process's executable; an error text when it cannot be read.
  virtual std::expected<std::filesystem::path, std::string> process_executable(std::uint32_t pid) = 0;
};

}  // namespace zavo
