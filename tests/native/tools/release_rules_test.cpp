// The release tool's rules without running it: file names, the Debian version, the option checks,
// the manifest text and the trusted comments it signs with.
#include "tools/release/release.hpp"

#include <gtest/gtest.h>

namespace quorvel::release {
namespace {

// The ending follows the program's file name, not the platform key: exactly ".AppImage" gives the
// archive ending, and anything else, ".exe" included, gives ".bin". The key is copied into the
// name as it stands.
TEST(ReleaseNames, PackagesPerPlatformKey) {
  struct Case {
    const char* name;
    const char* program;
    const char* key;
    const char* package;
  };
  const Case cases[] = {
      {"a plain program", "build/quorvel", "linux-x86_64", "quorvel-0.3.0-linux-x86_64.bin"},
      {"an AppImage", "build/Quorvel.AppImage", "linux-x86_64-appimage",
       "quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz"},
      {"an AppImage without a folder", "Quorvel.AppImage", "linux-aarch64-appimage",
       "quorvel-0.3.0-linux-aarch64-appimage.AppImage.tar.gz"},
      {"another case is not an AppImage", "Quorvel.appimage", "linux_x", "quorvel-0.3.0-linux_x.bin"},
      {"a Windows program", "quorvel.exe", "windows-x86_64", "quorvel-0.3.0-windows-x86_64.bin"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(package_name("0.3.0", c.key, is_appimage(c.program)), c.package) << c.name;
}

// Debian sorts "~" before the end of a version, so 1.0.0~rc.1 counts as older than 1.0.0, the
// order SemVer gives a pre-release. That is why the first "-" of a pre-release is turned into "~".
TEST(ReleaseNames, DebianVersionAndFirstInstallNames) {
  EXPECT_EQ(debian_version("0.3.0"), "0.3.0");
  EXPECT_EQ(debian_version("1.0.0-rc.1"), "1.0.0~rc.1");
  EXPECT_EQ(debian_version("1.0.0-rc-2+b.3"), "1.0.0~rc-2+b.3");  // only the first "-"
  EXPECT_EQ(debian_version("1.0.0+build-7"), "1.0.0+build-7");    // a "-" in build data stays

  struct Case {
    const char* name;
    const char* file;
    const char* version;
    bool user_archive;
    bool debian_package;
  };
  // The two checks differ in what an architecture may hold: the archive accepts capitals but no
  // dash, the Debian package a dash but no capitals. Neither accepts an empty one.
  const Case cases[] = {
      {"the per-user archive", "quorvel-0.3.0-linux-x86_64.tar.gz", "0.3.0", true, false},
      {"an archive of another version", "quorvel-0.2.0-linux-x86_64.tar.gz", "0.3.0", false, false},
      {"an archive without an architecture", "quorvel-0.3.0-linux-.tar.gz", "0.3.0", false, false},
      {"an archive whose architecture has a dot", "quorvel-0.3.0-linux-x86.64.tar.gz", "0.3.0", false, false},
      {"an archive whose architecture has a dash", "quorvel-0.3.0-linux-x86-64.tar.gz", "0.3.0", false,
       false},
      {"an archive of a capitalised architecture", "quorvel-0.3.0-linux-ARM64.tar.gz", "0.3.0", true, false},
      {"the Debian package", "quorvel_0.3.0_amd64.deb", "0.3.0", false, true},
      {"a pre-release Debian package", "quorvel_1.0.0~rc.1_amd64.deb", "1.0.0-rc.1", false, true},
      {"a pre-release Debian package in SemVer form", "quorvel_1.0.0-rc.1_amd64.deb", "1.0.0-rc.1", false,
       false},
      {"a Debian architecture with a dash", "quorvel_0.3.0_kfreebsd-amd64.deb", "0.3.0", false, true},
      {"a Debian architecture with a capital", "quorvel_0.3.0_AMD64.deb", "0.3.0", false, false},
      {"a Debian package without an architecture", "quorvel_0.3.0_.deb", "0.3.0", false, false},
      {"another suffix", "quorvel_0.3.0_amd64.rpm", "0.3.0", false, false},
  };
  // Each name is put to both checks, so a row also shows that one kind is not taken for the other.
  for (const auto& c : cases) {
    EXPECT_EQ(is_user_archive_name(c.file, c.version), c.user_archive) << c.name;
    EXPECT_EQ(is_debian_package_name(c.file, c.version), c.debian_package) << c.name;
  }
}

// A key becomes part of the package's file name, which the signed trusted comment repeats. A slash
// could therefore lead out of the output folder, and a tab could begin a new comment field such as
// a version.
TEST(ReleaseOptions, PlatformKeysTimestampsAndExpiry) {
  for (const char* key : {"linux-x86_64", "linux-x86_64-appimage", "windows_x86_64", "a", "0-_"})
    EXPECT_TRUE(is_platform_key(key)) << key;
  for (const char* key :
       {"", "../x", "linux/x86_64", "linux\tversion:9", "linux\nx", "Linux", "linux.x", "a b"})
    EXPECT_FALSE(is_platform_key(key)) << key;

  EXPECT_EQ(parse_timestamp("0"), 0);
  EXPECT_EQ(parse_timestamp("1765700000"), 1765700000);
  // Eighteen nines are the largest stamp; the nineteen-digit number in the refused list is exactly
  // one more.
  EXPECT_EQ(parse_timestamp("999999999999999999"), kMaxTimestamp);
  // Only plain digits count: a sign, a space on either side or an exponent refuses the whole text
  // instead of being skipped.
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "1e3", "soon", "1000000000000000000"})
    EXPECT_EQ(parse_timestamp(text), std::nullopt) << text;

  // The range is 1 to 3660 days, both ends included. The twenty-digit text does not fit in 64 bits
  // and must be refused, not wrapped into the range.
  EXPECT_EQ(parse_expiry_days("1"), 1);
  EXPECT_EQ(parse_expiry_days("3660"), kMaxExpiryDays);
  for (const char* text : {"", "0", "-1", "3661", "14d", "99999999999999999999"})
    EXPECT_EQ(parse_expiry_days(text), std::nullopt) << text;
}

TEST(ReleaseOptions, WholeCommandLineChecks) {
  // Options that pass as they are. Each case built from them changes just what it is about, so the
  // expected problem can be traced to that change.
  const auto release = [] {
    Options o;
    o.version = "0.3.0";
    o.secret_key = "k";
    o.base_url = "https://x.example/u";
    o.out = "site";
    o.platforms = {{"linux-x86_64", "quorvel"}};
    return o;
  };
  struct Case {
    const char* name;
    Options options;
    std::optional<std::string> problem;
  };
  const auto with = [&](auto change) {
    auto o = release();
    change(o);
    return o;
  };
  const Case cases[] = {
      {"a release", release(), std::nullopt},
      {"no program", with([](Options& o) { o.platforms.clear(); }),
       "--version, --secret-key, --base-url, --out and at least one program are required"},
      {"not a semantic version", with([](Options& o) { o.version = "0.3"; }),
       "the version must be a semantic version such as 0.3.0"},
      {"one key twice", with([](Options& o) {
         // The program differs, but the key alone decides: a manifest has one entry per platform
         // key.
         o.platforms.push_back({"linux-x86_64", "other"});
       }),
       "the platform key linux-x86_64 is given twice"},
      {"one first-install name twice", with([](Options& o) {
         // The folders differ and the file names are equal; it is the bare name that may not
         // repeat.
         o.user_archives = {"a/quorvel-0.3.0-linux-x86_64.tar.gz", "b/quorvel-0.3.0-linux-x86_64.tar.gz"};
       }),
       "quorvel-0.3.0-linux-x86_64.tar.gz is given twice"},
      {"an archive of another version",
       with([](Options& o) { o.user_archives = {"quorvel-0.2.0-linux-x.tar.gz"}; }),
       "quorvel-0.2.0-linux-x.tar.gz is not named quorvel-0.3.0-linux-<arch>.tar.gz"},
      {"a Debian package in SemVer form", with([](Options& o) {
         // The expected name is built from the Debian form of the version, so 1.0.0-rc.1 asks for
         // a "~" and the SemVer spelling is refused.
         o.version = "1.0.0-rc.1";
         o.debian_packages = {"quorvel_1.0.0-rc.1_amd64.deb"};
       }),
       "quorvel_1.0.0-rc.1_amd64.deb is not named quorvel_1.0.0~rc.1_<arch>.deb"},
      {"plain http", with([](Options& o) { o.base_url = "http://x.example/u"; }),
       "the base URL must use https"},
      {"resign with a version", with([](Options& o) { o.resign = true; }),
       "--resign takes only --secret-key, --out, --expires-in-days, --timestamp, --rollout, "
       "--rollout-days, --critical and --no-critical"},
      {"resign",
       [] {
         // Starts from empty options, since the ones above carry a version, which the case before
         // shows is refused together with resign.
         Options o;
         o.resign = true;
         o.secret_key = "k";
         o.out = "site";
         return o;
       }(),
       std::nullopt},
  };
  // Copied because check_options may change the options it is given, and the table is const.
  for (auto c : cases) EXPECT_EQ(check_options(c.options), c.problem) << c.name;

  // Besides checking, check_options cuts the trailing slashes off the base URL in place, so a file
  // name can be joined to it with a single slash.
  auto slashes = with([](Options& o) { o.base_url = "https://x.example/u///"; });
  EXPECT_EQ(check_options(slashes), std::nullopt);
  EXPECT_EQ(slashes.base_url, "https://x.example/u");
}

// The whole text is compared, so the indentation, the order of members and the final newline are
// fixed. Platforms keep the order given: "a-first" stays second and is not sorted to the front.
// The quotes and the newline in the notes must come out escaped.
TEST(ReleaseManifest, TextAndDate) {
  EXPECT_EQ(manifest_json("0.3.0", "Fixes \"quotes\"\n", "2025-12-14T08:00:00Z",
                          {{"linux-x86_64", "https://x.example/u/quorvel-0.3.0-linux-x86_64.bin", "c2ln"},
                           {"a-first", "https://x.example/u/quorvel-0.3.0-a-first.bin", "c2lnMg=="}}),
            "{\n"
            "  \"version\": \"0.3.0\",\n"
            "  \"notes\": \"Fixes \\\"quotes\\\"\\n\",\n"
            "  \"pub_date\": \"2025-12-14T08:00:00Z\",\n"
            "  \"platforms\": {\n"
            "    \"linux-x86_64\": {\n"
            "      \"url\": \"https://x.example/u/quorvel-0.3.0-linux-x86_64.bin\",\n"
            "      \"signature\": \"c2ln\"\n"
            "    },\n"
            "    \"a-first\": {\n"
            "      \"url\": \"https://x.example/u/quorvel-0.3.0-a-first.bin\",\n"
            "      \"signature\": \"c2lnMg==\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Without platforms the object closes on the same line. The date is copied as given; "d" is not
  // checked.
  EXPECT_EQ(
      manifest_json("0.3.0", "", "d", {}),
      "{\n  \"version\": \"0.3.0\",\n  \"notes\": \"\",\n  \"pub_date\": \"d\",\n  \"platforms\": {}\n}\n");

  using std::chrono::sys_seconds;
  EXPECT_EQ(rfc3339(sys_seconds{std::chrono::seconds{0}}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339(sys_seconds{std::chrono::seconds{1765699199}}), "2025-12-14T07:59:59Z");
  // 2000 is a leap year although it is a century year, so this second falls on February 29 and not
  // on March 1.
  EXPECT_EQ(rfc3339(sys_seconds{std::chrono::seconds{951782400}}), "2000-02-29T00:00:00Z");
}

// With no stamp given, the clock value 1000 becomes the timestamp. Fourteen days are 14 * 86400 =
// 1209600 seconds, which makes the expiry 1210600.
TEST(ReleaseManifest, TrustedComments) {
  EXPECT_EQ(
      formats::format_trusted_comment(file_comment(1765700000, "quorvel-0.3.0-linux-x86_64.bin", "0.3.0")),
      "timestamp:1765700000\tfile:quorvel-0.3.0-linux-x86_64.bin\tversion:0.3.0");
  // The expiry counts from the clock also when the time stamp is given.
  EXPECT_EQ(formats::format_trusted_comment(manifest_comment(std::nullopt, 14, 1000)),
            "timestamp:1000\texpires:1210600");
  // One day after the clock: 1000 + 86400 = 87400. The far later stamp does not move it.
  EXPECT_EQ(formats::format_trusted_comment(manifest_comment(5000000000, 1, 1000)),
            "timestamp:5000000000\texpires:87400");
  // The largest stamp and the longest expiry accepted on the command line: 3660 * 86400 + 1000 =
  // 316225000.
  EXPECT_EQ(formats::format_trusted_comment(manifest_comment(kMaxTimestamp, kMaxExpiryDays, 1000)),
            "timestamp:999999999999999999\texpires:316225000");
}

}  // namespace
}  // namespace quorvel::release
