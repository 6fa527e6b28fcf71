/*
 * Decides by text checks alone whether a string is an absolute URL, and whether it is an https
 * one. The general test checks the scheme and forbidden characters, then the host if "//" follows
 * the scheme. The https test runs it first and relies on the colon it has found.
 */
#include "formats/url.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvel::formats {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Takes unsigned char because tolower is undefined for negative values, which a plain char may
  // hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool has_forbidden_characters(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

}  // namespace

bool is_absolute_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || !is_scheme(text.substr(0, colon))) return false;
  if (has_forbidden_characters(text)) return false;
  const auto rest = text.substr(colon + 1);
  // Schemes with an authority need a host.
  if (rest.substr(0, 2) == "//") {
    // The position found counts from the start of rest, so 2 is subtracted to get a length. When
    // nothing is found, npos - 2 is still larger than any text and takes all that remains.
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    // Everything up to the last "@" is user information, so "u@p@host:80" leaves "host:80".
    const auto at = authority.rfind('@');
    const auto host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = host_port;
    // A bracketed host holds colons of its own, so it is cut at the bracket: "[::1]:8080" gives
    // the host "[::1]".
    if (!host_port.empty() && host_port[0] == '[') {
      const auto close = host_port.find(']');
      if (close == std::string_view::npos) return false;
      host = host_port.substr(0, close + 1);
      const auto after = host_port.substr(close + 1);
      if (!after.empty() && after[0] != ':') return false;
    } else if (const auto port_colon = host_port.rfind(':'); port_colon != std::string_view::npos) {
      host = host_port.substr(0, port_colon);
      const auto port = host_port.substr(port_colon + 1);
      // The digit and length tests come before stoul, which would throw on other input. An empty
      // port, as in "host:", is accepted.
      if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
          port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) {
        return false;
      }
    }
    if (host.empty()) return false;
  }
  return true;
}

bool is_absolute_https_url(std::string_view text) {
  if (!is_absolute_url(text)) return false;
  const auto colon = text.find(':');
  // "https:name" passes the general test without any host check, so the "//" is required here as
  // well.
  return lower(text.substr(0, colon)) == "https" && text.substr(colon + 1, 2) == "//";
}

}  // namespace quorvel::formats
