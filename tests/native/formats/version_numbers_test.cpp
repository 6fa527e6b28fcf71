/*
 * Checks two ways of ordering versions. The first reduces any text to a list of numbers and
 * compares the lists; the second uses semantic order when both texts allow it and falls back to
 * the number lists otherwise. The two disagree on pre-releases: by numbers 1.2.3-beta.4 is above
 * 1.2.3, while in semantic order a pre-release is below its release.
 */
#include "formats/version_numbers.hpp"
#include "formats/version_order.hpp"

#include <gtest/gtest.h>

namespace quorvel::formats {
namespace {

TEST(VersionNumbers, ListsAndComparison) {
  EXPECT_EQ(version_numbers(" v1.2.3-beta.4+build7 ") /* "build7" has no leading digits */,
            (std::vector<std::uint64_t>{1, 2, 3, 0, 4, 0}));
  EXPECT_EQ(version_numbers("vv1.2.3rc1"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(version_numbers("99999999999999999999.1"), (std::vector<std::uint64_t>{0, 1}));  // overflow → 0
  EXPECT_EQ(version_numbers("18446744073709551615"), (std::vector<std::uint64_t>{UINT64_MAX}));

  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // The shorter list compares as if filled up with zeros: 1.2 equals 1.2.0, and an empty text
  // equals 0.0.0.
  const Case cases[] = {
      {"1.2", "v1.2.0", 0},     {"1.2.3-beta.4", "1.2.3", 1},
      {"1.2.3rc1", "1.2.3", 0}, {"0.3.0", "0.2.0", 1},
      {"0.2.0", "0.2.0", 0},    {"v0.2.0", "0.2.0", 0},
      {"0.10.0", "0.9.9", 1},   {"0.2.0", "0.10", -1},
      {"1.0.0.1", "1", 1},      {"", "0.0.0", 0},
      {"x.y", "0", 0},          {"0.2.0-1", "0.2.0-beta", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_version_numbers(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_version_numbers(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(is_newer_version("0.3.0", "0.2.0"));
  EXPECT_FALSE(is_newer_version("v0.2.0", "0.2.0"));
}

TEST(StagedVersionOrder, SemanticWhereBothAreSemanticNumbersOtherwise) {
  struct Case {
    const char* staged;
    const char* running;
    bool newer;
  };
  // The row with v1.0.0 tells the two orders apart: as number lists {1,0,0} would be below
  // {1,0,0,0,1}, so true means that the v and the spaces were set aside and semantic order was
  // used.
  const Case cases[] = {
      {"1.0.0", "1.0.0-rc.1", true},
      {"0.3.0-rc.1", "0.3.0", false},
      {"1.10.0", "1.9.0", true},
      {"v1.0.0", " 1.0.0-rc.1 ", true},
      {"1.0.0-rc.10", "1.0.0-rc.2", true},
      {"1.0.0-alpha", "1.0.0-alpha.1", false},
      {"v0.2.0", "0.2.0", false},
      {"0.2.0", "0.2.0", false},
      // Not both semantic versions: the number lists decide.
      {"1.2.3-beta.4", "1.2", true},
      {"1.2.3rc1", "1.2.3", false},
      {"1.2.1", "1.2", true},
      {"1.2", "1.2.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(staged_version_is_newer(c.staged, c.running), c.newer) << c.staged << " over " << c.running;
  }
}

}  // namespace
}  // namespace quorvel::formats
