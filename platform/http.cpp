/*
 * Finds a header by name in list order, comparing lengths before letters; the result points into
 * the caller's list, or is null without a match.
 */
#include "platform/http.hpp"

#include <algorithm>
#include <cctype>

namespace quorvel::platform {

const std::string* find_header(const HttpHeaders& headers, const std::string& name) {
  const auto same = [&](const std::string& candidate) {
    return candidate.size() == name.size() &&
           std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
             // tolower does not accept negative values, which a plain char above 127 could become.
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (const auto& [key, value] : headers) {
    if (same(key)) return &value;
  }
  return nullptr;
}

}  // namespace quorvel::platform
