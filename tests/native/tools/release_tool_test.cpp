// quorvel-release: its package, signature and latest.json are what the update flow accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/base64.hpp"
#include "support/archives.hpp"
#include "support/signing.hpp"
#include "update_flow/install/payload.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Runs the quorvel-release program as a child process and holds what it leaves in the output
// folder against the reading side of the update flow: verify_package for the signatures and
// select_payload for the packed AppImage. Each test makes its own scratch folder and minisign key,
// writes small build files there, runs the tool and then looks at the exit code and the files.
// Options refused up front are expected to give exit code 2, while a run that breaks on a missing
// file or a bad key only has to be non-zero. Tests are skipped when minisign, or tar where an
// archive is made, is not installed.
const std::string kRelease = std::string(QUORVEL_BINARY_DIR) + "/quorvel-release";

TEST(ReleaseTool, WritesSignedPackagesAndAMultiPlatformManifest) {
  // Missing helper programs skip the test, but a missing quorvel-release on the next line fails
  // it, so a build that did not produce the tool cannot pass unnoticed.
  if (!have_program("minisign") || !have_program("tar")) GTEST_SKIP() << "minisign and tar are needed";
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  // Kept in a variable because the published .bin is compared with it below: a plain program is
  // published byte for byte.
  const std::string program = kElfStart + "program 0.3.0";
  write_file(scratch / "build" / "quorvel", program);
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage 0.3.0");
  // Quotes, a line feed and two-byte UTF-8 characters must survive the trip through JSON. The
  // literal is split before the last "e" because a hex escape takes every hex digit that follows,
  // so "\x9fe" would be read as one escape.
  const std::string notes =
      "Fixes \"quotes\"\nGr\xc3\xbc\xc3\x9f"
      "e";

  std::string out;
  // The base URL ends in a slash here, and the URLs checked below have a single slash before the
  // file name. --program carries no platform key and lands under linux-x86_64, while --platform
  // takes key=path.
  ASSERT_EQ(
      run_program(
          {kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(), "--base-url",
           "https://updates.example/quorvel/updates/", "--out", (scratch / "site").string(), "--program",
           (scratch / "build" / "quorvel").string(), "--platform",
           "linux-x86_64-appimage=" + (scratch / "build" / "Quorvel.AppImage").string(), "--notes", notes},
          {}, &out),
      0)
      << out;

  // The parse throws on malformed JSON, so a broken manifest fails the test here.
  const auto manifest = nlohmann::json::parse(read_file(scratch / "site" / "latest.json"));
  EXPECT_EQ(manifest["version"], "0.3.0");
  EXPECT_EQ(manifest["notes"], notes);
  // No --timestamp is passed, so the date depends on when the test runs and only its type can be
  // checked.
  EXPECT_TRUE(manifest["pub_date"].is_string());
  const auto& plain = manifest["platforms"]["linux-x86_64"];
  EXPECT_EQ(plain["url"], "https://updates.example/quorvel/updates/quorvel-0.3.0-linux-x86_64.bin");
  const auto package = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64.bin");
  EXPECT_EQ(package, program);
  EXPECT_TRUE(verify_package(bytes_of(package), plain["signature"].get<std::string>(), key.public_key_text(),
                             std::string("0.3.0"))
                  .accepted());
  // Bytes, signature and key are those just accepted; only the expected version differs, so the
  // refusal shows that the signature is tied to 0.3.0.
  EXPECT_EQ(verify_package(bytes_of(package), plain["signature"].get<std::string>(), key.public_key_text(),
                           std::string("0.3.1"))
                .refusal,
            Refusal::VersionMismatch);

  const auto& image = manifest["platforms"]["linux-x86_64-appimage"];
  // The name is built from version and platform key: quorvel- + 0.3.0 + - + linux-x86_64-appimage,
  // then .AppImage.tar.gz because this platform is published as an archive and not as a bare .bin.
  EXPECT_EQ(image["url"],
            "https://updates.example/quorvel/updates/quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  const auto archive = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  // The signature covers the archive as downloaded, not the image inside it, so it can be checked
  // before anything is unpacked.
  EXPECT_TRUE(verify_package(bytes_of(archive), image["signature"].get<std::string>(), key.public_key_text(),
                             std::string("0.3.0"))
                  .accepted());
  // Unpacking with the update flow's own code must give back the image that was packed, which ties
  // the tool's archive layout to what the installer reads.
  const auto payload = select_payload(bytes_of(archive));
  EXPECT_EQ(std::string(payload.bytes().begin(), payload.bytes().end()), kElfStart + "appimage 0.3.0");

  // Bad input is refused without writing a manifest.
  EXPECT_EQ(
      run_program({kRelease, "--version", "not-a-version", "--secret-key", key.secret_key_file().string(),
                   "--base-url", "https://x", "--out", (scratch / "other").string(), "--program",
                   (scratch / "build" / "quorvel").string()}),
      2);
  EXPECT_FALSE(fs::exists(scratch / "other" / "latest.json"));
}

// A program named relative to the current folder is packed; a run that fails part-way (the second
// program does not exist) takes back everything it wrote, the first platform's package included.
TEST(ReleaseTool, PacksFromTheCurrentFolderAndLeavesNothingWhenItFails) {
  if (!have_program("minisign") || !have_program("tar")) GTEST_SKIP() << "minisign and tar are needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage 0.3.0");
  // Runs the tool inside the build folder, so a bare name such as Quorvel.AppImage is looked up
  // there. Each entry of platforms becomes its own --platform option, in the given order, and the
  // exit code is returned.
  const auto release = [&](const fs::path& out, const std::vector<std::string>& platforms) {
    std::vector<std::string> command{
        kRelease,     "--version",           "0.3.0", "--secret-key", key.secret_key_file().string(),
        "--base-url", "https://x.example/u", "--out", out.string()};
    for (const auto& platform : platforms) {
      command.push_back("--platform");
      command.push_back(platform);
    }
    return run_program(command, scratch / "build");
  };

  ASSERT_EQ(release(scratch / "site", {"linux-x86_64-appimage=Quorvel.AppImage"}), 0);
  const auto archive = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  const auto payload = select_payload(bytes_of(archive));
  EXPECT_EQ(std::string(payload.bytes().begin(), payload.bytes().end()), kElfStart + "appimage 0.3.0");

  // The good platform comes first on purpose: its package can already exist when the missing
  // second program stops the run.
  EXPECT_NE(release(scratch / "failed", {"linux-x86_64-appimage=Quorvel.AppImage", "linux-x86_64=missing"}),
            0);
  std::vector<std::string> left;
  // An absent folder and an empty one both count as nothing left. The check is needed because
  // directory_iterator throws on a folder that does not exist.
  if (fs::exists(scratch / "failed")) {
    for (const auto& entry : fs::directory_iterator(scratch / "failed"))
      left.push_back(entry.path().string());
  }
  // The message is built only when the expectation fails, which means left has an element and
  // front() is valid.
  EXPECT_TRUE(left.empty()) << left.front();
}

// A run into a folder that already holds a published release writes nothing over it until every
// file of the new one is ready: when it fails, the live package, signatures and manifest are
// exactly as they were and no temporary file is left.
TEST(ReleaseTool, FailedRunIntoALiveFolderLeavesItAsItWas) {
  if (!have_program("minisign") || !have_program("tar")) GTEST_SKIP() << "minisign and tar are needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "build" / "quorvel", kElfStart + "program 0.3.0");
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage 0.3.0");
  write_file(scratch / "build" / "quorvel-0.3.0-linux-x86_64.tar.gz", "archive bytes");
  // The file exists and starts like a minisign file, so the run fails on its content and not on a
  // missing path.
  write_file(scratch / "not-a-key", "untrusted comment: nothing\nnot a key\n");
  const auto site = scratch / "site";
  // Every run in this test writes to the same site folder; only the key and the trailing options
  // change. Relative names in extra resolve in the build folder.
  const auto release = [&](const std::string& secret_key, const std::vector<std::string>& extra) {
    std::vector<std::string> command{kRelease,     "--version",           "0.3.0", "--secret-key", secret_key,
                                     "--base-url", "https://x.example/u", "--out", site.string()};
    command.insert(command.end(), extra.begin(), extra.end());
    std::string output;
    return run_program(command, scratch / "build", &output);
  };
  const std::vector<std::string> published{"--program",      "quorvel",
                                           "--platform",     "linux-x86_64-appimage=Quorvel.AppImage",
                                           "--user-archive", "quorvel-0.3.0-linux-x86_64.tar.gz"};
  ASSERT_EQ(release(key.secret_key_file().string(), published), 0);
  // Pairs each file name with its content, so an added, removed, renamed or rewritten file makes
  // two snapshots differ. The comparison needs names_in to list an unchanged folder in the same
  // order each time.
  const auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& name : names_in(site)) files.emplace_back(name, read_file(site / name));
    return files;
  };
  const auto live = snapshot();
  // Pins the size of the published set, so the comparisons below cannot pass by matching two empty
  // folders.
  ASSERT_EQ(live.size(), 8u);

  // The program's bytes change, so a run that got as far as replacing a file would show.
  write_file(scratch / "build" / "quorvel", kElfStart + "program 0.3.0, rebuilt");
  struct Case {
    const char* name;
    std::string secret_key;
    std::vector<std::string> arguments;
  };
  // Each case breaks on a different input. The last two name the valid, rebuilt program first, so
  // a tool that replaced files as it went along would already have changed the live .bin before it
  // met the missing file.
  const Case cases[] = {
      {"the secret key is not one", (scratch / "not-a-key").string(), published},
      {"the second program is missing",
       key.secret_key_file().string(),
       {"--program", "quorvel", "--platform", "linux-aarch64=missing"}},
      {"the first-install package is missing",
       key.secret_key_file().string(),
       {"--program", "quorvel", "--user-archive", "quorvel-0.3.0-linux-aarch64.tar.gz"}},
  };
  for (const auto& c : cases) {
    EXPECT_NE(release(c.secret_key, c.arguments), 0) << c.name;
    // The folder is not reset between cases: each one starts from the live release only because
    // the one before left it alone.
    EXPECT_EQ(snapshot(), live) << c.name;
  }
}

// Options that would put a file outside --out, or a tab or line break into a trusted comment, are
// refused before anything is written anywhere.
TEST(ReleaseTool, RefusesBadPlatformKeysAndTimestampsBeforeWriting) {
  // The one run that succeeds here publishes a .bin, so tar is not asked for.
  if (!have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "build" / "quorvel", kElfStart + "program");
  // Taken over the whole scratch folder, not just the output folder, so a file that escapes to a
  // parent is noticed. It must come after the key and the program are written, since those would
  // otherwise count as changes.
  const auto before = files_under(scratch.path());
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // Trusted comments separate their fields with tabs, as in "file:...\tversion:...", so the key
  // "linux\tversion:9.9.9" would slip in a version field of its own. --program already takes the
  // key linux-x86_64, which makes the explicit one a duplicate. 1000000000000000000 is the
  // smallest number with 19 digits.
  const Case cases[] = {
      {"climbs out", {"--platform", "../x=quorvel"}},
      {"climbs out further", {"--platform", "/../../../x=quorvel"}},
      {"a slash", {"--platform", "linux/x86_64=quorvel"}},
      {"a tab", {"--platform", "linux\tversion:9.9.9=quorvel"}},
      {"a line feed", {"--platform", "linux\nx=quorvel"}},
      {"a capital", {"--platform", "Linux-x86_64=quorvel"}},
      {"a dot", {"--platform", "linux.x86_64=quorvel"}},
      {"no key", {"--platform", "=quorvel"}},
      {"one key twice", {"--program", "quorvel", "--platform", "linux-x86_64=quorvel"}},
      {"timestamp not a number", {"--program", "quorvel", "--timestamp", "soon"}},
      {"timestamp negative", {"--program", "quorvel", "--timestamp", "-1"}},
      {"timestamp of 19 digits", {"--program", "quorvel", "--timestamp", "1000000000000000000"}},
      {"timestamp empty", {"--program", "quorvel", "--timestamp", ""}},
  };
  for (const auto& c : cases) {
    // The output folder lies two levels down so that an escaping file would still land inside the
    // scratch folder. With the key "/../../../x" the name site/out/quorvel-0.3.0-/../../../x.bin
    // resolves to x.bin at the scratch root, where the snapshot would show it.
    std::vector<std::string> command{kRelease,
                                     "--version",
                                     "0.3.0",
                                     "--secret-key",
                                     key.secret_key_file().string(),
                                     "--base-url",
                                     "https://x.example/u",
                                     "--out",
                                     (scratch / "site" / "out").string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    std::string output;
    EXPECT_EQ(run_program(command, scratch / "build", &output), 2) << c.name;
    // The tool's own prefix in the output shows that it reported the refusal itself.
    EXPECT_NE(output.find("quorvel-release: "), std::string::npos) << c.name;
    EXPECT_EQ(files_under(scratch.path()), before) << c.name;
  }
  // Keys of that alphabet are taken as they are.
  ASSERT_EQ(run_program({kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(),
                         "--base-url", "https://x.example/u", "--out", (scratch / "site").string(),
                         "--platform", "linux_arm-64=quorvel"},
                        scratch / "build"),
            0);
  // Underscore, hyphen and digits go into the file name unchanged.
  EXPECT_TRUE(fs::exists(scratch / "site" / "quorvel-0.3.0-linux_arm-64.bin"));
}

// The first-install packages go beside the manifest under their own names, each signed so that a
// user can check it with `minisign -V`; names without the release's version are refused before
// anything is written.
TEST(ReleaseTool, AddsTheFirstInstallPackagesWithTheirSignatures) {
  if (!have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "build" / "quorvel", kElfStart + "program");
  write_file(scratch / "build" / "quorvel-1.0.0-rc.1-linux-x86_64.tar.gz", "archive bytes");
  // In Debian versions "~" sorts before the end of the string, so 1.0.0~rc.1 is older than 1.0.0.
  // A hyphen would start the package revision instead, and 1.0.0-rc.1 would sort after 1.0.0.
  write_file(scratch / "build" / "quorvel_1.0.0~rc.1_amd64.deb", "debian package bytes");
  // Runs a pre-release build with absolute paths, so the working folder does not matter, and
  // returns the exit code with the output so that tests can check the printed list of files.
  const auto release = [&](const fs::path& out, const std::vector<std::string>& extra) {
    std::vector<std::string> command{kRelease,
                                     "--version",
                                     "1.0.0-rc.1",
                                     "--secret-key",
                                     key.secret_key_file().string(),
                                     "--base-url",
                                     "https://x.example/u",
                                     "--out",
                                     out.string(),
                                     "--program",
                                     (scratch / "build" / "quorvel").string()};
    command.insert(command.end(), extra.begin(), extra.end());
    std::string output;
    const int code = run_program(command, {}, &output);
    return std::make_pair(code, output);
  };

  const auto [code, output] =
      release(scratch / "site",
              {"--user-archive", (scratch / "build" / "quorvel-1.0.0-rc.1-linux-x86_64.tar.gz").string(),
               "--debian-package", (scratch / "build" / "quorvel_1.0.0~rc.1_amd64.deb").string()});
  ASSERT_EQ(code, 0) << output;
  // The output lists a package and, on the very next line, its signature file.
  EXPECT_NE(
      output.find("quorvel-1.0.0-rc.1-linux-x86_64.tar.gz\nquorvel-1.0.0-rc.1-linux-x86_64.tar.gz.minisig\n"),
      std::string::npos)
      << output;
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"quorvel-1.0.0-rc.1-linux-x86_64.tar.gz", "archive bytes"},
           {"quorvel_1.0.0~rc.1_amd64.deb", "debian package bytes"}}) {
    const auto file = scratch / "site" / name;
    EXPECT_EQ(read_file(file), bytes) << name;
    std::string verified;
    // Checked with the minisign program itself, as a user would. No signature path is given, so
    // minisign looks for the file name with .minisig added, which also proves that the signature
    // lies beside the package.
    EXPECT_EQ(run_program({"minisign", "-V", "-p", key.public_key_file().string(), "-m", file.string()}, {},
                          &verified),
              0)
        << verified;
    // minisign prints the trusted comment once the signature holds. The version there is the
    // release's own spelling even for the Debian package: its file name has 1.0.0~rc.1, its
    // comment 1.0.0-rc.1.
    EXPECT_NE(verified.find("file:" + name + "\tversion:1.0.0-rc.1"), std::string::npos) << verified;
  }
  EXPECT_TRUE(fs::exists(scratch / "site" / "latest.json"));

  // One fault per name: another version, nothing after "linux-", a hyphen where Debian needs the
  // tilde, and the wrong file ending.
  for (const auto& wrong : std::vector<std::pair<std::string, std::string>>{
           {"--user-archive", "quorvel-0.9.0-linux-x86_64.tar.gz"},
           {"--user-archive", "quorvel-1.0.0-rc.1-linux-.tar.gz"},
           {"--debian-package", "quorvel_1.0.0-rc.1_amd64.deb"},
           {"--debian-package", "quorvel_1.0.0~rc.1_amd64.tar.gz"}}) {
    // The file is really there, so the refusal can only be about its name.
    write_file(scratch / "build" / wrong.second, "x");
    const auto refused =
        release(scratch / "refused", {wrong.first, (scratch / "build" / wrong.second).string()});
    EXPECT_EQ(refused.first, 2) << wrong.second;
    // Even the output folder must not have been made. The cases share this path, so one that
    // created it would also fail those after it.
    EXPECT_FALSE(fs::exists(scratch / "refused")) << wrong.second;
  }
}

}  // namespace
}  // namespace quorvel::update_flow
