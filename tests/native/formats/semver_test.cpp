/*
 * Checks how version texts are parsed, ordered and written back. The order tests parse both sides
 * with one helper and compare them both ways round, so a rule that holds in one direction only
 * fails too. Build parts count in this order, which plain semver precedence leaves out. The parse
 * test works without the helper, since it also needs texts that must be refused.
 */
#include "formats/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::formats {
namespace {

// A text that does not parse fails the test without stopping it: a default Version is returned, so
// no empty optional is read.
Version v(const std::string& text) {
  const auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version{});
}

TEST(VersionOrder, SemverPrecedenceChainIsStrictlyIncreasing) {
  const std::vector<std::string> chain = {
      "0.1.9",
      "0.2.0-alpha",
      "0.2.0",
      "0.2.1-beta.1",
      "0.2.1",
      "0.10.0",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+build.1",
      "1.0.1",
      "2.0.0",
      "2.1.0",
      "2.1.1",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      // Positions in the chain are the expected answer, and each entry also meets itself. beta.2
      // at 10 and beta.11 at 11 must give less, which holds only if numeric identifiers compare as
      // numbers, not as text.
      const auto order = compare_versions(v(chain[i]), v(chain[j]));
      EXPECT_EQ(order, i <=> j) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(is_newer(v(chain[i]), v(chain[j])), i > j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(VersionOrder, BuildParts) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", std::strong_ordering::equal},
      {"1.0.0+a", "1.0.0+a", std::strong_ordering::equal},
      {"1.0.0", "1.0.0+a", std::strong_ordering::less},  // no build part ranks lowest
      {"1.0.0-rc.1", "1.0.0-rc.1+x", std::strong_ordering::less},
      {"1.0.0+a", "1.0.0+b", std::strong_ordering::less},  // different builds never equal
      {"1.0.0+2", "1.0.0+10", std::strong_ordering::less},
      {"1.0.0+01", "1.0.0+1", std::strong_ordering::greater},  // same value, different text
      {"1.0.0+build", "1.0.0+build.1", std::strong_ordering::less},
      {"1.0.0-alpha+zzz", "1.0.0-beta", std::strong_ordering::less},  // pre-release decides first
      {"1.0.0+zzz", "1.0.1-alpha", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(v(c.a), v(c.b)), c.expected) << c.a << " vs " << c.b;
    // Swaps the sides and reverses the expected order: less becomes greater, equal stays equal.
    EXPECT_EQ(compare_versions(v(c.b), v(c.a)), 0 <=> (c.expected <=> 0)) << c.b << " vs " << c.a;
  }
  // The running version is never offered itself, whatever build part it carries.
  EXPECT_FALSE(is_newer(v("0.2.0"), v("0.2.0")));
  EXPECT_TRUE(is_newer(v("0.2.0+1"), v("0.2.0")));
}

TEST(VersionParse, AcceptsStrictSemverOnly) {
  const char* valid[] = {"0.0.0",     "0.2.0",
                         "1.2.3-0",   "1.2.3-alpha.0.x-y",
                         "1.2.3+001", "1.2.3-rc.1+exp.sha.5114f85",
                         "1.2.3--",   "18446744073709551615.0.0"};
  for (const char* text : valid) {
    const auto parsed = parse_version(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Writing back must restore the exact text, so the zeros in +001 have to survive parsing.
    EXPECT_EQ(to_string(*parsed), text);
  }
  // A numeric pre-release identifier such as -01 may not have a leading zero, though a build part
  // may. 18446744073709551616 is one above the 64-bit maximum and must be refused, not wrapped to
  // 0.
  const char* invalid[] = {
      "",          "1",         "1.2",     "1.2.3.4", "01.2.3", "1.02.3",   "1.2.03",
      "v1.2.3",    " 1.2.3",    "1.2.3 ",  "1.2.3-",  "1.2.3+", "1.2.3-01", "1.2.3-a..b",
      "1.2.3-a_b", "1.2.3+a+b", "1.2.3-é", "-1.2.3",  "1.2.-3", "a.b.c",    "18446744073709551616.0.0",
      "1.2.3\n",   "1..3"};
  for (const char* text : invalid) EXPECT_FALSE(parse_version(text).has_value()) << "'" << text << "'";
}

}  // namespace
}  // namespace quorvel::formats
