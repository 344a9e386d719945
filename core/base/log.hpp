#pragma once
// Diagnostic lines on standard output and standard error, one whole line per call.
#include <string_view>

namespace zavo {

void log_out(std::string_view line);
void log_err(std::string_view line);

// A fault of the program as built: writes the text to standard error and ends the process
// with status 101.
[[noreturn]] void fatal_exit(std::string_view text);

}  // namespace zavo
