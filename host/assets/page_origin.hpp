#pragma once
// Resolution of a request to the page origin zavo://app/ against the asset table, and the
// Content-Type of the answer. No Qt here: the scheme handler is a thin layer over this.
#include <optional>
#include <string>
#include <string_view>

#include "host/assets/asset_table.hpp"

namespace zavo {

// Percent-decodes; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The name N of a request path (without the query): one trailing "/" removed, percent-decoded,
// "index.html" when empty, else one leading "/" removed.
std::string request_name(std::string_view raw_path);

// "/" followed by the name's components joined with "/" ("/" and "\" separate components;
// empty and "." components are dropped).
std::string asset_key(std::string_view name);

// The type of the bytes from their signature ("image/png", "audio/mpeg", ...), or empty.
std::string sniff_content_type(std::string_view bytes);
// The type by the text after the last "." of the name (all of it without a "."); text/html for
// anything unknown.
std::string content_type_by_extension(std::string_view name);
// The signature first (never for ".svg"), falling back to the extension when the signature says
// nothing or text/plain.
std::string content_type_for(std::string_view name, std::string_view bytes);

struct AssetResponse {
  std::string key;  // the record that answered
  std::string content_type;
  std::string bytes;
};

struct AssetMiss {
  std::string name;  // N, for the error body
};

// The first of N, N + ".html", N + "/index.html" and "/index.html" that answers bytes.
std::optional<AssetResponse> resolve_asset(const AssetTable& table, std::string_view raw_path,
                                           AssetMiss* miss = nullptr);

}  // namespace zavo
