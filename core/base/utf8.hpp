#pragma once
// UTF-8 repair for texts that come from the file system (paths and file names are bytes).
#include <string>
#include <string_view>

namespace zavo {

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zavo
