// The embedded page assets: each built page file under its asset key, stored Brotli-compressed,
// with the SHA-256 hashes of the scripts beside them. The table itself is generated at build time
// from the built pages (tools/embed_assets) and is immutable for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::hosting {

struct StoredAsset {
  std::string_view key;                          // "/index.html", "/assets/main-….js"
  std::span<const unsigned char> brotli;         // the file, Brotli-compressed
  std::size_t size = 0;                          // length of the file itself
  std::span<const std::string_view> own_hashes;  // hashes of a document's inline scripts (none)
};

class AssetTable {
 public:
  virtual ~AssetTable() = default;
  // The asset stored under exactly this key (case-sensitive), or nullptr.
  [[nodiscard]] virtual const StoredAsset* find(std::string_view key) const = 0;
  [[nodiscard]] virtual std::span<const StoredAsset> all() const = 0;
  // One "'sha256-<Base64>'" text per embedded script, over the file as shipped.
  [[nodiscard]] virtual std::span<const std::string_view> script_hashes() const = 0;
};

// The table compiled into this program.
const AssetTable& embedded_assets();

// The 256-pixel product icon (PNG bytes), the default icon of every window.
std::span<const unsigned char> window_icon_png();

// Hash of an asset key under a seed. The generator picks a seed for which the keys fall into
// distinct slots, so a lookup is one hash and one comparison.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ seed;
  for (char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ULL;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace quorvel::hosting
