/*
 * Reduces a version text to a list of numbers and compares two such lists from left to right. No
 * text is refused: a piece without leading digits counts as 0.
 */
#include "formats/version_numbers.hpp"

#include "formats/trusted_comment.hpp"

namespace quorvel::formats {

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  // Trimming and "v" removal are the same as for a signed version.
  const std::string text = normalise_signed_version(version);
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    // All three separators count alike, so "1.2.0-5" gives 1, 2, 0, 5. An empty text still gives a
    // single 0.
    const std::size_t end = text.find_first_of(".-+", start);
    const std::string_view piece =
        std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::uint64_t number = 0;
    bool overflow = false;
    for (const char c : piece) {
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before multiplying, because unsigned arithmetic would wrap silently. A piece that
      // is too large counts as 0 as a whole.
      if (number > (UINT64_MAX - digit) / 10) {
        overflow = true;
        break;
      }
      number = number * 10 + digit;
    }
    numbers.push_back(overflow ? 0 : number);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return numbers;
}

int compare_version_numbers(std::string_view a, std::string_view b) {
  const auto left = version_numbers(a);
  const auto right = version_numbers(b);
  const std::size_t length = left.size() > right.size() ? left.size() : right.size();
  for (std::size_t i = 0; i < length; ++i) {
    // The shorter list is filled up with zeros, so "1.2" equals "1.2.0".
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quorvel::formats
