#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zavo {

// The code point starting at text[i], advancing i past it; nothing (and i unchanged) when the
// bytes there are not a well-formed UTF-8 sequence (overlong forms and surrogates included).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zavo
