#pragma once
// The pages compiled into the executable: one Brotli-compressed record per file of the built
// front end, keyed by its path ("/setting/index.html"). Immutable; lookups need no lock.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zavo {

struct AssetRecord {
  std::string_view key;
  std::string_view data;  // compressed
};

class AssetTable {
 public:
  AssetTable() = default;
  // `records` sorted by key.
  AssetTable(std::span<const AssetRecord> records, std::span<const std::string_view> script_hashes)
      : records_(records), script_hashes_(script_hashes) {}

  // The file's bytes, decompressed afresh; nothing for an unknown key or undecodable data.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::size_t size() const { return records_.size(); }
  std::span<const AssetRecord> records() const { return records_; }
  // "'sha256-<Base64>'" of every script, sorted (for a Content-Security-Policy; none is set).
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  const AssetRecord* find(std::string_view key) const;
  std::span<const AssetRecord> records_;
  std::span<const std::string_view> script_hashes_;
};

// Brotli (RFC 7932) decompression; nothing when the data is not one complete stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

// The table generated from web/dist when the program was built.
AssetTable embedded_asset_table();

}  // namespace zavo
