/*
 * Cuts a Content-Range value at its first space, dash and slash, and hands each number to a strict
 * digit reader. A check that fails at any step gives an empty result, so no partly filled range
 * gets out.
 */
#include "formats/content_range.hpp"

#include <charconv>

namespace quorvel::formats {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Decimal digits and nothing else: from_chars stops quietly at the first other character, so the
// whole text must be used up.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  // Emptiness is tested first because front() on an empty view is undefined.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool is_bytes_unit(std::string_view unit) {
  constexpr std::string_view kUnit = "bytes";
  if (unit.size() != kUnit.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = unit[i] >= 'A' && unit[i] <= 'Z' ? static_cast<char>(unit[i] - 'A' + 'a') : unit[i];
    if (c != kUnit[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (text.size() > kMaxContentRangeLength) return std::nullopt;
  text = trimmed(text);
  const auto space = text.find(' ');
  if (space == std::string_view::npos || !is_bytes_unit(text.substr(0, space))) return std::nullopt;
  text.remove_prefix(space + 1);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  // With the dash before the slash, the length slash - dash - 1 below cannot wrap. A second range
  // ends up in the total: "0-1/5, 7-8/9" leaves "5, 7-8/9", which parse_count refuses at the
  // comma.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  const auto first = parse_count(text.substr(0, dash));
  const auto last = parse_count(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const auto total = text.substr(slash + 1);
  if (total != "*") {
    range.total = parse_count(total);
    // Offsets count from zero, so "0-499/500" passes and "0-499/499" does not.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

}  // namespace quorvel::formats
