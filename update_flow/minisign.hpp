// The minisign public-key and signature-file formats, and the verification of an update package
// against them.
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

#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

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

// Why a package was refused; every one is a signature failure to the update flow.
enum class Refusal {
  KeyNotBase64,
  KeyNotText,
  SignatureNotBase64,
  SignatureNotText,
  KeyNotMinisign,
  SignatureNotMinisign,
  KeyIdMismatch,
  PackageSignatureInvalid,
  GlobalSignatureInvalid,
  VersionMismatch,
};
[[nodiscard]] const char* describe(Refusal refusal);

struct Verdict {
  std::optional<Refusal> refusal;
  [[nodiscard]] bool accepted() const { return !refusal.has_value(); }
};

// Verifies `package` against the Base64 signature text with the Base64 public key text. With an
// expected version, a version named by the trusted comment must also match it (white space
// trimmed at both ends and leading "v"s removed on both sides). The package bytes are read once,
// so calling this with an expected version has the outcome of verifying without one and then
// again with it.
[[nodiscard]] Verdict verify_package(ByteView package, std::string_view signature_text,
                                     std::string_view public_key_text,
                                     std::optional<std::string_view> expected_version);

// Version texts compared as the trusted comment check compares them.
[[nodiscard]] std::string normalise_signed_version(std::string_view version);

}  // namespace quorvel::update_flow
