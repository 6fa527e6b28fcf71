#include "hosting/assets.hpp"

#include <brotli/decode.h>

namespace quorvel::hosting {

std::optional<std::string> decompress(const StoredAsset& asset) {
  // One spare byte lets a stream that decodes to more than the recorded size be told apart.
  std::string out(asset.size + 1, '\0');
  size_t length = out.size();
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &length,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      length != asset.size) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::vector<std::string_view> hashes_for(const AssetTable& table, std::string_view key) {
  const StoredAsset* asset = table.find(key);
  if (asset == nullptr) return {};
  std::vector<std::string_view> hashes(asset->own_hashes.begin(), asset->own_hashes.end());
  const auto scripts = table.script_hashes();
  hashes.insert(hashes.end(), scripts.begin(), scripts.end());
  return hashes;
}

}  // namespace quorvel::hosting
