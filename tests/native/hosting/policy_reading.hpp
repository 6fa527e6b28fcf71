// Reading a policy header's text back into directives, for comparing served headers.
#pragma once

#include <string_view>
#include <vector>

#include "config/config.hpp"

namespace quorvel::hosting::testing {

// The parts are views into the given text, which must outlive them.
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The comparison includes the end, so a trailing separator yields a last empty part: "a;" gives
  // "a" and "", and an empty text gives one empty part. Callers skip the empty ones.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

inline std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// A policy written as one text, split back into directives.
inline config::Policy parse_policy(std::string_view text) {
  config::Policy policy;
  for (const auto part : split(text, ';')) {
    const auto directive = trim(part);
    if (directive.empty()) continue;
    config::Directive parsed;
    for (const auto word : split(directive, ' ')) {
      const auto token = trim(word);
      if (token.empty()) continue;
      // The first word that is not empty becomes the name and the later ones become sources in
      // order, so "  a  b " gives the name a with the source b.
      if (parsed.name.empty()) {
        parsed.name = std::string(token);
      } else {
        parsed.sources.emplace_back(token);
      }
    }
    policy.push_back(std::move(parsed));
  }
  return policy;
}

}  // namespace quorvel::hosting::testing
