#pragma once
// Pieces of URLs and form bodies.
#include <string>
#include <string_view>

namespace zavo {

// Every byte outside A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace zavo
