// Reading the embedded assets: decompression and the hash lists of a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/asset_table.hpp"

namespace quorvel::hosting {

// The file itself; nothing when the stored bytes are not a Brotli stream of the recorded size.
[[nodiscard]] std::optional<std::string> decompress(const StoredAsset& asset);

// A document's own hashes followed by the script hashes; empty when the key names no asset.
[[nodiscard]] std::vector<std::string_view> hashes_for(const AssetTable& table, std::string_view key);

}  // namespace quorvel::hosting
