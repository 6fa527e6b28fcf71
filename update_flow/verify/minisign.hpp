// Verification of an update package against a minisign public key and signature file, whose
// texts are read by formats/minisign_text.hpp.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/minisign_text.hpp"
#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

using formats::KeyId;
using formats::normalise_signed_version;
using formats::parse_public_key;
using formats::parse_signature_file;
using formats::PublicKey;
using formats::SignatureAlgorithm;
using formats::SignatureFile;
using formats::signed_version;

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

// `public_key_text` is the configured key list, read by formats::read_public_key_list (the reading
// the configuration check gives it). A signature is accepted when a key of the list with its key
// identifier verifies it; a list that reading refuses refuses all.
//
// Verifies `package` against the Base64 signature text with the Base64 public key text. With an
// expected version, a version named by the trusted comment must also match it (white space
// trimmed at both ends and leading "v"s removed on both sides). The package bytes are read once,
// so calling this with an expected version has the outcome of verifying without one and then
// again with it.
[[nodiscard]] Verdict verify_package(ByteView package, std::string_view signature_text,
                                     std::string_view public_key_text,
                                     std::optional<std::string_view> expected_version);

// BLAKE2b-512 of a package: what a prehashed signature signs.
using PackageDigest = std::array<std::uint8_t, 64>;
[[nodiscard]] PackageDigest package_digest(ByteView package);

// The digest of a package computed piece by piece as its bytes pass.
class PackageHasher {
 public:
  PackageHasher();
  void update(ByteView bytes);
  [[nodiscard]] PackageDigest finish();

 private:
  crypto_generichash_state state_{};
};

// verify_package for a package that was hashed as it arrived: a prehashed signature is checked
// against `digest` alone; the older form, which signs the bytes themselves, reads them through
// `bytes` (std::nullopt when they cannot be read: refused). Same outcome as verify_package over
// the bytes whose digest `digest` is.
[[nodiscard]] Verdict verify_streamed_package(const PackageDigest& digest,
                                              const std::function<std::optional<ByteView>()>& bytes,
                                              std::string_view signature_text,
                                              std::string_view public_key_text,
                                              std::optional<std::string_view> expected_version);

// The outcome of verifying a signature file given as its text (not Base64) over `message`: the
// verdict and, when accepted, the trusted comment the signature vouches for.
struct SignedText {
  Verdict verdict;
  std::string trusted_comment;
};
[[nodiscard]] SignedText verify_signature_file(ByteView message, std::string_view signature_file_text,
                                               std::string_view public_key_text);

}  // namespace quorvel::update_flow
