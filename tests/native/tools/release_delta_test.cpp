// quorvel-release --delta-from: the delta rebuilds the new program file (with zstd's own decoder
// and with the update flow's), its signature verifies over that file for the release's version,
// and the manifest lists it under the platform it was made for.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/noise.hpp"
#include "support/signing.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/delta/program_hash.hpp"
#include "update_flow/delta/rebuild.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

const std::string kRelease = std::string(QUORVEL_BINARY_DIR) + "/quorvel-release";

TEST(ReleaseDelta, WritesASignedDeltaPerOldProgramIntoTheManifest) {
  if (!have_program("minisign") || !have_program("zstd") || !have_program("tar"))
    GTEST_SKIP() << "minisign, zstd and tar are needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  const std::string old_program = kElfStart + noise(200'000, 3);
  const std::string new_program = old_program.substr(0, 90'000) + "one line" + old_program.substr(90'008);
  write_file(scratch / "old" / "quorvel", old_program);
  write_file(scratch / "older" / "quorvel", kElfStart + noise(50'000, 4));
  write_file(scratch / "build" / "quorvel", new_program);
  write_file(scratch / "build" / "Quorvel.AppImage", kElfStart + "appimage");
  std::string out;
  ASSERT_EQ(run_program({kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(),
                         "--base-url", "https://u.example/q", "--out", (scratch / "site").string(),
                         "--program", (scratch / "build" / "quorvel").string(), "--platform",
                         "linux-x86_64-appimage=" + (scratch / "build" / "Quorvel.AppImage").string(),
                         "--delta-from", "linux-x86_64=" + (scratch / "old" / "quorvel").string(),
                         "--delta-from", "linux-x86_64=" + (scratch / "older" / "quorvel").string()},
                        {}, &out),
            0)
      << out;

  const auto text = read_file(scratch / "site" / "latest.json");
  const auto parsed = parse_manifest(text);
  ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(parsed)) << text;
  const auto& platforms = *std::get<ReleaseManifest>(parsed).platforms;
  EXPECT_TRUE(platforms.at("linux-x86_64-appimage").deltas.empty()) << "KEY= limits a base to its platform";
  const auto& deltas = platforms.at("linux-x86_64").deltas;
  ASSERT_EQ(deltas.size(), 2u);
  const auto from = to_hex(*hash_file(scratch / "old" / "quorvel"));
  EXPECT_EQ(deltas[0].from, from);
  const std::string name = "quorvel-0.3.0-linux-x86_64-from-" + from.substr(0, 16) + ".zst";
  EXPECT_EQ(deltas[0].url, "https://u.example/q/" + name);
  const auto delta = scratch / "site" / name;
  EXPECT_EQ(deltas[0].size, fs::file_size(delta));
  EXPECT_LT(deltas[0].size, 1000u);
  EXPECT_NE(out.find(name + "\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(delta.string() + ".sig"));

  // The zstd tool reads it, and the update flow's rebuild gives the same file, which the delta's
  // signature vouches for with the release's version.
  ASSERT_EQ(run_program({"zstd", "-q", "-d", "-f", "--patch-from=" + (scratch / "old" / "quorvel").string(),
                         delta.string(), "-o", (scratch / "by-zstd").string()}),
            0);
  EXPECT_EQ(read_file(scratch / "by-zstd"), new_program);
  ASSERT_TRUE(rebuild_from_delta(scratch / "old" / "quorvel", delta, scratch / "rebuilt"));
  EXPECT_EQ(read_file(scratch / "rebuilt"), new_program);
  EXPECT_TRUE(
      verify_package(bytes_of(new_program), deltas[0].signature, key.public_key_text(), "0.3.0").accepted());
  EXPECT_FALSE(
      verify_package(bytes_of(old_program), deltas[0].signature, key.public_key_text(), "0.3.0").accepted());
}

TEST(ReleaseDelta, RefusesABaseForAPlatformNotGivenAndAMissingFile) {
  if (!have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  write_file(scratch / "quorvel", kElfStart + "new");
  const auto run = [&](const std::string& base) {
    std::string out;
    const int code =
        run_program({kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(),
                     "--base-url", "https://u.example/q", "--out", (scratch / "site").string(), "--program",
                     (scratch / "quorvel").string(), "--delta-from", base},
                    {}, &out);
    return std::make_pair(code, out);
  };
  const auto [code, out] = run("windows-x86_64=" + (scratch / "quorvel").string());
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("not given"), std::string::npos) << out;
  EXPECT_EQ(run((scratch / "missing").string()).first, 2);
  EXPECT_FALSE(fs::exists(scratch / "site" / "latest.json")) << "a refused run writes nothing";
}

}  // namespace
}  // namespace quorvel::update_flow
