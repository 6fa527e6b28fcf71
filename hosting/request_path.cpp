#include "hosting/request_path.hpp"

#include <cctype>

#include "config/origins.hpp"

namespace quorvel::hosting {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// Length of the well-formed sequence at `at`, or of the maximal ill-formed subpart there as a
// negative number.
int sequence_at(std::string_view bytes, size_t at) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  if (b0 < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  int good = 1;
  while (good < length && at + good < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[at + good]);
    if (b < (good == 1 ? low : 0x80) || b > (good == 1 ? high : 0xBF)) break;
    ++good;
  }
  return good == length ? length : -good;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const int length = sequence_at(bytes, i);
    if (length < 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const int length = sequence_at(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(length)));
      i += static_cast<size_t>(length);
    } else {
      out += kReplacement;
      i += static_cast<size_t>(-length);
    }
  }
  return out;
}

std::string requested_path(std::string_view url) {
  const size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path = path_on_page_origin(url);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view requested) {
  std::string key;
  key.reserve(requested.size() + 1);
  size_t start = 0;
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
