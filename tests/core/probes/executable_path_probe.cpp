// Moves its own executable file to "<name>.moved" after the program has started, then prints
// the path the program keeps from its start, the one the system information reports and what
// /proc/self/exe says now:
//   captured=<path>\nsystem_info=<path>\nlive=<path>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "core/app/posix_system_info.hpp"

int main() {
  const auto started = zavo::startup_executable_path();
  if (!started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  auto moved = *started;
  moved += ".moved";
  if (std::rename(started->c_str(), moved.c_str()) != 0) {
    std::perror("rename");
    return 1;
  }
  const auto reported = zavo::PosixSystemInfo().executable_path();
  std::cout << "captured=" << zavo::startup_executable_path().value_or("").string() << "\n"
            << "system_info=" << reported.value_or("").string() << "\n"
            << "live=" << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
  return 0;
}
