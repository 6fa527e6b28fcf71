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

// The version a trusted comment names: the rest of its first tab-separated field that begins
// with "version:"; none when no field does.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

// Version texts compared as the trusted comment check compares them: white space trimmed at both
// ends and leading "v"s removed.
[[nodiscard]] std::string normalise_signed_version(std::string_view version);

// The validity of a signed release manifest, from its trusted comment: the first tab-separated
// field that begins with "timestamp:" and the first that begins with "expires:", each followed by
// Unix seconds in plain decimal digits (no sign, no white space, at most 18 digits). None when
// either field is missing or not such a number.
struct ManifestValidity {
  std::int64_t timestamp = 0;
  std::int64_t expires = 0;
};
[[nodiscard]] std::optional<ManifestValidity> manifest_validity(std::string_view trusted_comment);

// The configured public-key list: Base64 key texts separated by commas, the first the signing key
// in use, the others kept for the day it is lost. Entries are kept as given, empty ones included,
// so that a malformed list is seen by whoever reads the keys.
[[nodiscard]] std::vector<std::string_view> split_public_key_list(std::string_view list);

}  // namespace quorvel::formats
