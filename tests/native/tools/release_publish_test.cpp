// The release tool's publishing step with the real minisign tool: what a signed output holds, and
// that staged files reach their names only together, in order, or not at all.
#include <gtest/gtest.h>

#include <sstream>

#include "formats/minisign_text.hpp"
#include "support/signing.hpp"
#include "tools/release/release.hpp"

namespace quorvel::release {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Publishing has two steps: publish_signed writes and signs under ".partial" names, and commit
// does the renaming. The test looks at the folder between the two, when the old bytes must still
// be under p.bin.
TEST(ReleasePublish, SignsTheStagedBytesWithTheTrustedComment) {
  if (!have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  fs::create_directories(scratch / "site");
  write_file(scratch / "site" / "p.bin", "the live package");

  Staging staging;
  const auto published = publish_signed(
      staging, key.secret_key_file(),
      {scratch / "site" / "p.bin", scratch / "site" / "p.bin.sig", false, file_comment(7, "p.bin", "0.3.0")},
      [](const fs::path& partial) { return write_text("new package", partial); });
  ASSERT_EQ(published.failure, Published::Failure::None);
  EXPECT_EQ(published.staged_file, scratch / "site" / "p.bin.partial");
  EXPECT_EQ(published.staged_signature, scratch / "site" / "p.bin.sig.partial");
  EXPECT_EQ(test::read_file(scratch / "site" / "p.bin"), "the live package");  // nothing renamed yet
  const auto signature = formats::parse_signature_file(test::read_file(published.staged_signature));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->algorithm, formats::SignatureAlgorithm::Prehashed);
  // Tabs separate the fields; 7, p.bin and 0.3.0 are the arguments given to file_comment above,
  // read back from the signature minisign wrote.
  EXPECT_EQ(signature->trusted_comment, "timestamp:7\tfile:p.bin\tversion:0.3.0");

  std::ostringstream announced;
  std::error_code error;
  EXPECT_EQ(staging.commit(announced, error), std::nullopt);
  EXPECT_EQ(announced.str(), "p.bin\n");  // the package signature is not announced
  // The exact list also shows that both ".partial" names are gone after the renaming.
  EXPECT_EQ(names_in(scratch / "site"), (std::vector<std::string>{"p.bin", "p.bin.sig"}));
  EXPECT_EQ(test::read_file(scratch / "site" / "p.bin"), "new package");
}

// The cases fail at different points: the writer before there is anything to sign, the other two
// at signing. In the last, the tab inside the file name would start a second version field in the
// trusted comment.
TEST(ReleasePublish, FailuresLeaveNoStagedFile) {
  if (!have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  fs::create_directories(scratch / "site");
  write_file(scratch / "not-a-key", "untrusted comment: nothing\nnot a key\n");
  struct Case {
    const char* name;
    fs::path secret_key;
    StageWriter write;
    formats::TrustedComment comment;
    Published::Failure failure;
  };
  const auto text = [](const fs::path& partial) { return write_text("bytes", partial); };
  const Case cases[] = {
      {"the writer fails", key.secret_key_file(),
       [](const fs::path&) -> std::optional<std::string> { return "cannot copy x"; },
       file_comment(1, "p", "1.0.0"), Published::Failure::Write},
      {"the key is not one", scratch / "not-a-key", text, file_comment(1, "p", "1.0.0"),
       Published::Failure::Sign},
      {"the comment cannot be written", key.secret_key_file(), text, file_comment(1, "p\tversion:9", "1.0.0"),
       Published::Failure::Sign},
  };
  for (const auto& c : cases) {
    // A new Staging per case, but one site folder for all, so each case must leave it empty for
    // the next.
    Staging staging;
    const auto published =
        publish_signed(staging, c.secret_key,
                       {scratch / "site" / "p", scratch / "site" / "p.minisig", true, c.comment}, c.write);
    EXPECT_EQ(published.failure, c.failure) << c.name;
    // This text comes from the case's own writer and must be passed on unchanged; the wording of
    // signing problems is left open.
    if (c.failure == Published::Failure::Write) {
      EXPECT_EQ(published.problem, "cannot copy x") << c.name;
    }
    staging.discard();
    EXPECT_TRUE(names_in(scratch / "site").empty()) << c.name;
  }
}

// A name that cannot be written stops the renaming there: what came before is in place, the rest
// is removed, and the name is answered.
TEST(ReleasePublish, CommitStopsAtTheFirstNameItCannotWrite) {
  // No key is needed: add answers the staged path and the test writes the file there itself,
  // without publish_signed.
  ScratchDir scratch;
  const fs::path site = scratch / "site";
  // A file cannot be renamed onto a folder, so commit gets past "a" and stops at "b".
  fs::create_directories(site / "b" / "occupied");  // a folder that is not empty
  Staging staging;
  // Each file holds its own name, so the content check below tells which staged file ended up
  // under "a".
  for (const char* name : {"a", "b", "c"}) write_file(staging.add(site / name), name);

  std::ostringstream announced;
  std::error_code error;
  EXPECT_EQ(staging.commit(announced, error), site / "b");
  EXPECT_TRUE(error);
  EXPECT_EQ(announced.str(), "a\n");
  // The "b" listed here is the folder from the setup. "c" was never renamed, and no ".partial"
  // file remains.
  EXPECT_EQ(names_in(site), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(test::read_file(site / "a"), "a");
  EXPECT_TRUE(fs::is_directory(site / "b"));
}

}  // namespace
}  // namespace quorvel::release
