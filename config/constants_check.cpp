#include "config/constants_check.hpp"

#include <sodium.h>

#include <cstdint>
#include <regex>
#include <vector>

namespace quorvel::config {
namespace {

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  // Padding is optional; the decoder wants none.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<unsigned char> bytes(text.size() * 3 / 4 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::string> check_version(std::string_view version) {
  static const std::regex pattern(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
      R"((-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  if (!std::regex_match(version.begin(), version.end(), pattern)) {
    return "version is not a semantic version: \"" + std::string(version) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> check_https_url(std::string_view url) {
  static const std::regex pattern(
      R"(^https://[A-Za-z0-9.-]+(:[0-9]{1,5})?/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*$)");
  if (!std::regex_match(url.begin(), url.end(), pattern)) {
    return "not an https URL: \"" + std::string(url) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> check_updater_pubkey(std::string_view pubkey_base64) {
  if (sodium_init() < 0) return "libsodium could not be initialised";
  const auto file = decode_base64(pubkey_base64);
  if (!file) return "updater public key is not Base64 text";
  const std::string text(file->begin(), file->end());

  const auto first_break = text.find('\n');
  if (first_break == std::string::npos || text.empty() || text.back() != '\n' ||
      text.find('\n', first_break + 1) != text.size() - 1) {
    return "updater public key is not two lines each ended by a line feed";
  }
  const std::string comment = text.substr(0, first_break);
  const std::string key_line = text.substr(first_break + 1, text.size() - first_break - 2);

  // The comment ends with the key identifier in hexadecimal; the minisign tool writes it without
  // leading zeros, other signers with all 16 digits.
  size_t digits = 0;
  while (digits < comment.size() && digits < 16 && is_hex_digit(comment[comment.size() - 1 - digits]))
    ++digits;
  if (digits == 0 || (digits < comment.size() && is_hex_digit(comment[comment.size() - 1 - digits]))) {
    return "updater public key comment does not end with a key identifier";
  }
  const std::uint64_t comment_id = std::stoull(comment.substr(comment.size() - digits), nullptr, 16);

  const auto key = decode_base64(key_line);
  if (!key || key->size() != 42) return "updater public key line is not the Base64 of 42 bytes";
  if ((*key)[0] != 'E' || (*key)[1] != 'd') return "updater public key is not an Ed25519 key";

  // The identifier is stored little-endian.
  std::uint64_t id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | (*key)[2 + i];
  if (id != comment_id) return "updater public key identifier does not match its comment";
  return std::nullopt;
}

}  // namespace quorvel::config
