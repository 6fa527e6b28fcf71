/*
 * Exercises the on-disk store for a waiting update: a folder with the package bytes and a JSON
 * record of version, notes and signature. The text tests turn a StagedRecord into JSON and back,
 * then try which texts parse_record accepts. The store tests run stage on real scratch folders and
 * look at the files afterwards, through first staging, replacement, removal, the size limit and
 * failures. The order they pin down is package first, record second, so a failed package leaves no
 * record behind.
 */
#include "update_flow/download/staged_store.hpp"

#include <gtest/gtest.h>

#include "support/big_buffer.hpp"
#include "support/signing.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::ScratchDir;

TEST(StagedRecordText, WritesTheExactLayout) {
  // The literal is split before the final "e" because a hex escape takes every hex digit after it:
  // "\x9fe" would be read as one oversized escape.
  const StagedRecord record{"0.3.0",
                            "Fixes \"quotes\"\nand \\ paths, Gr\xc3\xbc\xc3\x9f"
                            "e \xe2\x80\xa6\x01",
                            "c2ln"};
  EXPECT_EQ(serialize_record(record),
            "{\n"
            "  \"version\": \"0.3.0\",\n"
            "  \"notes\": \"Fixes \\\"quotes\\\"\\nand \\\\ paths, Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x80\xa6\\u0001\",\n"
            "  \"signature\": \"c2ln\"\n"
            "}");
  const auto back = parse_record(serialize_record(record));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->notes, record.notes);
}

TEST(StagedRecordText, ReadsStrictly) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Duplicates are refused among the top-level members only: the "a" repeated inside "extra"
  // passes, "x" repeated beside "version" does not. Member order and surrounding blanks do not
  // matter.
  const Case cases[] = {
      {R"({"version":"1","notes":"","signature":"s"})", true},
      {R"( {"signature":"s","notes":"n","version":"1"} )", true},
      {R"({"version":"1","notes":"","signature":"s","extra":{"a":1,"a":[2]},"more":null})", true},
      {R"({"version":"1","signature":"s"})", false},                         // notes missing
      {R"({"version":"1","notes":"","signature":"s","notes":""})", false},   // given twice
      {R"({"version":"1","notes":"","signature":"s","x":1,"x":2})", false},  // any member twice
      {R"({"version":1,"notes":"","signature":"s"})", false},                // not a text
      {R"({"version":"1","notes":null,"signature":"s"})", false},
      {R"({"version":"1","notes":["n"],"signature":"s"})", false},
      {R"({"version":"1","notes":"","signature":{"s":"s"}})", false},
      {R"([{"version":"1","notes":"","signature":"s"}])", false},
      {R"({"version":"1","notes":"","signature":"s"} {})", false},  // more after the object
      {R"({"version":"1","notes":"","signature":"s")", false},
      {"{\"version\":\"1\",\"notes\":\"\xff\",\"signature\":\"s\"}", false},  // not UTF-8
      {"", false},
      {"\"text\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_record(c.text).has_value(), c.valid) << c.text;
}

TEST(StagedStore, StagesPackageThenRecordAndLeavesNoPartialFile) {
  ScratchDir scratch;
  const auto dir = staged_dir_in(scratch / "app.quorvel");
  EXPECT_EQ(dir, scratch / "app.quorvel" / "pending-update");
  const StagedRecord record{"0.3.0", "line one\n\"two\" \xc3\xa9", "c2lnbmF0dXJl"};
  // Split after "\x7f" because the "E" of "ELF" is itself a hex digit and would be drawn into the
  // escape.
  const std::string package =
      "\x7f"
      "ELF new program";
  ASSERT_TRUE(stage(dir, record, bytes_of(package)));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"meta.json", "package.bin"}));
  EXPECT_EQ(read_file(dir / "package.bin"), package);
  EXPECT_EQ(read_file(dir / "meta.json"), serialize_record(record));

  // Staging again replaces both files, also over a partial file left by an interrupted run.
  test::write_file(dir / "package.bin.partial", "stale");
  const std::string newer = "newer package";
  ASSERT_TRUE(stage(dir, StagedRecord{"0.4.0", "", "c2ln"}, bytes_of(newer)));
  // An exact list, so it also fails if the stale package.bin.partial survives.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"meta.json", "package.bin"}));
  EXPECT_EQ(read_file(dir / "package.bin"), newer);
  EXPECT_EQ(parse_record(read_file(dir / "meta.json"))->version, "0.4.0");

  ASSERT_TRUE(remove_store(dir));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(remove_store(dir));  // absent is fine
}

TEST(StagedStore, EmptyPackageIsStaged) {
  ScratchDir scratch;
  ASSERT_TRUE(stage(scratch / "pending-update", StagedRecord{"1", "", "s"}, {}));
  // file_size throws when the file is missing, so a size of 0 also proves that it was written.
  EXPECT_EQ(fs::file_size(scratch / "pending-update" / "package.bin"), 0u);
}

// The exact boundary (512 MiB staged) is shown end to end by the download tests.
TEST(StagedStore, PackageOverTheLimitIsRefusedBeforeAnythingIsWritten) {
  ScratchDir scratch;
  const auto dir = scratch / "pending-update";
  // One byte past the limit, the smallest size that must be refused.
  test::ZeroBuffer buffer(kPackageSizeLimit + 1);
  const auto too_large = stage(dir, StagedRecord{"1", "", "s"}, buffer.bytes());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "update package is too large");
  EXPECT_FALSE(fs::exists(dir));
}

TEST(StagedStore, FailureLeavesNoRecord) {
  ScratchDir scratch;
  test::write_file(scratch / "app.quorvel", "a file where the folder belongs");
  // The store folder would have to lie beneath a regular file, so it cannot be created.
  EXPECT_FALSE(stage(staged_dir_in(scratch / "app.quorvel"), StagedRecord{"1", "", "s"}, bytes_of("p")));

  // The package cannot take its final name (a folder is in the way): no record is written.
  const auto dir = scratch / "pending-update";
  // The inner folder keeps package.bin from being empty, so neither a rename over it nor a plain
  // remove can clear the way.
  fs::create_directories(dir / "package.bin" / "occupied");
  EXPECT_FALSE(stage(dir, StagedRecord{"1", "", "s"}, bytes_of("p")));
  EXPECT_FALSE(fs::exists(dir / "meta.json"));
}

}  // namespace
}  // namespace quorvel::update_flow
