// The trusted comment: the texts the release tool writes, what the verifiers read from any
// comment, and values the writer refuses because they would read back as something else.
#include "formats/trusted_comment.hpp"

#include <gtest/gtest.h>

namespace quorvel::formats {
namespace {

// Writes each comment and reads it back, so the writer and the reader must agree on which fields
// are absent, empty or set.
TEST(TrustedComment, WrittenTextsAndTheirRoundTrip) {
  struct Case {
    const char* name;
    TrustedComment comment;
    std::string text;
  };
  // Values stand in the order timestamp, file, version, expires, and {} is an absent field. Absent
  // fields are left out of the text, while an empty text still writes its name and a timestamp of
  // 0 is written as timestamp:0.
  const Case cases[] = {
      {"package",
       {1765700000, "quorvel-0.3.0-linux-x86_64.bin", "0.3.0", {}},
       "timestamp:1765700000\tfile:quorvel-0.3.0-linux-x86_64.bin\tversion:0.3.0"},
      {"manifest", {1765700000, {}, {}, 1766909600}, "timestamp:1765700000\texpires:1766909600"},
      {"every field", {1, "f", "v", 2}, "timestamp:1\tfile:f\tversion:v\texpires:2"},
      {"no field", {}, ""},
      {"the largest seconds", {0, {}, {}, kMaxUnixSeconds}, "timestamp:0\texpires:999999999999999999"},
      {"empty texts", {{}, "", "", {}}, "file:\tversion:"},
      {"texts that name other fields",
       {{}, "version:9", " v1.0\xc2\xa0", {}},
       "file:version:9\tversion: v1.0\xc2\xa0"},
      {"a pre-release",
       {5, "quorvel_1.0.0~rc.1_amd64.deb", "1.0.0-rc.1", {}},
       "timestamp:5\tfile:quorvel_1.0.0~rc.1_amd64.deb\tversion:1.0.0-rc.1"},
  };
  for (const auto& c : cases) {
    const auto text = format_trusted_comment(c.comment);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.text) << c.name;
    EXPECT_EQ(parse_trusted_comment(*text), c.comment) << c.name;
  }
}

TEST(TrustedComment, WriterRefusesValuesThatWouldReadBackOtherwise) {
  struct Case {
    const char* name;
    TrustedComment comment;
  };
  // Written as it stands, the first row would give the fields file:a, version:9.9.9 and
  // version:0.3.0, and the reader, taking the first version, would return 9.9.9. The NUL row
  // passes a length of 6 because a string built from the bare literal would end at the NUL.
  // kMaxUnixSeconds has 18 digits, so adding 1 makes 19, which the reader does not accept either.
  const Case cases[] = {
      {"a tab in the file name", {1, "a\tversion:9.9.9", "0.3.0", {}}},
      {"a line feed in the file name", {1, "a\ntrusted comment: x", "0.3.0", {}}},
      {"a carriage return at the version's end", {1, "a", "0.3.0\r", {}}},
      {"a NUL in the version", {1, "a", std::string("0.3\0.0", 6), {}}},
      {"a tab in the version", {1, "a", "0.3.0\texpires:9", {}}},
      {"a negative timestamp", {-1, {}, {}, 2}},
      {"an expiry of 19 digits", {1, {}, {}, kMaxUnixSeconds + 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(format_trusted_comment(c.comment), std::nullopt) << c.name;
}

TEST(TrustedComment, ReaderTakesTheFirstFieldThatBeginsWithItsName) {
  struct Case {
    const char* name;
    const char* text;
    TrustedComment expected;
  };
  // An expected {} means that no field was read at all. A name must match exactly from the start
  // of a tab-separated field, and seconds must be digits alone. The first field with the right
  // name settles the value even when it is bad: timestamp:x followed by timestamp:5 gives no
  // timestamp.
  const Case cases[] = {
      {"any order", "expires:20\tversion:1\tfile:x\ttimestamp:10", {10, "x", "1", 20}},
      {"the first of each counts", "timestamp:1\tversion:a\ttimestamp:3\tversion:b", {1, {}, "a", {}}},
      {"unknown fields skipped", "signer:ann\tversion:2", {{}, {}, "2", {}}},
      {"a space before the name", " version:1\t timestamp:1", {}},
      {"another case", "Version:1\tTIMESTAMP:1", {}},
      {"a longer name", "versions:1\ttimestamps:1", {}},
      {"white space kept in texts", "file: a b \tversion: v1 ", {{}, " a b ", " v1 ", {}}},
      {"a tab ends a text", "version:\tv1", {{}, {}, "", {}}},
      {"one field, not two", "timestamp:1 expires:2", {}},
      {"seconds with a sign", "timestamp:+1\texpires:-2", {}},
      {"seconds with white space", "timestamp: 1\texpires:2 ", {}},
      {"seconds empty", "timestamp:\texpires:", {}},
      {"seconds of 19 digits", "timestamp:1000000000000000000", {}},
      {"a bad first number is not passed over", "timestamp:x\ttimestamp:5", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_trusted_comment(c.text), c.expected) << c.name;
}

// The readers the verifiers call are the same reading.
TEST(TrustedComment, VerifiersReadThroughIt) {
  EXPECT_EQ(signed_version("file:x\tversion:v0.3.0 "), "v0.3.0 ");
  EXPECT_EQ(signed_version("file:x"), std::nullopt);
  const auto validity = manifest_validity("expires:20\tfile:x\ttimestamp:10");
  ASSERT_TRUE(validity);
  EXPECT_EQ(validity->timestamp, 10);
  EXPECT_EQ(validity->expires, 20);
  // Validity needs both times, so a timestamp without an expiry gives nothing.
  EXPECT_EQ(manifest_validity("timestamp:10\tfile:x"), std::nullopt);
  // The tab ends the field, so the normaliser gets an em space followed by vv1.0 and must strip
  // the space and both letters.
  EXPECT_EQ(normalise_signed_version(*signed_version("version:\xe2\x80\x83vv1.0\t")), "1.0");
}

}  // namespace
}  // namespace quorvel::formats
