/*
 * Writes each line with its newline under one shared mutex and flushes at once, so lines from
 * different threads do not mix.
 */
#include "core/base/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zavo {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* f, std::string_view line) {
  std::lock_guard lock(log_mutex());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

void log_out(std::string_view line) { write_line(stdout, line); }
void log_err(std::string_view line) { write_line(stderr, line); }

void fatal_exit(std::string_view text) {
  write_line(stderr, text);
  // Skips destructors and exit handlers, so other threads' state is left untouched.
  std::_Exit(101);
}

}  // namespace zavo
