/*
 * Escapes a text byte by byte for use in URLs, so a multi-byte UTF-8 character becomes several
 * escapes: "é" turns into "%C3%A9".
 */
#include "core/base/url.hpp"

namespace zavo {

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up give a table index of 0..15 after the shift.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace zavo
