/*
 * Turns a request path into the bytes and content type of an embedded file. The path is trimmed
 * and decoded into a name, the name gives a short list of candidate keys, and the first one the
 * table can decode wins. The type then comes from the leading bytes or, failing that, from the
 * extension of the requested name. No state is kept between calls.
 */
#include "host/assets/page_origin.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace zavo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `i`, or the length of the maximal invalid prefix
// (negated) that one U+FFFD replaces.
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  int need;
  // Bounds for the second byte only. E0 and F0 raise the low end to refuse overlong forms, ED
  // lowers the high end to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const auto b = static_cast<unsigned char>(s[i + k]);
    // k is the number of bytes accepted so far, at least one, so the caller moves forward. For E2
    // 82 41 the check fails at k = 2: two bytes become one U+FFFD and 41 is read anew.
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -k;
  }
  return need + 1;
}

bool starts(std::string_view bytes, std::string_view prefix, std::size_t offset = 0) {
  // The size is tested first because substr throws when the offset lies past the end.
  return bytes.size() >= offset + prefix.size() && bytes.substr(offset, prefix.size()) == prefix;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist: "%4" at the end of the text stays as written, and so does "%zz".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // UTF-8 is checked only after all escapes are decoded, since one character can span several:
  // "%C3%A9" is two bytes but one character.
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    int n = utf8_sequence(raw, i);
    if (n > 0) {
      out.append(raw, i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string request_name(std::string_view raw_path) {
  // Done before decoding, so a final "%2F" is not removed here.
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string name = percent_decode_lossy(raw_path);
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::string asset_key(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is stored too. A ".." is kept like any
  // other component, not resolved.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      std::string_view part = name.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  std::string key;
  for (auto part : parts) {
    key.push_back('/');
    key.append(part);
  }
  if (key.empty()) key = "/";
  return key;
}

std::string sniff_content_type(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return "image/gif";
  if (starts(b, "RIFF"sv) && starts(b, "WEBP"sv, 8)) return "image/webp";
  if (starts(b, "RIFF"sv) && starts(b, "WAVE"sv, 8)) return "audio/x-wav";
  if (starts(b, "BM"sv) && b.size() >= 14) return "image/bmp";
  if (starts(b, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts(b, "ID3"sv)) return "audio/mpeg";
  // An MPEG audio frame header: the mask keeps the last three sync bits and the layer bits, which
  // must say Layer III, and ignores version and checksum bits. FB passes (FB & E6 = E2).
  if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF && (static_cast<unsigned char>(b[1]) & 0xE6) == 0xE2)
    return "audio/mpeg";
  if (starts(b, "OggS"sv)) return "audio/ogg";
  if (starts(b, "fLaC"sv)) return "audio/x-flac";
  if (starts(b, "ftyp"sv, 4)) {
    if (starts(b, "M4A "sv, 8)) return "audio/m4a";
    return "video/mp4";
  }
  if (starts(b, "wOFF"sv)) return "application/font-woff";
  if (starts(b, "wOF2"sv)) return "application/font-woff";
  if (starts(b, "\x00\x01\x00\x00\x00"sv)) return "application/font-sfnt";
  if (starts(b, "OTTO"sv)) return "application/font-sfnt";
  if (starts(b, "%PDF"sv)) return "application/pdf";
  // The literal is split because "\x00asm" would read the "a" as a third hex digit. The sv suffix
  // keeps the leading zero byte, where a C string would end.
  if (starts(b,
             "\x00"
             "asm"sv))
    return "application/wasm";
  if (starts(b, "PK\x03\x04"sv)) return "application/zip";
  if (starts(b, "\x1f\x8b"sv)) return "application/gzip";
  return {};
}

std::string content_type_by_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array<Entry, 16> kTable = {{
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
  }};
  // The match is exact and case-sensitive: "JS" is not found and falls to text/html.
  for (const auto& entry : kTable) {
    if (entry.ext == ext) return std::string(entry.type);
  }
  return "text/html";
}

std::string content_type_for(std::string_view name, std::string_view bytes) {
  if (!name.ends_with(".svg")) {
    std::string sniffed = sniff_content_type(bytes);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return content_type_by_extension(name);
}

std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view raw_path, AssetMiss* miss) {
  const std::string name = request_name(raw_path);
  // For "setting" these are "/setting", "/setting.html", "/setting/index.html" and "/index.html".
  // A record that fails to decompress counts as absent, so the next key is tried.
  const std::array<std::string, 4> candidates = {
      asset_key(name),
      asset_key(name + ".html"),
      asset_key(name + "/index.html"),
      "/index.html",
  };
  for (const auto& key : candidates) {
    if (auto bytes = table.get(key)) {
      // Judged before the bytes are moved out, and by the requested name, not the key: "setting"
      // has no known extension and gets text/html.
      std::string type = content_type_for(name, *bytes);
      return AssetResponse{key, std::move(type), std::move(*bytes)};
    }
  }
  if (miss != nullptr) miss->name = name;
  return std::nullopt;
}

}  // namespace zavo
