// The rebuild from a delta and the program file's hash, against frames made by the zstd tool.
#include "update_flow/delta/rebuild.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/noise.hpp"
#include "support/signing.hpp"
#include "update_flow/delta/delta_download.hpp"
#include "update_flow/delta/frames.hpp"
#include "update_flow/delta/program_hash.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

class Rebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("zstd")) GTEST_SKIP() << "zstd is not installed";
    write_file(old_, old_bytes_);
    write_file(new_, new_bytes_);
  }
  // `zstd --patch-from=<old>` of `input` with more options; the frame's path.
  fs::path patch(const fs::path& input, std::vector<std::string> options = {}) {
    const auto out = scratch_ / ("frame" + std::to_string(++frames_) + ".zst");
    std::vector<std::string> command = {"zstd", "-q", "-f", "--patch-from=" + old_.string()};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {input.string(), "-o", out.string()});
    EXPECT_EQ(run_program(command), 0);
    return out;
  }

  ScratchDir scratch_;
  const fs::path old_ = scratch_ / "old";
  const fs::path new_ = scratch_ / "new";
  const fs::path out_ = scratch_ / "out";
  const std::string old_bytes_ = noise(300'000, 1);
  const std::string new_bytes_ =
      old_bytes_.substr(0, 100'000) + "one changed line" + old_bytes_.substr(100'016);
  int frames_ = 0;
};

TEST_F(Rebuild, RebuildsTheNewFileAndHashesItOnTheWay) {
  const auto frame = patch(new_);
  EXPECT_LT(fs::file_size(frame), 1000u) << "the old file is the reference";
  const auto rebuilt = rebuild_from_delta(old_, frame, out_);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(read_file(out_), new_bytes_);
  EXPECT_EQ(rebuilt.value().size, new_bytes_.size());
  EXPECT_EQ(rebuilt.value().digest, package_digest(bytes_of(new_bytes_)));
}

// Each frame is refused with a reason; none reaches its end as a rebuilt file.
TEST_F(Rebuild, RefusalTable) {
  const auto good = read_file(patch(new_));
  // Would rebuild the new file exactly, but asks for a window one step past the limit.
  const auto huge_window = scratch_ / "huge-window";
  write_file(huge_window, raw_frame(new_bytes_, formats::kDeltaWindowLogMax + 1));

  write_file(scratch_ / "zeros", std::string(3'000'000, '\0'));
  const auto big_output = patch(scratch_ / "zeros");
  auto corrupted = good;
  corrupted[corrupted.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    fs::path frame;
    RebuildLimits limits;
    const char* reason;
  };
  const auto file_with = [&](const char* name, const std::string& bytes) {
    write_file(scratch_ / name, bytes);
    return scratch_ / name;
  };
  const auto with_header = [&](auto change) {
    formats::DeltaHeader header{formats::kDeltaFilterX86,
                                {{formats::FilterKind::calls, 0, old_bytes_.size(), 0}},
                                {{formats::FilterKind::calls, 0, new_bytes_.size(), 0}}};
    change(header);
    return formats::write_delta_header(header) + good;
  };
  std::string too_long = with_header([](auto&) {});
  too_long[4] = static_cast<char>(0xFF);
  const Case cases[] = {
      {"window past the limit", huge_window, {}, "Frame requires too much memory"},
      {"output past the limit",
       big_output,
       {2'000'000, formats::kDeltaWindowLogMax},
       "passes the package limit"},
      {"corrupted", file_with("corrupted", corrupted), {}, ""},
      {"cut short", file_with("cut", good.substr(0, good.size() - 5)), {}, "cut short"},
      {"a second frame", file_with("two", good + good), {}, "data after the frame"},
      {"trailing byte", file_with("trailing", good + "x"), {}, "data after the frame"},
      {"not a frame", file_with("text", "not a zstd frame at all"), {}, "Unknown frame descriptor"},
      {"empty", file_with("empty", ""), {}, "cut short"},
      {"an unknown filter",
       file_with("filter", with_header([](auto& h) { h.filter = 2; })),
       {},
       "unknown filter"},
      {"regions outside the program file",
       file_with("outside", with_header([&](auto& h) { h.old_regions[0].length = old_bytes_.size() + 1; })),
       {},
       "outside the program file"},
      {"regions past the package limit",
       file_with("past", with_header([&](auto& h) { h.new_regions[0].length = kPackageSizeLimit + 1; })),
       {},
       "past the package limit"},
      {"a header longer than any", file_with("long-header", too_long), {}, "header is too long"},
      {"a header cut short",
       file_with("cut-header", with_header([](auto&) {}).substr(0, 30)),
       {},
       "cut short"},
  };
  for (const auto& c : cases) {
    const auto rebuilt = rebuild_from_delta(old_, c.frame, out_, c.limits);
    ASSERT_FALSE(rebuilt) << c.name;
    EXPECT_NE(rebuilt.error().message.find(c.reason), std::string::npos)
        << c.name << ": " << rebuilt.error().message;
    if (fs::exists(out_)) {
      EXPECT_LE(fs::file_size(out_), c.limits.output) << c.name;
    }
  }
  // The same frame is fine for a decoder allowed that much: the limit is what refused it.
  ASSERT_TRUE(
      rebuild_from_delta(old_, huge_window, out_, {kPackageSizeLimit, formats::kDeltaWindowLogMax + 1}));
  EXPECT_EQ(read_file(out_), new_bytes_);
}

// Code that moved by a few bytes: filtered, the calls after it match the old file again. The
// header names the regions; the rebuild filters the old file, decodes and undoes the filter.
TEST_F(Rebuild, RebuildsAFilteredDeltaOfMovedCode) {
  const auto noise_bytes = noise(400'000, 11);
  const auto old_code = code_with_calls(noise_bytes);
  const auto new_code = code_with_calls(noise_bytes, 160'000, 7);
  write_file(old_, old_code);
  write_file(new_, new_code);
  const formats::DeltaHeader header{formats::kDeltaFilterX86,
                                    {{formats::FilterKind::calls, 0, old_code.size(), 0}},
                                    {{formats::FilterKind::calls, 0, new_code.size(), 0}}};
  write_file(scratch_ / "old-filtered", filtered(old_code, header.old_regions));
  write_file(scratch_ / "new-filtered", filtered(new_code, header.new_regions));
  ASSERT_EQ(run_program({"zstd", "-q", "-f", "-19", "--patch-from=" + (scratch_ / "old-filtered").string(),
                         (scratch_ / "new-filtered").string(), "-o", (scratch_ / "filtered.zst").string()}),
            0);
  const auto delta = scratch_ / "delta";
  write_file(delta, formats::write_delta_header(header) + read_file(scratch_ / "filtered.zst"));
  const auto plain = patch(new_, {"-19"});
  EXPECT_LT(fs::file_size(delta) * 5, fs::file_size(plain))
      << "filtered " << fs::file_size(delta) << " bytes, plain " << fs::file_size(plain);

  const auto rebuilt = rebuild_from_delta(old_, delta, out_);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message;
  EXPECT_EQ(read_file(out_), new_code);
  EXPECT_EQ(rebuilt.value().digest, package_digest(bytes_of(new_code)));
  EXPECT_EQ(read_file(old_), old_code) << "the old file is filtered in a private copy only";
  // Without its header the frame rebuilds the filtered bytes, not the program.
  write_file(delta, read_file(scratch_ / "filtered.zst"));
  if (rebuild_from_delta(old_, delta, out_)) {
    EXPECT_NE(read_file(out_), new_code);
  }
}

TEST_F(Rebuild, AnotherBaseRebuildsOtherBytes) {
  const auto frame = patch(new_);
  write_file(old_, noise(300'000, 2));
  const auto rebuilt = rebuild_from_delta(old_, frame, out_);
  // zstd's content checksum catches it here; without one the bytes differ and the signature over
  // the rebuilt file refuses them.
  if (rebuilt) {
    EXPECT_NE(read_file(out_), new_bytes_);
  } else {
    SUCCEED() << rebuilt.error().message;
  }
}

TEST(ProgramHash, IsRecordedAndTakenAgainWhenTheFileChanges) {
  ScratchDir scratch;
  const auto program = scratch / "program";
  const auto data = scratch / "data";
  fs::create_directories(data);
  write_file(program, "first");
  const auto first = program_file_hash(program, data);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, hash_file(program));
  const auto record = nlohmann::json::parse(read_file(data / kProgramHashFileName));
  EXPECT_EQ(record["blake2b256"], to_hex(*first));
  EXPECT_EQ(record["size"], 5);

  // The record answers while size and time match: a planted hash is believed for this file...
  auto planted = record;
  planted["blake2b256"] = std::string(64, '0');
  write_file(data / kProgramHashFileName, planted.dump());
  EXPECT_EQ(to_hex(*program_file_hash(program, data)), std::string(64, '0'));
  // ...and a change of the file's time or size makes it read the file again.
  write_file(program, "second!");
  const auto second = program_file_hash(program, data);
  ASSERT_TRUE(second);
  EXPECT_EQ(second, hash_file(program));
  EXPECT_NE(second, first);
  // A damaged record is taken afresh, a missing program has none.
  write_file(data / kProgramHashFileName, "{");
  EXPECT_EQ(program_file_hash(program, data), second);
  EXPECT_FALSE(program_file_hash(scratch / "missing", data));
  // No data folder: hashed every time, nothing written.
  EXPECT_EQ(program_file_hash(program, std::nullopt), second);
}

}  // namespace
}  // namespace quorvel::update_flow

namespace quorvel::update_flow {
namespace {

TEST(DeltasApply, OnlyWhereTheProgramFileIsReplacedInPlace) {
  struct Case {
    const char* name;
    PlatformTarget target;
    const char* package_url;
    bool applies;
  };
  const Case cases[] = {
      {"plain Linux program", {"linux", "x86_64", "unknown"}, "https://e.test/q.bin", true},
      {"AppImage", {"linux", "x86_64", "appimage"}, "https://e.test/q.AppImage.tar.gz", true},
      {"Debian package", {"linux", "x86_64", "deb"}, "https://e.test/q.bin", false},
      {"RPM package", {"linux", "x86_64", "rpm"}, "https://e.test/q.bin", false},
      {"Windows program file", {"windows", "x86_64", "msi"}, "https://e.test/q.exe", true},
      {"Windows copy offered an MSI", {"windows", "x86_64", "msi"}, "https://e.test/q.msi?x=1", false},
      {"Windows setup program copy", {"windows", "x86_64", "nsis"}, "https://e.test/q.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deltas_apply_to(c.target, c.package_url), c.applies) << c.name;
}

}  // namespace
}  // namespace quorvel::update_flow
