// quorvel-release: its package, signature and latest.json are what the update flow accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "formats/base64.hpp"
#include "support/archives.hpp"
#include "support/signing.hpp"
#include "update_flow/download/minisign.hpp"
#include "update_flow/install/payload.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Runs the built release program as a child process and gives its output to verify_package and
// select_payload, so the packing side is checked against the reading side. The first test follows
// a manifest entry from its address to the package file, its signature and the payload inside,
// then tries a bad version. The second covers a relative program path and the clean-up after a
// failed run. Each test has its own key and scratch folder, and is skipped where minisign or tar
// is missing.
const std::string kRelease = std::string(QUORVEL_BINARY_DIR) + "/quorvel-release";

TEST(ReleaseTool, WritesSignedPackagesAndAMultiPlatformManifest) {
  if (!have_program("minisign") || !have_program("tar")) GTEST_SKIP() << "minisign and tar are needed";
  // Names a missing program here, instead of leaving only a failed run to explain.
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  // The two programs differ in content, so packages swapped between the platforms would be
  // noticed.
  const std::string program = kElfStart + "program 0.3.0";
  write_file(scratch / "build" / "quorvel", program);
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage 0.3.0");
  // The quotes, the line break and the UTF-8 letters must survive the JSON. The literal is split
  // before e, a hex digit that would otherwise extend the escape.
  const std::string notes =
      "Fixes \"quotes\"\nGr\xc3\xbc\xc3\x9f"
      "e";

  std::string out;
  // --program fills the linux-x86_64 entry, while --platform gives its own entry name before the
  // equals sign. The captured output is shown if the run fails.
  ASSERT_EQ(
      run_program(
          {kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(), "--base-url",
           "https://updates.example/quorvel/updates/", "--out", (scratch / "site").string(), "--program",
           (scratch / "build" / "quorvel").string(), "--platform",
           "linux-x86_64-appimage=" + (scratch / "build" / "Quorvel.AppImage").string(), "--notes", notes},
          {}, &out),
      0)
      << out;

  const auto manifest = nlohmann::json::parse(read_file(scratch / "site" / "latest.json"));
  EXPECT_EQ(manifest["version"], "0.3.0");
  EXPECT_EQ(manifest["notes"], notes);
  EXPECT_TRUE(manifest["pub_date"].is_string());
  const auto& plain = manifest["platforms"]["linux-x86_64"];
  // The base address was given with a trailing slash, and the result still has a single one before
  // the file name.
  EXPECT_EQ(plain["url"], "https://updates.example/quorvel/updates/quorvel-0.3.0-linux-x86_64.bin");
  const auto package = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64.bin");
  // A plain program is published byte for byte, without an archive around it.
  EXPECT_EQ(package, program);
  EXPECT_TRUE(verify_package(bytes_of(package), plain["signature"].get<std::string>(), key.public_key_text(),
                             std::string("0.3.0"))
                  .accepted());
  // Package, signature and key are the same as above; only the expected version differs, so the
  // refusal comes from the version that was signed.
  EXPECT_EQ(verify_package(bytes_of(package), plain["signature"].get<std::string>(), key.public_key_text(),
                           std::string("0.3.1"))
                .refusal,
            Refusal::VersionMismatch);

  const auto& image = manifest["platforms"]["linux-x86_64-appimage"];
  EXPECT_EQ(image["url"],
            "https://updates.example/quorvel/updates/quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  const auto archive = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  // The signature covers the compressed archive, so it can be checked before anything is unpacked.
  EXPECT_TRUE(verify_package(bytes_of(archive), image["signature"].get<std::string>(), key.public_key_text(),
                             std::string("0.3.0"))
                  .accepted());
  const auto payload = select_payload(bytes_of(archive));
  EXPECT_EQ(std::string(payload.bytes().begin(), payload.bytes().end()), kElfStart + "appimage 0.3.0");

  // Bad input is refused without writing a manifest.
  EXPECT_EQ(
      run_program({kRelease, "--version", "not-a-version", "--secret-key", key.secret_key_file().string(),
                   "--base-url", "https://x", "--out", (scratch / "other").string(), "--program",
                   (scratch / "build" / "quorvel").string()}),
      2);
  // The output folder may or may not exist; what matters is that no manifest is in it.
  EXPECT_FALSE(fs::exists(scratch / "other" / "latest.json"));
}

// A program named relative to the current folder is packed; a run that fails part-way (the second
// program does not exist) takes back everything it wrote, the first platform's package included.
TEST(ReleaseTool, PacksFromTheCurrentFolderAndLeavesNothingWhenItFails) {
  if (!have_program("minisign") || !have_program("tar")) GTEST_SKIP() << "minisign and tar are needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage 0.3.0");
  // Returns the exit code of a run inside the build folder, where bare program names are looked
  // up.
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

  // A bare file name has an empty parent path, so packing must work without a folder part.
  ASSERT_EQ(release(scratch / "site", {"linux-x86_64-appimage=Quorvel.AppImage"}), 0);
  const auto archive = read_file(scratch / "site" / "quorvel-0.3.0-linux-x86_64-appimage.AppImage.tar.gz");
  const auto payload = select_payload(bytes_of(archive));
  EXPECT_EQ(std::string(payload.bytes().begin(), payload.bytes().end()), kElfStart + "appimage 0.3.0");

  // Any code but 0 will do here, unlike the exact 2 expected for a bad version.
  EXPECT_NE(release(scratch / "failed", {"linux-x86_64-appimage=Quorvel.AppImage", "linux-x86_64=missing"}),
            0);
  std::vector<std::string> left;
  // A folder that was removed and one left empty both pass; iterating over a missing folder would
  // throw.
  if (fs::exists(scratch / "failed")) {
    for (const auto& entry : fs::directory_iterator(scratch / "failed"))
      left.push_back(entry.path().string());
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace quorvel::update_flow
