#include <gtest/gtest.h>

#include "formats/base64.hpp"
#include "formats/utf8.hpp"

namespace quorvel::formats {
namespace {

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(StrictBase64, DecodesOnlyExactStandardForm) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"", std::string()},
      {"QQ==", std::string("A")},
      {"QUI=", std::string("AB")},
      {"QUJD", std::string("ABC")},
      {"+/+/", std::string("\xfb\xff\xbf")},
      {"QQ", std::nullopt},     // padding missing
      {"QUI", std::nullopt},    // padding missing
      {"QQ=", std::nullopt},    // padding short
      {"QQ===", std::nullopt},  // padding too long
      {"QUJD====", std::nullopt},
      {"QR==", std::nullopt},    // bits left over after the last byte
      {"QUJ=", std::nullopt},    // bits left over
      {"QUJDR", std::nullopt},   // a lone sixth of a group
      {"QUJD\n", std::nullopt},  // white space is not Base64
      {" QUJD", std::nullopt},
      {"QU JD", std::nullopt},
      {"-_-_", std::nullopt},  // the URL-safe alphabet
      {"QQ==QQ==", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(text_of(*decoded), *c.decoded) << c.text;
    }
  }
}

TEST(StrictBase64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    const auto encoded = encode_base64(bytes_of(bytes));
    const auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(text_of(*decoded), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 11));
  }
}

// The build setting's form: the strict one, or the same without any padding; padding that is
// there must be exactly right.
TEST(PaddingOptionalBase64, PaddingAbsentOrExact) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"padded", "QQ==", std::string("A")},
      {"unpadded", "QQ", std::string("A")},
      {"unpadded two bytes", "QUI", std::string("AB")},
      {"no padding needed", "QUJD", std::string("ABC")},
      {"empty", "", std::string()},
      {"padding short", "QQ=", std::nullopt},
      {"one = too many", "QUI==", std::nullopt},
      {"padding where none is needed", "QUJD=", std::nullopt},
      {"bits left over", "QR", std::nullopt},
      {"a lone sixth of a group", "QUJDR", std::nullopt},
      {"padding inside", "QQ==QQ", std::nullopt},
      {"white space", "QUJD\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_padding_optional(c.text);
    ASSERT_EQ(decoded.has_value(), c.decoded.has_value()) << c.name;
    if (decoded) {
      EXPECT_EQ(text_of(*decoded), *c.decoded) << c.name;
    }
  }
}

TEST(Utf8Check, AcceptsWellFormedAndRefusesTheRest) {
  EXPECT_TRUE(is_utf8(bytes_of("plain ASCII\n")));
  EXPECT_TRUE(
      is_utf8(bytes_of("Gr\xc3\xbc\xc3\x9f"
                       "e \xe2\x80\xa6 \xf0\x9f\x98\x80")));
  EXPECT_FALSE(is_utf8(bytes_of("\xc3")));              // cut short
  EXPECT_FALSE(is_utf8(bytes_of("\xc0\xaf")));          // overlong
  EXPECT_FALSE(is_utf8(bytes_of("\xed\xa0\x80")));      // surrogate
  EXPECT_FALSE(is_utf8(bytes_of("\xf4\x90\x80\x80")));  // above U+10FFFF
  EXPECT_FALSE(is_utf8(bytes_of("\xff")));
  EXPECT_FALSE(is_utf8(bytes_of("a\x80")));
}

}  // namespace
}  // namespace quorvel::formats
