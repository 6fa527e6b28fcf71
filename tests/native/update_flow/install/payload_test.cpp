// Payload selection and kinds, on archives made by the real zip and tar tools.
#include "update_flow/install/payload.hpp"

#include <gtest/gtest.h>

#include "support/archives.hpp"
#include "support/signing.hpp"

namespace quorvel::update_flow {
namespace {

using namespace quorvel::test;

// Makes small archives, passes them to select_payload and compares the bytes it picks with the
// entry that was put in. Where no entry can be picked, the package itself comes back, which the
// tests see as select(x) equal to x. classify_payload then decides from the leading bytes what
// kind of payload it is. The kind checks at the end work on literals, so they stand outside the
// fixture and run without the archive tools.
std::string text_of(ByteView bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class PayloadSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "tar", "gzip"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
  }
  std::string select(const std::string& package) {
    // The payload is a temporary; its bytes are copied into the string before it is destroyed.
    return text_of(select_payload(bytes_of(package)).bytes());
  }
  ScratchDir scratch_;
};

TEST_F(PayloadSelection, ZipTakesFirstInstallerEntryInDirectoryOrder) {
  const std::string setup = kExeStart + std::string(5000, 's');
  const std::string msi = kMsiStart + "msi";
  // Deflate-compressed and stored, a text file in a sub-folder and a folder entry before it.
  for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"-0"}}) {
    // The long run of one letter compresses well by default, while -0 stores it as it is, so both
    // ways of reading an entry are used.
    const auto zip = make_zip(
        scratch_.path(), {{"docs/readme.txt", "read me"}, {"setup.exe", setup}, {"other.msi", msi}}, options);
    EXPECT_EQ(select(zip), setup);
    EXPECT_EQ(classify_payload(select_payload(bytes_of(zip)).bytes()), PayloadKind::SetupProgram);
  }
  // The installer types have no ranking: b.msi wins here because it comes before setup.exe.
  EXPECT_EQ(select(make_zip(scratch_.path(), {{"a.txt", "x"}, {"b.msi", msi}, {"setup.exe", setup}})), msi);
  const std::string image = kElfStart + "image";
  EXPECT_EQ(select(make_zip(scratch_.path(), {{"Quorvel.AppImage", image}})), image);
}

TEST_F(PayloadSelection, ZipSuffixIsExactCaseAndNamesNeverMatter) {
  // "Setup.EXE" is not an installer name: the whole package is the payload, which installs nothing.
  const auto upper = make_zip(scratch_.path(), {{"Setup.EXE", kExeStart + "x"}});
  EXPECT_EQ(select(upper), upper);
  EXPECT_EQ(classify_payload(bytes_of(upper)), PayloadKind::NotInstallable);

  // A name that climbs out of any folder still only selects the entry.
  const std::string msi = kMsiStart + "climbing";
  const auto climbing =
      rename_in_archive(make_zip(scratch_.path(), {{"aa/aa/x.msi", msi}}), "aa/aa/", "../../");
  // Makes sure the rename took effect; otherwise the next check would pass on a harmless name.
  ASSERT_NE(climbing.find("../../x.msi"), std::string::npos);
  EXPECT_EQ(select(climbing), msi);

  // Folder entries are skipped even when their name looks like an installer.
  const auto folder_first = rename_in_archive(
      make_zip(scratch_.path(), {{"dir.exeX", ""}, {"setup.exe", kExeStart}}), "dir.exeX", "dir.exe/");
  // A trailing slash marks a folder in a zip, so turning the X into a slash makes the empty file a
  // folder entry.
  EXPECT_EQ(select(folder_first), kExeStart);
}

TEST_F(PayloadSelection, UnreadableChosenEntryMeansWholePackage) {
  const std::string setup = kExeStart + std::string(300, 'a');
  // Stored without compression, so the program's bytes can be found in the archive and one of them
  // changed.
  auto zip = make_zip(scratch_.path(), {{"setup.exe", setup}}, {"-0"});
  const auto at = zip.find(setup);
  ASSERT_NE(at, std::string::npos);
  zip[at + 100] = 'b';  // the stored data no longer matches its checksum
  EXPECT_EQ(select(zip), zip);

  // A zip keeps its directory at the end, so the first 60 bytes no longer hold a complete one.
  const std::string cut = make_zip(scratch_.path(), {{"setup.exe", setup}}).substr(0, 60);
  EXPECT_EQ(select(cut), cut);
}

TEST_F(PayloadSelection, GzipTarTakesFirstAppImageEntry) {
  const std::string image = kElfStart + std::string(10000, 'i');
  // README and the bare .AppImage are passed over, the entry inside app/ is taken, and
  // second.AppImage comes too late.
  const auto tar = make_tar_gz(scratch_.path(), {{"README", "text"},
                                                 {".AppImage", "hidden, no extension"},
                                                 {"app/Quorvel.AppImage", image},
                                                 {"second.AppImage", "later"}});
  EXPECT_EQ(select(tar), image);
  EXPECT_EQ(classify_payload(select_payload(bytes_of(tar)).bytes()), PayloadKind::ProgramReplacement);

  // The suffix is case-sensitive in tar archives too, so nothing matches and the package is
  // returned whole.
  const auto none = make_tar_gz(scratch_.path(), {{"Quorvel.appimage", image}});
  EXPECT_EQ(select(none), none);
}

TEST(PayloadKinds, ByFirstBytes) {
  EXPECT_EQ(select_payload(bytes_of("M")).bytes().size(), 1u);  // a 1-byte package is its own payload
  EXPECT_EQ(classify_payload(bytes_of("M")), PayloadKind::NotInstallable);
  EXPECT_EQ(classify_payload(bytes_of("MZ")), PayloadKind::SetupProgram);
  // The literal is split because E is a hex digit: written together, the escape would run on past
  // 7f.
  EXPECT_EQ(classify_payload(bytes_of("\x7f"
                                      "ELF")),
            PayloadKind::ProgramReplacement);
  EXPECT_EQ(classify_payload(bytes_of("\x7f"
                                      "EL")),
            PayloadKind::NotInstallable);
  EXPECT_EQ(classify_payload(bytes_of("\xd0\xcf\x11\xe0")), PayloadKind::WindowsInstaller);
  EXPECT_EQ(classify_payload(bytes_of("PK\x03\x04")), PayloadKind::NotInstallable);
  // An empty zip has no entries and begins directly with its end record.
  EXPECT_TRUE(looks_like_zip(bytes_of("PK\x05\x06")));
  // The PK00 marker counts only with a complete entry header after it; three of its four bytes are
  // not enough.
  EXPECT_TRUE(looks_like_zip(bytes_of("PK00PK\x03\x04")));
  EXPECT_FALSE(looks_like_zip(bytes_of("PK00PK\x03")));
  EXPECT_TRUE(has_extension("a/b.AppImage", "AppImage"));
  // A leading dot starts a hidden file's name, not an extension.
  EXPECT_FALSE(has_extension("a/.AppImage", "AppImage"));
  EXPECT_FALSE(has_extension("a.AppImage.txt", "AppImage"));
}

}  // namespace
}  // namespace quorvel::update_flow
