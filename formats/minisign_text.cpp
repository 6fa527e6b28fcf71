#include "formats/minisign_text.hpp"

#include <algorithm>
#include <vector>

#include "formats/base64.hpp"

namespace quorvel::formats {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Splits into lines at line feeds, each without its line feed or a carriage return before it
// (minisign trims both when it reads its files). One final line feed is allowed and expected;
// text after the last line feed is one more line.
std::vector<std::string_view> split_lines(std::string_view text) {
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

// The rest of the first tab-separated field of a trusted comment that begins with `name`.
std::optional<std::string_view> first_field(std::string_view trusted_comment, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trusted_comment.find('\t', start);
    const std::string_view field =
        trusted_comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (starts_with(field, name)) return field.substr(name.size());
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// Unix seconds as plain decimal digits; 18 digits keep every value inside 64 bits.
std::optional<std::int64_t> unix_seconds(std::optional<std::string_view> text) {
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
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
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = b < 0x80             ? 1
                       : (b & 0xE0) == 0xC0 ? 2
                       : (b & 0xF0) == 0xE0 ? 3
                       : (b & 0xF8) == 0xF0 ? 4
                                            : 1;
  if (i + length > text.size()) return {b, 1};
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, length};
}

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

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != N) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(decoded->begin(), decoded->end(), out.begin());
  return out;
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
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
  if ((*raw)[1] == 'd') {
    file.algorithm = SignatureAlgorithm::Legacy;
  } else if ((*raw)[1] == 'D') {
    file.algorithm = SignatureAlgorithm::Prehashed;
  } else {
    return std::nullopt;
  }
  std::copy_n(raw->begin() + 2, 8, file.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, file.signature.begin());
  file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  file.global_signature = *global;
  return file;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  const auto value = first_field(trusted_comment, "version:");
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<ManifestValidity> manifest_validity(std::string_view trusted_comment) {
  const auto timestamp = unix_seconds(first_field(trusted_comment, "timestamp:"));
  const auto expires = unix_seconds(first_field(trusted_comment, "expires:"));
  if (!timestamp || !expires) return std::nullopt;
  return ManifestValidity{*timestamp, *expires};
}

std::vector<std::string_view> split_public_key_list(std::string_view list) {
  std::vector<std::string_view> keys;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = list.find(',', start);
    keys.push_back(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return keys;
    start = end + 1;
  }
}

std::string normalise_signed_version(std::string_view version) {
  std::string_view text = trim_white_space(version);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return std::string(text);
}

}  // namespace quorvel::formats
