/*
 * Runs parse_content_range() over a table of Content-Range header values, each with the range it
 * should give or nullopt for a refusal. Accepted forms come first, then near misses that differ
 * from them in one detail.
 */
#include "formats/content_range.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::formats {
namespace {

TEST(ContentRange, ReadsOneSatisfiedRange) {
  // The largest total that fits, 18446744073709551615. The refused rows near the end use numbers
  // from one above it, so an overflow must be refused and not wrap round.
  constexpr auto kMax = UINT64_MAX;
  struct Case {
    const char* what;
    std::string text;
    std::optional<ContentRange> range;
  };
  // Offsets count from 0 and last is inclusive, so a total must be greater than last: 0-9 needs at
  // least 10, and 0-9/9 is refused.
  const Case cases[] = {
      {"whole length known", "bytes 300000-599999/600000", ContentRange{300000, 599999, 600000}},
      {"whole length unknown", "bytes 5-9/*", ContentRange{5, 9, std::nullopt}},
      {"a single byte", "bytes 0-0/1", ContentRange{0, 0, 1}},
      {"ends before the whole length", "bytes 10-19/100", ContentRange{10, 19, 100}},
      {"unit in capitals, blanks around", " \tBYTES 1-2/3 ", ContentRange{1, 2, 3}},
      {"the largest numbers", "bytes 0-" + std::to_string(kMax - 1) + "/" + std::to_string(kMax),
       ContentRange{0, kMax - 1, kMax}},
      {"empty", "", std::nullopt},
      {"unit only", "bytes", std::nullopt},
      {"another unit", "items 0-1/2", std::nullopt},
      {"no space after the unit", "bytes0-1/2", std::nullopt},
      {"two spaces after the unit", "bytes  0-1/2", std::nullopt},
      {"unsatisfied form", "bytes */600000", std::nullopt},
      {"no last", "bytes 5-/10", std::nullopt},
      {"no first", "bytes -5/10", std::nullopt},
      {"no total", "bytes 0-5/", std::nullopt},
      {"no slash", "bytes 0-5", std::nullopt},
      {"slash before the dash", "bytes 0/5-6", std::nullopt},
      {"last before first", "bytes 9-5/10", std::nullopt},
      {"total at last", "bytes 0-9/9", std::nullopt},
      {"total below last", "bytes 0-9/3", std::nullopt},
      {"plus sign", "bytes +1-2/3", std::nullopt},
      {"minus sign", "bytes -1-2/3", std::nullopt},
      {"space inside a number", "bytes 1 -2/3", std::nullopt},
      {"hexadecimal", "bytes 0x1-2/3", std::nullopt},
      {"several ranges", "bytes 0-1/4, 2-3/4", std::nullopt},
      {"trailing text", "bytes 0-1/2x", std::nullopt},
      {"first past 64 bits", "bytes 18446744073709551616-18446744073709551617/*", std::nullopt},
      {"total past 64 bits", "bytes 0-1/18446744073709551616", std::nullopt},
      {"blanks past the length limit", "bytes 0-1/2" + std::string(kMaxContentRangeLength, ' '),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_range(c.text), c.range) << c.what << ": " << c.text;
  }
  // Both ends count: 599999 - 300000 + 1 = 300000.
  EXPECT_EQ(parse_content_range("bytes 300000-599999/600000")->length(), 300000u);
}

}  // namespace
}  // namespace quorvel::formats
