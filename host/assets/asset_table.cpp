/*
 * Finds a page file by key in an array of compressed records and decompresses it into a fresh
 * string. The lookup is a binary search; a hit's data runs through the streaming Brotli decoder
 * into a buffer that grows until the stream ends. An unknown key and undecodable data both come
 * back as nullopt.
 */
#include "host/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zavo {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // First guess at the output size, four times the input but at least 4096: 1000 bytes give 4096,
  // 2000 give 8000.
  std::size_t chunk = std::max<std::size_t>(compressed.size() * 4, 4096);
  for (;;) {
    const std::size_t offset = out.size();
    out.resize(offset + chunk);
    std::size_t available_out = chunk;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + offset);
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Cuts the buffer to the bytes really written, so the next round appends without a gap.
    out.resize(offset + chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // trailing bytes
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        chunk *= 2;
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

const AssetRecord* AssetTable::find(std::string_view key) const {
  // Binary search: with records out of key order, an existing key could be missed.
  auto it = std::lower_bound(records_.begin(), records_.end(), key,
                             [](const AssetRecord& record, std::string_view k) { return record.key < k; });
  if (it == records_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetRecord* record = find(key);
  if (record == nullptr) return std::nullopt;
  return brotli_decompress(record->data);
}

}  // namespace zavo
