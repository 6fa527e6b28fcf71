// The minisign public-key and signature-file texts.
//
// Public key text: "untrusted comment: …" line, then the Base64 of 42 bytes (algorithm tag "Ed",
// 8-byte key id, 32-byte Ed25519 key), each line ended by a line feed.
// Signature file: "untrusted comment: …" line, the Base64 of 74 bytes (tag "Ed" = Ed25519 over the
// package, or "ED" = Ed25519 over its BLAKE2b-512 digest; key id; 64-byte signature), the
// "trusted comment: …" line, and the Base64 of the 64-byte global signature over the signature
// bytes followed by the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The trusted comment's fields are read by formats/trusted_comment; its readers stay reachable
// through this header for the verifiers that include it.
#include "formats/trusted_comment.hpp"

namespace quorvel::formats {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { Legacy, Prehashed };

struct SignatureFile {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

[[nodiscard]] std::optional<PublicKey> parse_public_key(std::string_view text);
[[nodiscard]] std::optional<SignatureFile> parse_signature_file(std::string_view text);

// The configured public-key list: Base64 key texts separated by commas, the first the signing key
// in use, the others kept for the day it is lost. Entries are kept as given, empty ones included,
// so that a malformed list is seen by whoever reads the keys.
[[nodiscard]] std::vector<std::string_view> split_public_key_list(std::string_view list);

}  // namespace quorvel::formats
