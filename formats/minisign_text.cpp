/*
 * Turns minisign key and signature texts into fixed-size structs. Each parser splits its text into
 * lines, checks the line count and comment prefixes, decodes the Base64 lines to an exact length
 * and copies the parts out by fixed offsets. The first mismatch ends in an empty result, so
 * callers get a complete struct or none. No signature is verified here.
 */
#include "formats/minisign_text.hpp"

#include <algorithm>
#include <vector>

#include "formats/base64.hpp"

namespace quorvel::formats {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The key id starts at offset 2 and the key or signature at offset 10; both parsers copy by these
// offsets.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// Splits into lines at line feeds, each without its line feed or a carriage return before it
// (minisign trims both when it reads its files). One final line feed is allowed and expected;
// text after the last line feed is one more line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // "a\nb\n" gives two lines, because start then equals the size; "a\nb\n\n" gives a third,
    // empty one, which the parsers' exact line counts refuse.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view line) {
  auto decoded = decode_base64(line);
  // The size is checked before the copy, since std::copy would otherwise run past the end of the
  // array.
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
  // Only the first tag byte is common to both algorithms; the second one selects between them
  // below.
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

std::vector<std::string_view> split_public_key_list(std::string_view list) {
  std::vector<std::string_view> keys;
  std::size_t start = 0;
  // The exit sits after the push, so an empty list gives one empty entry and "a," gives "a" and an
  // empty one.
  while (true) {
    const std::size_t end = list.find(',', start);
    keys.push_back(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return keys;
    start = end + 1;
  }
}

}  // namespace quorvel::formats
