// Semantic Versioning 2.0.0 texts and the order in which releases are compared.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::formats {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"
};

// Strict SemVer 2.0.0: MAJOR.MINOR.PATCH without leading zeros, optional "-" pre-release and
// "+" build parts of non-empty [0-9A-Za-z-] identifiers (numeric pre-release identifiers without
// leading zeros). No white space, no leading "v". Numbers above 2^64-1 are refused.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

// The plain text form: "1.2.3-rc.1+build.5".
[[nodiscard]] std::string to_string(const Version& version);

// Release order: the numbers, then pre-release precedence (a release without pre-release part
// is greater), then the build part: none ranks below any, and different build parts never
// compare equal (they are ordered like pre-release identifiers).
[[nodiscard]] std::strong_ordering compare_versions(const Version& a, const Version& b);

// True only when `candidate` is strictly greater than `running`.
[[nodiscard]] bool is_newer(const Version& candidate, const Version& running);

}  // namespace quorvel::formats
