/*
 * Decides whether a package or other message is vouched for by a configured minisign key, and
 * hashes packages either whole or piece by piece. Both package entry points wrap their input in a
 * Message and share verify_message, which reads the key list, decodes the signature text, checks
 * both signatures and then compares versions, stopping at the first refusal. Signature files given
 * as plain text take a shorter path through the same key checks. Libsodium is initialised on first
 * use by whichever path reaches it first.
 */
#include "update_flow/verify/minisign.hpp"

#include <sodium.h>

#include <functional>
#include <vector>

#include "formats/base64.hpp"
#include "formats/public_key_list.hpp"
#include "formats/utf8.hpp"

namespace quorvel::update_flow {
namespace {

// sodium_init returns 0 on first success, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The static runs it once, even with several threads, and a failure is remembered
// for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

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

namespace {

// The view points into `bytes` and copies nothing, so the bytes must outlive it.
std::string_view as_text(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every key of the configured list, read as the configuration check reads it; a list with any
// entry that is not a minisign public key is refused as a whole, so that a damaged configuration
// never passes unnoticed.
struct KeyList {
  std::vector<PublicKey> keys;
  // When set, `keys` is empty, so callers test this first; otherwise a damaged list would be
  // reported as KeyIdMismatch.
  std::optional<Refusal> refusal;
};

Refusal refusal_for(formats::KeyProblem problem) {
  switch (problem) {
    case formats::KeyProblem::NotBase64:
      return Refusal::KeyNotBase64;
    case formats::KeyProblem::NotText:
      return Refusal::KeyNotText;
    // Any other problem, including one added to KeyProblem later, is reported as KeyNotMinisign.
    default:
      return Refusal::KeyNotMinisign;
  }
}

KeyList read_key_list(std::string_view public_key_list) {
  auto read = formats::read_public_key_list(public_key_list);
  if (read.refusal) return {{}, refusal_for(read.refusal->problem)};
  return {std::move(read.keys), std::nullopt};
}

// The package as the checks read it: its bytes, or its BLAKE2b-512 digest computed while it
// arrived and a way to reach the bytes that only the older signature form needs.
struct Message {
  // Left empty for a streamed package, where `digest` and `load` point at the caller's objects and
  // are valid only during that call.
  ByteView bytes;
  const PackageDigest* digest = nullptr;
  const std::function<std::optional<ByteView>()>* load = nullptr;

  [[nodiscard]] std::optional<ByteView> whole() const {
    if (load != nullptr) return (*load)();
    return bytes;
  }
  [[nodiscard]] PackageDigest blake2b512() const {
    if (digest != nullptr) return *digest;
    return package_digest(bytes);
  }
};

// The minisign checks with one key whose identifier matches: the signature over the message
// (over its BLAKE2b-512 digest when prehashed) and the global signature over the signature
// bytes followed by the trusted comment.
std::optional<Refusal> check_with_key(const Message& message, const SignatureFile& signature,
                                      const PublicKey& key) {
  // Without an initialised library nothing can be checked, so the package is refused.
  if (!sodium_ready()) return Refusal::PackageSignatureInvalid;
  int message_ok = -1;
  if (signature.algorithm == SignatureAlgorithm::Prehashed) {
    const auto digest = message.blake2b512();
    message_ok =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    // Only this older form needs the whole package; a streamed one calls its loader here, once for
    // each key tried.
    const auto bytes = message.whole();
    if (!bytes) return Refusal::PackageSignatureInvalid;
    message_ok =
        crypto_sign_verify_detached(signature.signature.data(), bytes->data(), bytes->size(), key.key.data());
  }
  if (message_ok != 0) return Refusal::PackageSignatureInvalid;

  // The signed bytes are the 64-byte signature followed directly by the comment, so a 20-byte
  // comment gives 84 bytes. This ties the comment to this signature: one taken from another
  // signature fails.
  Bytes global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return Refusal::GlobalSignatureInvalid;
  }
  return std::nullopt;
}

// Accepted when some key of the list with the signature's identifier verifies it; otherwise the
// refusal of the last key tried (the identifier mismatch when no key has it).
std::optional<Refusal> check_with_any_key(const Message& message, const SignatureFile& signature,
                                          const KeyList& keys) {
  // Identifiers may repeat in the list. With keys 1, 2, 2 and a signature from key 2, the first is
  // skipped, and a failure of the second still lets the third accept.
  std::optional<Refusal> refusal = Refusal::KeyIdMismatch;
  for (const auto& key : keys.keys) {
    if (key.key_id != signature.key_id) continue;
    refusal = check_with_key(message, signature, key);
    if (!refusal) return std::nullopt;
  }
  return refusal;
}

Verdict verify_message(const Message& message, std::string_view signature_text,
                       std::string_view public_key_text, std::optional<std::string_view> expected_version) {
  // Keys are read before the signature, so when both are damaged the key problem is the one
  // reported.
  const auto keys = read_key_list(public_key_text);
  if (keys.refusal) return {keys.refusal};
  const auto signature_file_text = formats::decode_base64(signature_text);
  if (!signature_file_text) return {Refusal::SignatureNotBase64};
  if (!formats::is_utf8(*signature_file_text)) return {Refusal::SignatureNotText};
  const auto signature = parse_signature_file(as_text(*signature_file_text));
  if (!signature) return {Refusal::SignatureNotMinisign};
  if (const auto refusal = check_with_any_key(message, *signature, keys)) return {refusal};

  // The version comes from the trusted comment, so it is read only after check_with_any_key has
  // verified that comment.
  if (expected_version) {
    const auto named = signed_version(signature->trusted_comment);
    // Both sides are normalised alike, so "v1.4.0" matches "1.4.0".
    if (named && normalise_signed_version(*named) != normalise_signed_version(*expected_version)) {
      return {Refusal::VersionMismatch};
    }
  }
  return {};
}

}  // namespace

Verdict verify_package(ByteView package, std::string_view signature_text, std::string_view public_key_text,
                       std::optional<std::string_view> expected_version) {
  return verify_message(Message{package}, signature_text, public_key_text, expected_version);
}

Verdict verify_streamed_package(const PackageDigest& digest,
                                const std::function<std::optional<ByteView>()>& bytes,
                                std::string_view signature_text, std::string_view public_key_text,
                                std::optional<std::string_view> expected_version) {
  return verify_message(Message{{}, &digest, &bytes}, signature_text, public_key_text, expected_version);
}

PackageDigest package_digest(ByteView package) {
  // Uses the same hasher as streamed packages, so both routes give equal digests for equal bytes.
  PackageHasher hasher;
  hasher.update(package);
  return hasher.finish();
}

PackageHasher::PackageHasher() {
  (void)sodium_ready();
  // No key is used, and the maximum length is 64 bytes, which must stay equal to the PackageDigest
  // size that finish() asks for.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Pieces must arrive in package order, but their sizes do not matter: "ab" then "c" hashes like
// "abc".
void PackageHasher::update(ByteView bytes) {
  crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

// Finalising ends the hash state, so call this once, after the last update.
PackageDigest PackageHasher::finish() {
  PackageDigest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

// Takes the text undecoded and compares no version. The comment is returned only on acceptance;
// every refusal leaves it empty.
SignedText verify_signature_file(ByteView message, std::string_view signature_file_text,
                                 std::string_view public_key_text) {
  const auto keys = read_key_list(public_key_text);
  if (keys.refusal) return {{keys.refusal}, {}};
  if (!formats::is_utf8(signature_file_text)) return {{Refusal::SignatureNotText}, {}};
  const auto signature = parse_signature_file(signature_file_text);
  if (!signature) return {{Refusal::SignatureNotMinisign}, {}};
  if (const auto refusal = check_with_any_key(Message{message}, *signature, keys)) return {{refusal}, {}};
  return {{}, signature->trusted_comment};
}

}  // namespace quorvel::update_flow
