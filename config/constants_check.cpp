#include "config/constants_check.hpp"

#include <cstdint>

#include "formats/base64.hpp"
#include "formats/minisign_text.hpp"
#include "formats/semver.hpp"
#include "formats/url.hpp"

namespace quorvel::config {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::string> check_version(std::string_view version) {
  if (!formats::parse_version(version)) {
    return "version is not a semantic version: \"" + std::string(version) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> check_https_url(std::string_view url) {
  if (!formats::is_absolute_https_url(url)) return "not an https URL: \"" + std::string(url) + "\"";
  return std::nullopt;
}

namespace {

std::optional<std::string> check_one_pubkey(std::string_view pubkey_base64) {
  const auto file = formats::decode_base64_padding_optional(pubkey_base64);
  if (!file) return "updater public key is not Base64 text";
  const std::string text(file->begin(), file->end());

  const auto first_break = text.find('\n');
  if (first_break == std::string::npos || text.empty() || text.back() != '\n' ||
      text.find('\n', first_break + 1) != text.size() - 1) {
    return "updater public key is not two lines each ended by a line feed";
  }
  const std::string comment = text.substr(0, first_break);

  // The comment ends with the key identifier in hexadecimal; the minisign tool writes it without
  // leading zeros, other signers with all 16 digits.
  size_t digits = 0;
  while (digits < comment.size() && digits < 16 && is_hex_digit(comment[comment.size() - 1 - digits]))
    ++digits;
  if (digits == 0 || (digits < comment.size() && is_hex_digit(comment[comment.size() - 1 - digits]))) {
    return "updater public key comment does not end with a key identifier";
  }
  const std::uint64_t comment_id = std::stoull(comment.substr(comment.size() - digits), nullptr, 16);

  // The same reading the update flow gives the key when it verifies a package.
  const auto key = formats::parse_public_key(text);
  if (!key) return "updater public key is not a minisign Ed25519 public key";

  // The identifier is stored little-endian.
  std::uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | key->key_id[static_cast<size_t>(i)];
  if (id != comment_id) return "updater public key identifier does not match its comment";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_updater_pubkey(std::string_view pubkey_list) {
  const auto keys = formats::split_public_key_list(pubkey_list);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (auto problem = check_one_pubkey(keys[i])) {
      return keys.size() == 1 ? *problem : *problem + " (key " + std::to_string(i + 1) + " of the list)";
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::config
