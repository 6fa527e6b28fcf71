/*
 * Parses version texts into numbers and identifier lists, writes them back and puts them in order.
 * Parsing cuts off the build part, then the pre-release part, then splits the rest at dots, and
 * one bad piece refuses the whole text. Comparison works through the parts from major to build and
 * stops at the first difference. Build parts count in this order, so two versions compare equal
 * only when every part is the same.
 */
#include "formats/semver.hpp"

#include <algorithm>
#include <charconv>

namespace quorvel::formats {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // A lone "0" passes while "01" does not. The digit test also guarantees that from_chars has
  // something to read.
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars reports a number too large for 64 bits as an error, so it is refused rather than
  // wrapped.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and the callers can refuse the empty one. The
// result has at least one part, even for an empty text.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_without_zeros) {
  std::vector<std::string> identifiers;
  for (const auto part : split(s, '.')) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return std::nullopt;
    // Applies to pre-release parts only: "rc.01" is refused there, while "0a1" passes because it
    // is not all digits.
    if (numeric_without_zeros && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    identifiers.emplace_back(part);
  }
  return identifiers;
}

// One identifier against another: numeric ones by value and below alphanumeric ones, the rest
// in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Compare by value without overflow: strip leading zeros (possible in build parts), then
    // the longer digit string is the larger number.
    const auto strip = [](const std::string& s) {
      // A number made of zeros alone strips to an empty text, which is shorter than any other
      // number and so ranks lowest.
      const auto first = s.find_first_not_of('0');
      return first == std::string::npos ? std::string_view{} : std::string_view{s}.substr(first);
    };
    const auto x = strip(a);
    const auto y = strip(b);
    // "9" ranks below "10" because it is shorter; at equal length, character order is also the
    // order of the values.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (const auto c = x.compare(y); c != 0) return c <=> 0;
    return a.size() <=> b.size();  // "01" and "1" in build parts stay distinct
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
  const auto common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the longer list is greater, so "alpha" ranks below
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // The plus is looked for first because a build part may hold hyphens: "1.0.0+a-b" has the build
  // "a-b" and no pre-release. Where a separator is absent, npos as the length makes substr take
  // the whole text.
  const auto plus = text.find('+');
  const auto core_and_pre = text.substr(0, plus);
  const auto dash = core_and_pre.find('-');
  const auto core = core_and_pre.substr(0, dash);

  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  Version version;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // Tests for the hyphen itself, not for text after it, so "1.0.0-" hands on an empty identifier
  // and is refused. The plus below works the same way.
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(core_and_pre.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
  }
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
  }
  return version;
}

std::string to_string(const Version& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // An empty list writes nothing, not even its lead character; otherwise the lead goes before the
  // first identifier and dots before the rest.
  const auto append = [&](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += identifiers[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (const auto c = a.major <=> b.major; c != 0) return c;
  if (const auto c = a.minor <=> b.minor; c != 0) return c;
  if (const auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before the list comparison, which would rank the empty list lowest and so put 1.0.0
  // below 1.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
  // Here the empty side is the lesser one, the reverse of the pre-release rule: 1.0.0 ranks below
  // 1.0.0+1.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifier_lists(a.build, b.build);
}

bool is_newer(const Version& candidate, const Version& running) {
  return compare_versions(candidate, running) == std::strong_ordering::greater;
}

}  // namespace quorvel::formats
