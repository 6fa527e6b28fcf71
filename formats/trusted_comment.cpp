/*
 * Writes and reads the tab-separated fields of a trusted comment, using the same name constants in
 * both directions. Writing checks each value that is set before adding it, and one bad value
 * refuses the whole comment. Reading searches the whole text anew for each field, so a missing or
 * malformed field does not affect the others. The version and validity readers build on that
 * parse, and version texts are trimmed here by decoding their UTF-8 characters.
 */
#include "formats/trusted_comment.hpp"

#include <utility>

namespace quorvel::formats {
namespace {

constexpr std::string_view kTimestamp = "timestamp:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kVersion = "version:";
constexpr std::string_view kExpires = "expires:";
// Matches the digits of kMaxUnixSeconds; a 19-digit number could exceed a signed 64-bit value.
constexpr std::size_t kMaxUnixSecondsDigits = 18;

// The rest of the first tab-separated field of a trusted comment that begins with `name`.
std::optional<std::string_view> first_field(std::string_view trusted_comment, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = trusted_comment.find('\t', start);
    const std::string_view field =
        trusted_comment.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The name must stand at the start of the field, so "xversion:1" is no match. A bare
    // "version:" gives an empty text, which is distinct from no field at all.
    if (field.substr(0, name.size()) == name) return field.substr(name.size());
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

// Unix seconds as plain decimal digits.
std::optional<std::int64_t> unix_seconds(std::optional<std::string_view> text) {
  // The length limit is what lets the loop below multiply without an overflow check. Leading zeros
  // are accepted and count as digits.
  if (!text || text->empty() || text->size() > kMaxUnixSecondsDigits) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool writable_text(std::string_view value) {
  // The explicit length 4 keeps the NUL in the set; without it the literal would end there and a
  // NUL would never be found.
  return value.find_first_of(std::string_view("\t\n\r\0", 4)) == std::string_view::npos;
}

bool writable_seconds(std::int64_t value) {
  return value >= 0 && value <= kMaxUnixSeconds;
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
  // The lead byte gives the length, and each later byte adds six bits: E2 80 89 becomes 0x2009, a
  // white space character. The length is at least 1, so loops that add it always advance.
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length = b < 0x80             ? 1
                       : (b & 0xE0) == 0xC0 ? 2
                       : (b & 0xF0) == 0xE0 ? 3
                       : (b & 0xF8) == 0xF0 ? 4
                                            : 1;
  // A sequence cut off by the end of the text is read as its first byte alone, so nothing past the
  // end is touched.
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
  // White space can be several bytes long and decode_at needs the first of them, hence the walk
  // from the front. keep ends just after the last other character, or stays 0 when there is none.
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, length] = decode_at(text, i);
    i += length;
    if (!is_white_space(cp)) keep = i;
  }
  return text.substr(0, keep);
}

}  // namespace

std::optional<std::string> format_trusted_comment(const TrustedComment& comment) {
  std::string text;
  // Every field begins with a non-empty name, so an empty text means that this is the first field
  // and needs no tab. With no field set, the result is an empty text, not a refusal.
  const auto add = [&text](std::string_view name, std::string_view value) {
    if (!text.empty()) text += '\t';
    text.append(name).append(value);
  };
  if (comment.timestamp) {
    if (!writable_seconds(*comment.timestamp)) return std::nullopt;
    add(kTimestamp, std::to_string(*comment.timestamp));
  }
  if (comment.file) {
    if (!writable_text(*comment.file)) return std::nullopt;
    add(kFile, *comment.file);
  }
  if (comment.version) {
    if (!writable_text(*comment.version)) return std::nullopt;
    add(kVersion, *comment.version);
  }
  if (comment.expires) {
    if (!writable_seconds(*comment.expires)) return std::nullopt;
    add(kExpires, std::to_string(*comment.expires));
  }
  return text;
}

TrustedComment parse_trusted_comment(std::string_view text) {
  TrustedComment comment;
  comment.timestamp = unix_seconds(first_field(text, kTimestamp));
  if (const auto file = first_field(text, kFile)) comment.file = std::string(*file);
  if (const auto version = first_field(text, kVersion)) comment.version = std::string(*version);
  comment.expires = unix_seconds(first_field(text, kExpires));
  return comment;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
  return parse_trusted_comment(trusted_comment).version;
}

std::string normalise_signed_version(std::string_view version) {
  // Trimming comes first so that " v1.2" loses its "v" too. White space after the "v" and a
  // capital "V" stay.
  std::string_view text = trim_white_space(version);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return std::string(text);
}

std::optional<ManifestValidity> manifest_validity(std::string_view trusted_comment) {
  const auto comment = parse_trusted_comment(trusted_comment);
  // The two times are passed on without being compared with each other or with a clock.
  if (!comment.timestamp || !comment.expires) return std::nullopt;
  return ManifestValidity{*comment.timestamp, *comment.expires};
}

}  // namespace quorvel::formats
