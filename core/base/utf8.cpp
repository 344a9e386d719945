/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds the validity check and the lossy
 * repair on that decoder. Both callers rely on the index moving only on success.
 */
#include "core/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zavo {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  char32_t value;
  // The smallest value that needs this length; C0 80 decodes to 0, below 0x80, and is refused as
  // overlong.
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  i += length;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the usual text, eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      // A set top bit in any of the eight bytes marks non-ASCII text, whatever the byte order; the
      // decoder then takes one character before the fast loop tries again.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i < text.size() && !decode_utf8(text, i)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    if (decode_utf8(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      out += kReplacement;
      // Skips one byte only, so a good character after a broken sequence is kept: E2 82 41 gives
      // two replacements and "A".
      ++i;
    }
  }
  return out;
}

}  // namespace zavo
