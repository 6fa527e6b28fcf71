/*
 * Hashes a file in 1 MiB pieces, so memory use does not grow with its size, and turns the digest
 * into hex text.
 */
#include "formats/delta_base.hpp"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace quorvel::formats {

std::optional<DeltaBaseHash> hash_file(const std::filesystem::path& file) {
  if (sodium_init() < 0) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, DeltaBaseHash{}.size());
  std::vector<char> buffer(std::size_t{1} << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // The loop ends on a read error as well as at the end; without this test a partly read file
  // would yield a hash.
  if (!in.eof()) return std::nullopt;
  DeltaBaseHash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

std::string to_hex(const DeltaBaseHash& hash) {
  std::string hex(hash.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  // libsodium writes a terminating NUL: 32 bytes fill 65 characters, and 64 remain.
  hex.pop_back();
  return hex;
}

}  // namespace quorvel::formats
