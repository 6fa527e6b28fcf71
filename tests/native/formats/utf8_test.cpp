/*
 * Checks that ill-formed UTF-8 is replaced by U+FFFD while valid text passes through unchanged.
 */
#include <gtest/gtest.h>

#include "formats/utf8.hpp"

namespace quorvel::formats {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, IllFormedUtf8BecomesReplacementCharacters) {
  struct Row {
    std::string bytes, expected;
  };
  // The literal with \xFF is split because a b straight after it would be read as part of the hex
  // escape.
  const Row rows[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a" + kFFFD + "b"},
      {"\xE2\x82", kFFFD},  // truncated sequence: one replacement
      {"\xE2\x82x", kFFFD + "x"},
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // valid four-byte sequence
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(to_valid_utf8(row.bytes), row.expected);
    // Text counts as UTF-8 exactly when the conversion leaves it unchanged.
    EXPECT_EQ(is_utf8(row.bytes), row.bytes == row.expected);
  }
}

}  // namespace
}  // namespace quorvel::formats
