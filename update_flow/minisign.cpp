/*
 * Checks a package against a minisign signature and public key, both given as Base64 around the
 * whole minisign text. The texts are decoded, split into lines and parsed into fixed-size keys and
 * signatures; then the package signature, the signature over the trusted comment and the version
 * named in that comment are checked in that order. The first failing step decides the refusal. The
 * only shared state is the one-time libsodium initialisation, which has to succeed before any
 * verification call.
 */
#include "update_flow/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "update_flow/base64.hpp"

namespace quorvel::update_flow {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Both layouts begin with 2 algorithm bytes and an 8-byte key id, so the key or signature proper
// starts at offset 10.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Splits into lines at line feeds, each without its line feed or a carriage return before it
// (minisign trims both when it reads its files). One final line feed is allowed and expected;
// text after the last line feed is one more line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text` and live no longer than it. "a\r\nb\n" gives "a" and "b", but
  // "a\n\n" gives "a" and an empty line, so an extra blank line changes the count that the parsers
  // insist on.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Unicode White_Space, the set a version text is trimmed of.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 character starting at `i` (the text is known to be valid UTF-8, or is
// treated byte by byte where it is not); answers the code point and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  // The lead byte gives the length and the bits it contributes; each following byte adds six more.
  // E2 80 83 starts with 2, becomes 0x80 and then 0x2003, which is white space.
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = b < 0x80             ? 1
                       : (b & 0xE0) == 0xC0 ? 2
                       : (b & 0xF0) == 0xE0 ? 3
                       : (b & 0xF8) == 0xF0 ? 4
                                            : 1;
  // A character cut off by the end of the text is taken as a single byte, so no read goes past the
  // end.
  if (i + length > text.size()) return {b, 1};
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, length};
}

// Works on whole characters, since the last byte of a multi-byte character says nothing by itself.
// `keep` is the end of the last character that is not white space: for "1 2 " it moves to 1, then
// to 3, and inner spaces survive. A text of white space alone becomes empty.
std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto [cp, length] = decode_at(text, start);
    if (!is_white_space(cp)) break;
    start += length;
  }
  text.remove_prefix(start);
  // From the end: find the last character that is not white space by walking forward.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, length] = decode_at(text, i);
    i += length;
    if (!is_white_space(cp)) keep = i;
  }
  return text.substr(0, keep);
}

// A decoded length other than N is a failure, which is what lets the parsers copy from fixed
// offsets without further checks.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(decoded->begin(), decoded->end(), out.begin());
  return out;
}

bool sodium_ready() {
  // Initialised once, on first use; libsodium answers 1 when it was already initialised, which
  // also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // The untrusted comment must be present, but its text is dropped because no signature covers it.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedPrefix)) return std::nullopt;
  const auto raw = decode_exact<kPublicKeyBytes>(lines[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::optional<SignatureFile> parse_signature_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return std::nullopt;
  }
  const auto raw = decode_exact<kSignatureBytes>(lines[1]);
  const auto global = decode_exact<64>(lines[3]);
  if (!raw || !global || (*raw)[0] != 'E') return std::nullopt;
  SignatureFile file;
  // The second letter's case selects what was signed: "Ed" the package itself, "ED" its hash.
  if ((*raw)[1] == 'd') {
    file.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*raw)[1] == 'D') {
    file.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return std::nullopt;
  }
  std::copy_n(raw->begin() + 2, 8, file.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, file.signature.begin());
  // Stored without the prefix, because the global signature covers only the text after it.
  file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  file.global_signature = *global;
  return file;
}

// Fields are separated by tabs and the first match wins: "timestamp:1\tversion:1.2.3" gives
// "1.2.3". A field with nothing after the colon gives an empty text, which is different from no
// field at all.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trusted_comment.find('\t', start);
    const std::string_view field =
        trusted_comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (starts_with(field, kField)) return std::string(field.substr(kField.size()));
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// White space goes first, so that a "v" behind it is found: " v1.2.0 " becomes "1.2.0". Every
// leading lower-case "v" is dropped; a capital one stays.
std::string normalise_signed_version(std::string_view version) {
  std::string_view text = trim_white_space(version);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return std::string(text);
}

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
  const auto key_text = decode_base64(public_key_text);
  if (!key_text) return {Refusal::KeyNotBase64};
  if (!is_utf8(*key_text)) return {Refusal::KeyNotText};
  const auto signature_file_text = decode_base64(signature_text);
  if (!signature_file_text) return {Refusal::SignatureNotBase64};
  if (!is_utf8(*signature_file_text)) return {Refusal::SignatureNotText};

  const auto as_text = [](const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const auto key = parse_public_key(as_text(*key_text));
  if (!key) return {Refusal::KeyNotMinisign};
  const auto signature = parse_signature_file(as_text(*signature_file_text));
  if (!signature) return {Refusal::SignatureNotMinisign};
  // Compared before any cryptography so that a signature from a different key gets its own
  // refusal. The id proves nothing by itself; the checks below do.
  if (signature->key_id != key->key_id) return {Refusal::KeyIdMismatch};
  // Without a working libsodium nothing can be verified, so the package is refused.
  if (!sodium_ready()) return {Refusal::PackageSignatureInvalid};

  // Starts as a failure; libsodium answers 0 only for a valid signature.
  int package_ok = -1;
  if (signature->algorithm == SignatureAlgorithm::Prehashed) {
    // Prehashed signatures are made over the unkeyed 64-byte BLAKE2b digest, so both the digest
    // size and the absent key must stay as they are.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    package_ok = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(),
                                             key->key.data());
  } else {
    package_ok = crypto_sign_verify_detached(signature->signature.data(), package.data(), package.size(),
                                             key->key.data());
  }
  if (package_ok != 0) return {Refusal::PackageSignatureInvalid};

  // The signed message is the 64 signature bytes followed by the trusted comment, which binds the
  // comment to this signature. The comment is used for the version only once this has verified.
  Bytes global_message(signature->signature.begin(), signature->signature.end());
  global_message.insert(global_message.end(), signature->trusted_comment.begin(),
                        signature->trusted_comment.end());
  if (crypto_sign_verify_detached(signature->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0) {
    return {Refusal::GlobalSignatureInvalid};
  }

  if (expected_version) {
    const auto named = signed_version(signature->trusted_comment);
    // Compared as text after trimming, so "v1.2.0" equals "1.2.0" but "1.2" does not. The check
    // applies only when the caller expects a version and the comment names one.
    if (named && normalise_signed_version(*named) != normalise_signed_version(*expected_version)) {
      return {Refusal::VersionMismatch};
    }
  }
  return {};
}

}  // namespace quorvel::update_flow
