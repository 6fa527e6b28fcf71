/*
 * Reduces a URL to the key under which an asset is looked up, in two stages. requested_path yields
 * decoded text without its leading slash, to which a caller can still add a suffix; asset_key then
 * normalises separators and segments. Decoding comes before the split into segments, so an encoded
 * slash separates just like a plain one.
 */
#include "hosting/request_path.hpp"

#include <cctype>

#include "config/origins.hpp"
#include "formats/utf8.hpp"

namespace quorvel::hosting {
namespace {

// The -1 for a non-digit is what percent_decode tests before it combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The path part of a URL on the page origin ("/..." or empty); empty for any other URL.
std::string_view path_on_page_origin(std::string_view url) {
  const std::string_view origin = config::kPageOrigin;
  if (url.size() < origin.size() || !equals_ignoring_case(url.substr(0, origin.size()), origin)) return {};
  const std::string_view rest = url.substr(origin.size());
  if (!rest.empty() && rest.front() != '/') return {};  // another host or a port
  return rest;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "%4A" gives 4 * 16 + 10 = 74, the letter J. Output is not scanned again, so "%2541" becomes
    // "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string requested_path(std::string_view url) {
  // Cutting before decoding keeps an encoded "%3F" as part of the path.
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path = path_on_page_origin(url);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = formats::to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view requested) {
  std::string key;
  key.reserve(requested.size() + 1);
  size_t start = 0;
  // "a//./b\c" gives "/a/b/c".
  while (start <= requested.size()) {
    size_t end = requested.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = requested.size();
    const std::string_view segment = requested.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace quorvel::hosting
