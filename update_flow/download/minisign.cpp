/*
 * Checks a package held in memory against a minisign signature and public key, both given as
 * Base64 of their text. verify_package returns at the first check that fails, so the verdict names
 * the earliest cause. Decoding, parsing and the key id come before any libsodium call; then follow
 * the package signature, the trusted comment's signature and the version. The version is read from
 * the trusted comment, so it is looked at only after that comment has verified.
 */
#include "update_flow/download/minisign.hpp"

#include <sodium.h>

#include "formats/base64.hpp"
#include "formats/utf8.hpp"

namespace quorvel::update_flow {
namespace {

// The static runs sodium_init once, on first use, even with several threads. It returns 0 on
// success and 1 when already initialised, so both count as ready.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// With no default label, a compiler can warn about a Refusal that has no text; the final return
// serves values outside the enumerators.
const char* describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::KeyNotBase64:
      return "public key is not standard Base64";
    case Refusal::KeyNotText:
      return "public key is not UTF-8 text";
    case Refusal::SignatureNotBase64:
      return "signature is not standard Base64";
    case Refusal::SignatureNotText:
      return "signature is not UTF-8 text";
    case Refusal::KeyNotMinisign:
      return "public key is not a minisign public key";
    case Refusal::SignatureNotMinisign:
      return "signature is not a minisign signature";
    case Refusal::KeyIdMismatch:
      return "signature was made with another key";
    case Refusal::PackageSignatureInvalid:
      return "signature does not verify over the package";
    case Refusal::GlobalSignatureInvalid:
      return "trusted comment signature does not verify";
    case Refusal::VersionMismatch:
      return "signed version differs from the offered version";
  }
  return "refused";
}

Verdict verify_package(ByteView package, std::string_view signature_text, std::string_view public_key_text,
                       std::optional<std::string_view> expected_version) {
  const auto key_text = formats::decode_base64(public_key_text);
  if (!key_text) return {Refusal::KeyNotBase64};
  if (!formats::is_utf8(*key_text)) return {Refusal::KeyNotText};
  const auto signature_file_text = formats::decode_base64(signature_text);
  if (!signature_file_text) return {Refusal::SignatureNotBase64};
  if (!formats::is_utf8(*signature_file_text)) return {Refusal::SignatureNotText};

  // The view borrows its bytes, so it is made only from the two decoded texts that live until the
  // function returns.
  const auto as_text = [](const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const auto key = parse_public_key(as_text(*key_text));
  if (!key) return {Refusal::KeyNotMinisign};
  const auto signature = parse_signature_file(as_text(*signature_file_text));
  if (!signature) return {Refusal::SignatureNotMinisign};
  if (signature->key_id != key->key_id) return {Refusal::KeyIdMismatch};
  // A failed initialisation has no Refusal of its own; it is reported as an invalid signature, so
  // the package is refused.
  if (!sodium_ready()) return {Refusal::PackageSignatureInvalid};

  int package_ok = -1;
  if (signature->algorithm == SignatureAlgorithm::Prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // Without a key and at the maximum length of 64 bytes this is plain BLAKE2b-512. The prehashed
    // form signs this digest, the other form the package bytes themselves.
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    package_ok = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(),
                                             key->key.data());
  } else {
    package_ok = crypto_sign_verify_detached(signature->signature.data(), package.data(), package.size(),
                                             key->key.data());
  }
  if (package_ok != 0) return {Refusal::PackageSignatureInvalid};

  // The global signature covers the package signature followed directly by the trusted comment,
  // which ties the comment to this one signature; order and exact bytes matter.
  Bytes global_message(signature->signature.begin(), signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return {Refusal::GlobalSignatureInvalid};
  }

  if (expected_version) {
    const auto named = signed_version(signature->trusted_comment);
    if (named && normalise_signed_version(*named) != normalise_signed_version(*expected_version)) {
      return {Refusal::VersionMismatch};
    }
  }
  return {};
}

}  // namespace quorvel::update_flow
