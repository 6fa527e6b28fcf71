// The win32 file primitives on a real Windows file system: the program swap with ReplaceFileW
// (a new program that runs, no backup left; a program held open without sharing stays the old,
// runnable one), creation at a fixed name that never writes through a link planted there, and
// the uniquely named files and folders of installation on request, and a download's part file
// started over through the handle that writes it.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <windows.h>

#include "platform/child_process.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "update_flow/bytes.hpp"
#include "update_flow/install/replace.hpp"
#include "win32_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;
using test::read_whole;
using test::write_whole;
using update_flow::bytes_of;

int run_program(const fs::path& program) {
  const auto exit_code = run_and_wait(program, {});
  return exit_code ? exit_code.value() : -1;
}

class ProgramSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_.parent_path());
    fs::copy_file(test::helper_program("sample-old"), program_);
    new_build_ = read_whole(test::helper_program("sample-new"));
    ASSERT_EQ(run_program(program_), 1);
  }
  [[nodiscard]] std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(program_.parent_path())) {
      if (entry.path() != program_) found.push_back(entry.path().filename());
    }
    return found;
  }

  test::ScratchFolder scratch_;
  const fs::path program_ = scratch_ / L"Program Files" / L"quorvel.exe";
  std::string new_build_;
};

TEST_F(ProgramSwap, NewProgramRunsAndThePreviousOneIsKeptBesideIt) {
  ASSERT_TRUE(update_flow::replace_program(program_, bytes_of(new_build_)));
  EXPECT_EQ(run_program(program_), 2);
  EXPECT_EQ(read_whole(program_), new_build_);
  // Kept until the new version proves healthy; it still runs as the old build.
  EXPECT_EQ(leftovers(), std::vector<fs::path>{L"quorvel.exe.previous"});
  EXPECT_EQ(run_program(program_.parent_path() / L"quorvel.exe.previous"), 1);
}

TEST_F(ProgramSwap, ThePreviousProgramGoesBackAndAWatchedStartSeesHowItEnds) {
  ASSERT_TRUE(update_flow::replace_program(program_, bytes_of(new_build_)));
  auto started = platform::start_child(program_, {});
  ASSERT_TRUE(started);
  const auto ended = started.value()->wait_for(std::chrono::seconds(60));
  EXPECT_EQ(ended.kind, platform::ChildState::Kind::Exited);
  EXPECT_EQ(ended.code, 2);

  const auto previous = update_flow::backup_path_for(program_);
  ASSERT_TRUE(restore_backup(program_, previous));
  EXPECT_EQ(run_program(program_), 1);
  EXPECT_TRUE(leftovers().empty());
  // Nothing (or a folder) at the previous name: refused, the program stays.
  EXPECT_FALSE(restore_backup(program_, previous));
  fs::create_directories(previous);
  EXPECT_FALSE(restore_backup(program_, previous));
  EXPECT_EQ(run_program(program_), 1);
  EXPECT_FALSE(platform::start_child(program_.parent_path() / L"missing.exe", {}));
}

TEST_F(ProgramSwap, ProgramHeldWithoutSharingStaysTheOldOne) {
  HANDLE held =
      CreateFileW(program_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto replaced = update_flow::replace_program(program_, bytes_of(new_build_));
  CloseHandle(held);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(run_program(program_), 1);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ProgramSwap, BackupNameHoldsTheOldProgramUntilTheCallerRemovesIt) {
  const fs::path replacement = program_.parent_path() / L"quorvel.exe.new";
  const fs::path backup = program_.parent_path() / L"quorvel.exe.previous";
  write_whole(replacement, new_build_);
  write_whole(backup, "stale backup of an earlier run");
  ASSERT_TRUE(replace_keeping_backup(program_, replacement, backup));
  EXPECT_EQ(run_program(program_), 2);
  EXPECT_EQ(run_program(backup), 1);
  EXPECT_FALSE(fs::exists(replacement));
}

TEST(FixedNames, CreationReplacesAFileAndNeverWritesThroughALink) {
  test::ScratchFolder scratch;
  const fs::path name = scratch / L"quorvel-update.msi";
  const fs::path elsewhere = scratch / L"someone-else's.txt";

  write_whole(name, "an installer of an earlier run");
  ASSERT_TRUE(create_file_afresh(name, bytes_of("new installer")));
  EXPECT_EQ(read_whole(name), "new installer");

  // A hard link planted at the name: the other file keeps its content.
  fs::remove(name);
  write_whole(elsewhere, "not to be touched");
  ASSERT_TRUE(CreateHardLinkW(name.c_str(), elsewhere.c_str(), nullptr));
  ASSERT_TRUE(create_file_afresh(name, bytes_of("new installer")));
  EXPECT_EQ(read_whole(name), "new installer");
  EXPECT_EQ(read_whole(elsewhere), "not to be touched");

  // A symbolic link, where the system lets this user make one.
  fs::remove(name);
  if (CreateSymbolicLinkW(name.c_str(), elsewhere.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    ASSERT_TRUE(create_file_afresh(name, bytes_of("new installer")));
    EXPECT_EQ(read_whole(name), "new installer");
    EXPECT_EQ(read_whole(elsewhere), "not to be touched");
  }
}

TEST(FixedNames, WrittenFileHoldsExactlyTheBytes) {
  test::ScratchFolder scratch;
  const fs::path name = scratch / L"meta.json";
  write_whole(name, std::string(100000, 'x'));
  const std::string bytes = std::string("\0\r\n\x1a end", 8);
  ASSERT_TRUE(write_file_synced(name, bytes_of(bytes)));
  EXPECT_EQ(read_whole(name), bytes);
  ASSERT_TRUE(rename_file(name, scratch / L"meta.json.renamed"));
  EXPECT_EQ(read_whole(scratch / L"meta.json.renamed"), bytes);
  EXPECT_TRUE(sync_directory(scratch.path()));
}

// A second open of a file held for writing is a sharing violation, so a download that must start
// its part file over does it through the open handle; readers are let in meanwhile (a resumed
// download hashes the bytes already there while it holds the file).
TEST(PartFile, StartsOverThroughTheHandleThatWritesIt) {
  test::ScratchFolder folder;
  const auto part = folder / L"package.part";
  write_whole(part, "bytes of an interrupted download");
  auto opened = open_output_file(part, 8);
  ASSERT_TRUE(opened) << opened.error().message;
  auto file = std::move(opened.value());
  EXPECT_EQ(read_whole(part), "bytes of");
  EXPECT_FALSE(open_output_file(part, 0));

  ASSERT_TRUE(file->write(bytes_of(" and more")));
  ASSERT_TRUE(file->restart());
  ASSERT_TRUE(file->write(bytes_of("whole")));
  ASSERT_TRUE(file->sync());
  EXPECT_EQ(read_whole(part), "whole");
  file.reset();
  EXPECT_EQ(read_whole(part), "whole");
}

TEST(UniqueNames, FilesAndFoldersKeepPrefixAndSuffixAndNeverClash) {
  test::ScratchFolder scratch;
  const auto first = create_unique_file(scratch.path(), "Quorvel-0.3.0-installer", ".msi", bytes_of("one"));
  const auto second = create_unique_file(scratch.path(), "Quorvel-0.3.0-installer", ".msi", bytes_of("two"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.value(), second.value());
  for (const auto& path : {first.value(), second.value()}) {
    EXPECT_EQ(path.parent_path(), scratch.path());
    EXPECT_EQ(path.filename().string().rfind("Quorvel-0.3.0-installer", 0), 0u) << path;
    EXPECT_EQ(path.extension(), ".msi");
  }
  EXPECT_EQ(read_whole(first.value()), "one");
  EXPECT_EQ(read_whole(second.value()), "two");

  const auto folder = create_unique_directory(scratch.path(), "Quorvel-0.3.0-updater-");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(folder.value()));
  EXPECT_EQ(folder.value().filename().string().rfind("Quorvel-0.3.0-updater-", 0), 0u);
  write_whole(folder.value() / "inner.txt", "x");
  EXPECT_TRUE(remove_tree(folder.value()));
  EXPECT_FALSE(fs::exists(folder.value()));
  EXPECT_TRUE(remove_tree(folder.value()));  // absent is fine
}

TEST(Attributes, ReadOnlyAndHiddenCarryOver) {
  test::ScratchFolder scratch;
  const fs::path from = scratch / L"from.exe";
  const fs::path to = scratch / L"to.exe";
  write_whole(from, "a");
  write_whole(to, "b");
  ASSERT_TRUE(SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  const auto attributes = read_attributes(from);
  ASSERT_TRUE(attributes);
  ASSERT_TRUE(set_attributes(to, attributes.value()));
  const DWORD now = GetFileAttributesW(to.c_str());
  EXPECT_TRUE(now & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(now & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(read_attributes(scratch / L"missing.exe"));
}

}  // namespace
}  // namespace quorvel::platform
