// quorvel-release --delta-from: the delta rebuilds the new program file (with zstd's own decoder
// and with the update flow's), its signature verifies over that file for the release's version,
// and the manifest lists it under the platform it was made for.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include <nlohmann/json.hpp>

#include "formats/delta_filter.hpp"
#include "support/archives.hpp"
#include "support/noise.hpp"
#include "support/signing.hpp"
#include "tools/release/delta.hpp"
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

std::span<const std::uint8_t> span_of(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A real x86-64 program (the release tool, stripped as a release ships it): the tool finds its code and
// unwind tables, names them in the delta's header, and the update flow's rebuild undoes the filter to the
// exact new file.
TEST(ReleaseDelta, FiltersAnX86ProgramAndTheRebuildUndoesIt) {
  if (!have_program("minisign") || !have_program("strip")) GTEST_SKIP() << "minisign and strip are needed";
  ScratchDir scratch;
  MinisignKey key(scratch / "key");
  ASSERT_EQ(run_program({"strip", "-o", (scratch / "stripped").string(), kRelease}), 0);
  const std::string old_program = read_file(scratch / "stripped");
  const auto regions = release::filter_regions(span_of(old_program));
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_EQ(regions[0].kind, formats::FilterKind::calls);
  EXPECT_EQ(regions[1].kind, formats::FilterKind::unwind_index);
  EXPECT_EQ(regions[2].kind, formats::FilterKind::unwind_frames);

  // The filter over a whole real program, undone in pieces that cut its regions anywhere.
  std::string filtered = old_program;
  formats::filter_to_absolute(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(filtered.data()), filtered.size()), regions);
  EXPECT_GT(std::inner_product(filtered.begin(), filtered.end(), old_program.begin(), std::size_t{0},
                               std::plus<>(), std::not_equal_to<>()),
            1000u);
  std::string undone;
  formats::DeltaUnfilter unfilter(regions, [&](std::span<const std::uint8_t> bytes) {
    undone.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  for (std::size_t at = 0; at < filtered.size(); at += 4093)
    ASSERT_TRUE(unfilter.write(span_of(filtered.substr(at, 4093))));
  ASSERT_TRUE(unfilter.finish());
  EXPECT_TRUE(undone == old_program);

  std::string new_program = old_program;
  new_program[regions[0].offset + regions[0].length / 2] ^= 0x01;
  write_file(scratch / "old" / "quorvel", old_program);
  write_file(scratch / "build" / "quorvel", new_program);
  std::string out;
  ASSERT_EQ(run_program({kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(),
                         "--base-url", "https://u.example/q", "--out", (scratch / "site").string(),
                         "--program", (scratch / "build" / "quorvel").string(), "--delta-from",
                         (scratch / "old" / "quorvel").string()},
                        {}, &out),
            0)
      << out;
  const auto from = to_hex(*hash_file(scratch / "old" / "quorvel"));
  const auto delta = scratch / "site" / ("quorvel-0.3.0-linux-x86_64-from-" + from.substr(0, 16) + ".zst");
  const std::string bytes = read_file(delta);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x5e\x2a\x4d\x18", 4)) << "the header comes first";
  const auto header = formats::read_delta_header(span_of(bytes.substr(8, bytes[4] & 0xFF)));
  ASSERT_TRUE(header.header) << header.refusal;
  EXPECT_EQ(header.header->old_regions, regions);
  EXPECT_EQ(header.header->new_regions, regions);
  EXPECT_LT(bytes.size(), 2000u);

  ASSERT_TRUE(rebuild_from_delta(scratch / "old" / "quorvel", delta, scratch / "rebuilt"));
  EXPECT_TRUE(read_file(scratch / "rebuilt") == new_program);
}

// A PE program's code section; files that only look like programs have no regions (their deltas
// are plain frames, as the test above the last shows with the zstd tool).
TEST(ReleaseDelta, FilterRegionsOfOtherFiles) {
  std::string pe(0x400, '\0');
  pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = static_cast<char>(0x80);
  pe.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
  pe[0x86] = 1;     // one section
  pe[0x94] = 0x10;  // optional header of 16 bytes: sections at 0x80 + 24 + 16
  const std::size_t section = 0x80 + 24 + 0x10;
  pe.replace(section, 5, ".text");
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) pe[at + i] = static_cast<char>(value >> (8 * i));
  };
  put(section + 8, 0x180);    // size in memory
  put(section + 12, 0x1000);  // address
  put(section + 16, 0x200);   // size in the file
  put(section + 20, 0x200);   // offset
  EXPECT_EQ(release::filter_regions(span_of(pe)),
            (std::vector<formats::FilterRegion>{{formats::FilterKind::calls, 0x200, 0x180, 0x1000}}));
  put(section + 20, 0x300);  // past the end of the file
  EXPECT_TRUE(release::filter_regions(span_of(pe)).empty());

  EXPECT_TRUE(release::filter_regions(span_of(kElfStart + noise(10'000, 5))).empty());
  EXPECT_TRUE(release::filter_regions(span_of("MZ")).empty());
  EXPECT_TRUE(release::filter_regions(span_of(noise(10'000, 6))).empty());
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
