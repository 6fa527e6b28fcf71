/*
 * Reads a configured key list entry by entry and stops at the first one that breaks a rule,
 * answering with its position and problem. An entry is decoded, checked as text and as two lines,
 * has the identifier read from its comment, and only then goes to parse_public_key. The order of
 * these checks decides which problem is reported.
 */
#include "formats/public_key_list.hpp"

#include <cstdint>

#include "formats/base64.hpp"
#include "formats/utf8.hpp"

namespace quorvel::formats {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// minisign writes the identifier without leading zeros, other signers with all 16 digits.
constexpr std::size_t kMaxKeyIdDigits = 16;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects hexadecimal digits only, at most 16 of them: those fill the 64 bits, and a longer text
// would shift its first digits out.
std::uint64_t hex_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    // Setting bit 0x20 turns an upper-case letter into lower case, so 'A' and 'a' both give 10.
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

struct OneKey {
  std::optional<PublicKey> key;
  KeyProblem problem = KeyProblem::NotBase64;
};

OneKey read_key_file(std::string_view text) {
  if (!is_utf8(bytes_of(text))) return {std::nullopt, KeyProblem::NotText};
  const auto first_break = text.find('\n');
  // The line feed just found proves the text is not empty, so back() is valid. The second line
  // feed must be the last byte, which rules out a third line.
  if (first_break == std::string_view::npos || text.back() != '\n' ||
      text.find('\n', first_break + 1) != text.size() - 1) {
    return {std::nullopt, KeyProblem::NotTwoLines};
  }
  const std::string_view comment = text.substr(0, first_break);
  if (comment.substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
    return {std::nullopt, KeyProblem::NotEd25519Key};
  }
  std::size_t digits = 0;
  // Counts back from the end of the comment and stops at 17, enough to tell a run that is too long
  // from one of exactly 16.
  while (digits < comment.size() && digits <= kMaxKeyIdDigits &&
         is_hex_digit(comment[comment.size() - 1 - digits])) {
    ++digits;
  }
  if (digits == 0 || digits > kMaxKeyIdDigits) return {std::nullopt, KeyProblem::NoKeyIdInComment};
  const std::uint64_t comment_id = hex_value(comment.substr(comment.size() - digits));

  const auto key = parse_public_key(text);
  if (!key) return {std::nullopt, KeyProblem::NotEd25519Key};
  // The identifier is stored little-endian.
  std::uint64_t id = 0;
  // Goes from the last byte to the first, so bytes 1A 00 … 00 give 0x1A. Comparing values lets
  // "1A" and "000000000000001A" both match.
  for (std::size_t i = key->key_id.size(); i-- > 0;) id = (id << 8) | key->key_id[i];
  if (id != comment_id) return {std::nullopt, KeyProblem::KeyIdNotAsComment};
  return {key, {}};
}

}  // namespace

const char* describe(KeyProblem problem) {
  switch (problem) {
    case KeyProblem::NotBase64:
      return "is not Base64 text";
    case KeyProblem::NotText:
      return "is not UTF-8 text";
    case KeyProblem::NotTwoLines:
      return "is not two lines each ended by a line feed";
    case KeyProblem::NoKeyIdInComment:
      return "comment does not end with a key identifier";
    case KeyProblem::NotEd25519Key:
      return "is not a minisign Ed25519 public key";
    case KeyProblem::KeyIdNotAsComment:
      return "identifier does not match its comment";
  }
  return "is malformed";
}

PublicKeyList read_public_key_list(std::string_view list) {
  const auto entries = split_public_key_list(list);
  PublicKeyList read;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Builds a new result, so keys and canonical text gathered from earlier entries are dropped.
    const auto refuse = [&](KeyProblem problem) {
      return PublicKeyList{{}, {}, KeyListRefusal{i, entries.size(), problem}};
    };
    const auto file = decode_base64_padding_optional(entries[i]);
    if (!file) return refuse(KeyProblem::NotBase64);
    const auto key = read_key_file(text_of(*file));
    if (!key.key) return refuse(key.problem);
    read.keys.push_back(*key.key);
    if (i > 0) read.canonical += ',';
    read.canonical += encode_base64(*file);
  }
  return read;
}

}  // namespace quorvel::formats
