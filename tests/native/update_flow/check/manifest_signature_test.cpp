// The pure readers behind signed manifests: the timestamp and expiry of a trusted comment, the
// configured key list, and "update-trust.json" read strictly and written atomically.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "formats/minisign_text.hpp"
#include "update_flow/check/update_trust.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

// Fields are separated by tabs alone and matched by the exact name at their start, so their order
// and unrelated fields such as file:x do not matter, while a space in place of the tab makes one
// field of two. Both values must be present and consist of plain digits, at most 18 of them, which
// cannot overflow an int64; one bad value refuses the whole comment.
TEST(ManifestValidity, FieldsOfTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<std::pair<std::int64_t, std::int64_t>> expected;
  };
  const Case cases[] = {
      {"timestamp:1765700000\texpires:1766909600", {{1765700000, 1766909600}}},
      {"expires:20\tfile:x\ttimestamp:10", {{10, 20}}},
      {"timestamp:1\texpires:2\ttimestamp:3\texpires:4", {{1, 2}}},  // the first field of each counts
      {"timestamp:0\texpires:999999999999999999", {{0, 999999999999999999}}},
      {"timestamp:1\texpires:1000000000000000000", std::nullopt},  // 19 digits
      {"timestamp:1765700000", std::nullopt},
      {"expires:1766909600", std::nullopt},
      {"timestamp:-1\texpires:2", std::nullopt},
      {"timestamp:+1\texpires:2", std::nullopt},
      {"timestamp: 1\texpires:2", std::nullopt},
      {"timestamp:1 \texpires:2", std::nullopt},
      {"timestamp:\texpires:2", std::nullopt},
      {"timestamp:1\texpires:2x", std::nullopt},
      {" timestamp:1\texpires:2", std::nullopt},  // not a field that begins with the name
      {"timestamp:1 expires:2", std::nullopt},    // one field
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto validity = formats::manifest_validity(c.comment);
    // ASSERT ends the test when only one side has a value, so c.expected is dereferenced below
    // only where it is set.
    ASSERT_EQ(validity.has_value(), c.expected.has_value()) << c.comment;
    if (validity) {
      EXPECT_EQ(validity->timestamp, c.expected->first) << c.comment;
      EXPECT_EQ(validity->expires, c.expected->second) << c.comment;
    }
  }
}

// The splitter neither trims nor judges entries: n commas give n + 1 of them, so a stray comma
// stays visible to the caller as an empty entry.
TEST(PublicKeyList, SplitsAtEveryCommaKeepingEmptyEntries) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ(formats::split_public_key_list("QUJD"), (List{"QUJD"}));
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as a
  // separator of macro arguments.
  EXPECT_EQ(formats::split_public_key_list("QUJD,REVG=="), (List{"QUJD", "REVG=="}));
  EXPECT_EQ(formats::split_public_key_list("QUJD,"), (List{"QUJD", ""}));
  EXPECT_EQ(formats::split_public_key_list(",QUJD"), (List{"", "QUJD"}));
  // With no comma there is still one entry, so even an empty text gives a list of size 1, not an
  // empty list.
  EXPECT_EQ(formats::split_public_key_list(""), (List{""}));
}

TEST(UpdateTrustFile, ReadStrictly) {
  struct Case {
    const char* text;
    std::optional<UpdateTrust> expected;
  };
  // Accepted is one object with exactly these two members, in either order, with whitespace around
  // it. The timestamp runs from 0 to the int64 maximum: 9223372036854775807 is read, and one more
  // is refused, not wrapped or clamped.
  const Case cases[] = {
      {R"({"signing_required":true,"newest_timestamp":1765700000})", UpdateTrust{true, 1765700000}},
      {" {\"newest_timestamp\":0,\"signing_required\":false}\n", UpdateTrust{false, 0}},
      {R"({"signing_required":true,"newest_timestamp":9223372036854775807})",
       UpdateTrust{true, 9223372036854775807}},
      {R"({"signing_required":true,"newest_timestamp":9223372036854775808})", std::nullopt},
      {R"({"signing_required":true,"newest_timestamp":-1})", std::nullopt},
      {R"({"signing_required":true,"newest_timestamp":1.5})", std::nullopt},
      {R"({"signing_required":true,"newest_timestamp":"1"})", std::nullopt},
      {R"({"signing_required":"false","newest_timestamp":1})", std::nullopt},
      {R"({"signing_required":true})", std::nullopt},
      {R"({"newest_timestamp":1})", std::nullopt},
      {R"({"signing_required":true,"newest_timestamp":1,"extra":0})", std::nullopt},
      {R"({"signing_required":false,"signing_required":true,"newest_timestamp":1})", std::nullopt},
      {R"({"signing_required":true,"newest_timestamp":1} {})", std::nullopt},
      {R"([true,1])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_update_trust(c.text), c.expected) << c.text;
}

TEST(UpdateTrustFile, MissingIsFreshAndAnythingUnreadableRequiresSignatures) {
  TempDir dir;
  EXPECT_EQ(read_update_trust(dir.path()), (UpdateTrust{false, 0}));
  EXPECT_EQ(read_update_trust(dir.path() / "not-there"), (UpdateTrust{false, 0}));

  // Nothing has created "app" yet, so this write has to make the directory as well; the next write
  // has to replace an existing file.
  ASSERT_TRUE(write_update_trust(dir.path() / "app", UpdateTrust{true, 42}).ok());
  EXPECT_EQ(read_update_trust(dir.path() / "app"), (UpdateTrust{true, 42}));
  ASSERT_TRUE(write_update_trust(dir.path() / "app", UpdateTrust{true, 43}).ok());
  EXPECT_EQ(read_update_trust(dir.path() / "app"), (UpdateTrust{true, 43}));
  // The listing must hold the one name only: a temporary file left behind by either write would
  // show up as a second entry.
  EXPECT_EQ(std::vector<std::string>{kUpdateTrustFile}, [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "app"))
      names.push_back(entry.path().filename().string());
    return names;
  }());

  const auto file = dir.path() / "damaged" / kUpdateTrustFile;
  // The closing brace is missing, as in a file cut short.
  write_file(file, R"({"signing_required":false,"newest_timestamp":7)");
  EXPECT_EQ(read_update_trust(file.parent_path()), kDamagedUpdateTrust);
  // The parser accepts leading whitespace and the object itself is complete, so only the size of
  // the file can cause this refusal.
  write_file(file, std::string(5000, ' ') + R"({"signing_required":false,"newest_timestamp":7})");
  EXPECT_EQ(read_update_trust(file.parent_path()), kDamagedUpdateTrust);  // larger than any we write
  std::filesystem::remove(file);
  // The name now exists but is a directory, which must count as damage and not as a missing file.
  std::filesystem::create_directory(file);
  EXPECT_EQ(read_update_trust(file.parent_path()), kDamagedUpdateTrust);
  // The name has to be free again before the link can be created; remove works here because the
  // directory is empty.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir.path() / "nowhere", file);
  EXPECT_EQ(read_update_trust(file.parent_path()), kDamagedUpdateTrust);  // a dangling link is not absence
}

}  // namespace
}  // namespace quorvel::update_flow
