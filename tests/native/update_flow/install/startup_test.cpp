// The start-up installation step on real files: staged packages signed by the minisign tool,
// archives made by zip and tar, installers handed to a recording stand-in.
#include "update_flow/install/startup.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/archives.hpp"
#include "support/signing.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/install/replace.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Records each start of a program instead of starting it.
class RecordingLauncher final : public platform::ProcessLauncher {
 public:
  // Reports success without running anything, so the step takes its handed-over path and a test
  // can compare the program and its arguments afterwards.
  platform::Status spawn_detached(const fs::path& program,
                                  const std::vector<std::string>& arguments) override {
    starts.push_back({program.string(), arguments});
    return platform::ok_status();
  }
  // Gives an error and records nothing, so an unexpected call cannot pass for a start in `starts`.
  platform::Status start_again(const fs::path&, const std::vector<std::string>&) override {
    return platform::Error{"not used"};
  }
  platform::Status shell_open(const fs::path&, const std::string&) override {
    return platform::Error{"not used"};
  }
  // Grows over all runs within one test, in the order of the starts: after two hand-overs, index 1
  // belongs to the second.
  std::vector<std::pair<std::string, std::vector<std::string>>> starts;
};

// Gives each test its own scratch folder, key pair and old program, then lets it stage a package
// and run the step against them. `scratch_` must stay the first member: the initializers of
// `staged_dir_` and `program_` read it, and it is destroyed after everything that lives in it.
class StartupStep : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp and the test body does not run, so no test meets the still
    // empty `key_`.
    for (const char* tool : {"minisign", "zip", "tar"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // Held by pointer because making a key needs the minisign tool: a plain member would be built
    // before the check above could skip the test.
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    fs::create_directories(scratch_ / "bin");
    fs::create_directories(scratch_ / "tmp");
    write_file(program_, "old program");
    // An unusual mode on purpose: a replacement created with default permissions would not come
    // out as 0751 by chance.
    fs::permissions(program_, static_cast<fs::perms>(0751));
    // Version 0.2.0 is the running one, so the default staged 0.3.0 counts as newer and gets past
    // the version comparison.
    input_ = {staged_dir_, program_, key_->public_key_text(), "0.2.0"};
  }

  // Stages the package with a record for `version`, signed with that version in the trusted comment.
  void stage_package(const std::string& package, const std::string& version = "0.3.0") {
    // Minisign signs the trusted comment along with the signature, so the version in it cannot be
    // changed without the key. The record's own copy of the version has no such cover, which is
    // why the two are compared.
    const auto signature = key_->sign(package, "timestamp:1\tversion:" + version);
    ASSERT_TRUE(stage(staged_dir_, StagedRecord{version, "notes", signature}, bytes_of(package)));
  }

  // Reads `input_` anew on each call, so a test may change a field, such as the running version,
  // between runs.
  StartupOutcome run() { return run_startup_installation(input_, scratch_ / "tmp", launcher_); }

  ScratchDir scratch_;
  std::unique_ptr<MinisignKey> key_;
  // Its parent folder matters too: that is where the health record is read from after an
  // installation.
  const fs::path staged_dir_ = scratch_ / "app.quorvel" / "pending-update";
  const fs::path program_ = scratch_ / "bin" / "quorvel";
  StartupInputs input_;
  RecordingLauncher launcher_;
};

TEST_F(StartupStep, NothingStagedLeavesEverythingAlone) {
  // SetUp never creates the staging folder, so this is also the case of a missing folder, which is
  // an ordinary start and no refusal.
  EXPECT_EQ(run().report, StartupReport::NothingStaged);
  EXPECT_EQ(read_file(program_), "old program");
}

// Damages a staged update in one way per case and expects the same end for each: refused, staging
// folder gone, program untouched. The cases can share one fixture because every run removes the
// folder and the next `prepare` stages it again.
TEST_F(StartupStep, RefusesAndRemovesWhatCannotBeTrusted) {
  const std::string elf = kElfStart + "new program";
  struct Case {
    const char* what;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"record is not JSON",
       [&] {
         stage_package(elf);
         write_file(staged_dir_ / "meta.json", "{\"version\":");
       }},
      {"record without notes",
       [&] {
         stage_package(elf);
         write_file(staged_dir_ / "meta.json", R"({"version":"0.3.0","signature":"x"})");
       }},
      {"package without record (staging stopped before the record)",
       [&] {
         stage_package(elf);
         fs::remove(staged_dir_ / "meta.json");
       }},
      {"0-byte package", [&] { stage_package(""); }},
      {"package of the limit plus one byte",
       [&] {
         stage_package(elf);
         // Growing the file leaves a hole, so the case costs no disk space of that size. One byte
         // over is the smallest size that must be refused.
         fs::resize_file(staged_dir_ / "package.bin", kPackageSizeLimit + 1);  // sparse
       }},
      {"signature of another key",
       [&] {
         MinisignKey other(scratch_ / "other");
         // The signature is well formed and covers the same bytes and version, so the key is the
         // only thing that does not match.
         ASSERT_TRUE(
             stage(staged_dir_, StagedRecord{"0.3.0", "", other.sign(elf, "version:0.3.0")}, bytes_of(elf)));
       }},
      {"package changed after signing",
       [&] {
         stage_package(elf);
         // One byte is added while the record and its signature stay as they were, so only
         // checking the signature over the package content can notice it.
         write_file(staged_dir_ / "package.bin", elf + "!");
       }},
      {"record version differs from the signed one",
       [&] {
         stage_package(elf, "0.3.0");
         auto meta = read_file(staged_dir_ / "meta.json");
         // Changes the record alone: it now claims 0.4.0 while the signed comment still says
         // 0.3.0. The 5 is the length of "0.3.0".
         meta.replace(meta.find("0.3.0"), 5, "0.4.0");
         write_file(staged_dir_ / "meta.json", meta);
       }},
  };
  for (const auto& c : cases) {
    c.prepare();
    const auto outcome = run();
    EXPECT_EQ(outcome.report, StartupReport::Refused) << c.what << ": " << outcome.detail;
    EXPECT_FALSE(fs::exists(staged_dir_)) << c.what;
    EXPECT_EQ(read_file(program_), "old program") << c.what;
  }
  // The launcher is shared by all cases, so this one check after the loop covers every refused
  // run.
  EXPECT_TRUE(launcher_.starts.empty());
}

TEST_F(StartupStep, DiscardsWhatIsNotNewer) {
  // The leading "v" does not count, so v0.2.0 equals the running 0.2.0, and an equal version is
  // not newer. The package is validly signed, hence NotNewer and not Refused.
  stage_package(kElfStart + "same", "v0.2.0");
  EXPECT_EQ(run().report, StartupReport::NotNewer);
  EXPECT_FALSE(fs::exists(staged_dir_));
  EXPECT_EQ(read_file(program_), "old program");
}

// The start-up step orders releases as the check does wherever both texts are semantic versions,
// so a release candidate reaches its release and a release never falls back to its candidate.
TEST_F(StartupStep, OrdersPreReleasesAsTheCheckDoes) {
  struct Case {
    const char* running;
    const char* staged;
    StartupReport report;
  };
  // Numbers compare as numbers: 1.10.0 is above 1.9.0 and rc.10 above rc.2, though as text both
  // would sort the other way. A pre-release is below its release, so 1.0.0-rc.1 moves on to 1.0.0,
  // but 0.3.0 does not go back to 0.3.0-rc.1.
  const Case cases[] = {
      {"1.0.0-rc.1", "1.0.0", StartupReport::RestartNeeded},
      {"0.3.0", "0.3.0-rc.1", StartupReport::NotNewer},
      {"1.9.0", "1.10.0", StartupReport::RestartNeeded},
      {"1.0.0-rc.1", "v1.0.0-rc.2", StartupReport::RestartNeeded},
      {"1.0.0-rc.2", "1.0.0-rc.10", StartupReport::RestartNeeded},
      {"1.0.0", "1.0.0-rc.9", StartupReport::NotNewer},
      {"1.2", "1.2.0-beta", StartupReport::NotNewer},  // not both semantic: number lists, equal
      {"1.2", "1.2.1", StartupReport::RestartNeeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.running) + " running, " + c.staged + " staged");
    // A round that ended in RestartNeeded has replaced the program, so each round starts from the
    // old one again.
    write_file(program_, "old program");
    input_.running_version = c.running;
    stage_package(kElfStart + "new", c.staged);
    EXPECT_EQ(run().report, c.report);
    // The staged update is used up whether it was installed or found not newer, so the next start
    // does not meet it again.
    EXPECT_FALSE(fs::exists(staged_dir_));
  }
}

// A record or package that is not a regular file (a link to a device, a pipe) or a record far
// larger than any record is unreadable: refused and removed, without reading it.
TEST_F(StartupStep, ReadsOnlyRegularFilesOfBoundedSize) {
  const std::string elf = kElfStart + "new";
  // Each entry damages a correctly staged update. The oversized record is 17 << 20 = 17,825,792
  // spaces.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"record links to /dev/zero",
       [&] {
         fs::remove(staged_dir_ / kRecordFileName);
         // /dev/zero has no end, so code that followed the link and read until the end of the file
         // would never return.
         fs::create_symlink("/dev/zero", staged_dir_ / kRecordFileName);
       }},
      {"record is a pipe",
       [&] {
         fs::remove(staged_dir_ / kRecordFileName);
         // Opening a pipe for reading normally waits for a writer, and none ever comes here: a
         // plain open would hang the program at start-up.
         ASSERT_EQ(::mkfifo((staged_dir_ / kRecordFileName).c_str(), 0600), 0);
       }},
      {"record of 17 MiB", [&] { write_file(staged_dir_ / kRecordFileName, std::string(17 << 20, ' ')); }},
      {"package links to /dev/zero",
       [&] {
         fs::remove(staged_dir_ / kPackageFileName);
         fs::create_symlink("/dev/zero", staged_dir_ / kPackageFileName);
       }},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    stage_package(elf);
    // Runs after staging, so everything but the damaged file is in order and the refusal comes
    // from that file.
    damage();
    EXPECT_EQ(run().report, StartupReport::Refused);
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_EQ(read_file(program_), "old program");
  }
}

TEST_F(StartupStep, ReplacesTheProgramKeepingItsAttributes) {
  const std::string elf = kElfStart + std::string(100000, 'n');
  stage_package(elf, "0.3.0");
  EXPECT_EQ(run().report, StartupReport::RestartNeeded);
  EXPECT_EQ(read_file(program_), elf);
  EXPECT_EQ(static_cast<int>(fs::status(program_).permissions()), 0751);
  // The old program stays beside it, as it was, until the new version proves healthy.
  EXPECT_EQ(read_file(backup_path_for(program_)), "old program");
  // `symlink_status` does not follow links, so a backup that was merely a link would show the
  // link's own mode and not 0751.
  EXPECT_EQ(static_cast<int>(fs::symlink_status(backup_path_for(program_)).permissions()), 0751);
  // The record names the new version and the state Installed, the starting point for the later
  // decision whether that version is healthy.
  EXPECT_EQ(read_health_record(staged_dir_.parent_path()),
            (HealthRecord{"0.3.0", HealthState::Installed, 0, {}}));
  EXPECT_FALSE(fs::exists(staged_dir_));

  // An AppImage inside a gzip tar replaces it the same way.
  const std::string image = kElfStart + "appimage";
  // The running version is still 0.2.0 in `input_`, so 0.4.0 is newer again. The text file stands
  // first in the archive, so taking simply the first entry would fail.
  stage_package(make_tar_gz(scratch_.path(), {{"notes.txt", "x"}, {"Quorvel-0.4.0.AppImage", image}}),
                "0.4.0");
  EXPECT_EQ(run().report, StartupReport::RestartNeeded);
  EXPECT_EQ(read_file(program_), image);
}

TEST_F(StartupStep, NothingInstallableFails) {
  // One package without any known start, one of a single byte, shorter than the two-byte "MZ" that
  // opens a Windows program, and a zip whose only entry ends in ".EXE", which the lower-case
  // suffix does not match.
  for (const std::string& package :
       {std::string("plain text package"), std::string("M"),
        make_zip(scratch_.path(), {{"Setup.EXE", kExeStart + "upper-case suffix"}})}) {
    stage_package(package);
    // The signatures are valid here, so the result is Failed and not Refused. The staging folder
    // goes all the same, so the next start does not try the same package again.
    EXPECT_EQ(run().report, StartupReport::Failed);
    EXPECT_FALSE(fs::exists(staged_dir_));
  }
  EXPECT_TRUE(launcher_.starts.empty());
  EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(StartupStep, HandsInstallersOverWithFixedNamesAndArguments) {
  const std::string setup = kExeStart + "setup program";
  // The readme comes first, so the installer has to be picked by its suffix and not by its place
  // in the archive.
  stage_package(make_zip(scratch_.path(), {{"docs/readme.txt", "read me"}, {"setup.exe", setup}}));
  auto outcome = run();
  ASSERT_TRUE(outcome.handed_over) << outcome.detail;
  const auto exe = scratch_ / "tmp" / "quorvel-update.exe";
  EXPECT_EQ(read_file(exe), setup);
  // A fatal check, because the lines below index into the list.
  ASSERT_EQ(launcher_.starts.size(), 1u);
  EXPECT_EQ(launcher_.starts[0].first, exe.string());
  EXPECT_EQ(launcher_.starts[0].second, (std::vector<std::string>{"/P", "/R", "/UPDATE"}));
  EXPECT_FALSE(fs::exists(staged_dir_));

  // An entry name that climbs out of its folder only selects the entry.
  const std::string msi = kMsiStart + "installer";
  // Both prefixes are six characters long, so aa/aa/x.msi becomes ../../x.msi without changing the
  // length of the name stored in the archive.
  stage_package(rename_in_archive(make_zip(scratch_.path(), {{"aa/aa/x.msi", msi}}), "aa/aa/", "../../"));
  outcome = run();
  ASSERT_TRUE(outcome.handed_over) << outcome.detail;
  const auto written = scratch_ / "tmp" / "quorvel-update.msi";
  EXPECT_EQ(read_file(written), msi);
  // The installer of the first run is still there. Comparing the whole listing shows that neither
  // run left another file in the folder.
  EXPECT_EQ(names_in(scratch_ / "tmp"),
            (std::vector<std::string>{"quorvel-update.exe", "quorvel-update.msi"}));
  // Seen from the tmp folder, ../../x.msi would land here, beside the scratch folder.
  EXPECT_FALSE(fs::exists(scratch_.path().parent_path() / "x.msi"));
  ASSERT_EQ(launcher_.starts.size(), 2u);
  // An .msi is no program itself: msiexec is started by its bare name and gets the written file as
  // an argument, whereas the .exe above is started by its full path.
  EXPECT_EQ(launcher_.starts[1].first, "msiexec");
  EXPECT_EQ(launcher_.starts[1].second, (std::vector<std::string>{"/i", written.string(), "/passive",
                                                                  "/promptrestart", "AUTOLAUNCHAPP=True"}));
}

// Whatever another user of a shared temporary folder planted at the fixed name — a link to a
// file of ours, a second (hard) name of it, a file of their own — is replaced by a new file and
// nothing is written through it.
TEST_F(StartupStep, FixedInstallerNameNeverWritesThroughWhatIsPlantedThere) {
  const auto target = scratch_ / "victim";
  const auto planted = scratch_ / "tmp" / "quorvel-update.msi";
  for (const std::string kind : {"symbolic link", "hard link", "foreign file"}) {
    SCOPED_TRACE(kind);
    // Clears what the round before left. Removing a link leaves its target alone, and a missing
    // file, as in the first round, is no error.
    fs::remove(planted);
    write_file(target, "must stay");
    if (kind == "symbolic link") fs::create_symlink(target, planted);
    if (kind == "hard link") fs::create_hard_link(target, planted);
    if (kind == "foreign file") {
      write_file(planted, "foreign");
      // Without write permission an ordinary user cannot open the file for writing, but can still
      // remove it, since that depends on the folder. Only replacing the name succeeds.
      fs::permissions(planted, static_cast<fs::perms>(0444));
    }
    stage_package(kMsiStart + "payload");
    ASSERT_TRUE(run().handed_over);
    EXPECT_EQ(read_file(target), "must stay");
    EXPECT_FALSE(fs::is_symlink(planted));
    // One name means the installer is a new file: had the planted hard link been kept, the count
    // would still be 2.
    EXPECT_EQ(fs::hard_link_count(planted), 1u);
    EXPECT_EQ(read_file(planted), kMsiStart + "payload");
  }
}

TEST_F(StartupStep, InstallerThatCannotStartFails) {
  // Refuses every start. The overrides may be private because the step calls them through the base
  // class, whose access rules apply.
  class FailingLauncher final : public platform::ProcessLauncher {
    platform::Status spawn_detached(const fs::path&, const std::vector<std::string>&) override {
      return platform::Error{"no such program"};
    }
    platform::Status start_again(const fs::path&, const std::vector<std::string>&) override {
      return platform::Error{""};
    }
    platform::Status shell_open(const fs::path&, const std::string&) override { return platform::Error{""}; }
  } failing;
  stage_package(kMsiStart + "payload");
  EXPECT_EQ(run_startup_installation(input_, scratch_ / "tmp", failing).report, StartupReport::Failed);
  EXPECT_TRUE(fs::exists(scratch_ / "tmp" / "quorvel-update.msi"));  // the written file stays
  // The staged update is gone although nothing was installed, so the next start finds nothing
  // staged and does not fail again on the same installer.
  EXPECT_FALSE(fs::exists(staged_dir_));
}

// The real launcher starts "msiexec" from PATH: a stand-in there records its argument list.
TEST_F(StartupStep, WindowsInstallerStartsAsMsiexecFromPath) {
  const auto record = scratch_ / "msiexec-arguments";
  // Writes to a .tmp name first and then renames it, so once the record exists it is complete and
  // the wait below needs to test only for existence. Each argument gets its own line, so one split
  // at a space would show.
  write_file(scratch_ / "bin" / "msiexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                               ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                               record.string() + "\"\n");
  fs::permissions(scratch_ / "bin" / "msiexec", static_cast<fs::perms>(0755));
  // Copied into a string, because the pointer from `getenv` may no longer be valid after `setenv`.
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", ((scratch_ / "bin").string() + ":" + old_path).c_str(), 1);
  stage_package(kMsiStart + "payload");
  const auto outcome =
      run_startup_installation(input_, scratch_ / "tmp", platform::system_process_launcher());
  // Restored before the first fatal check, since a failure there leaves the test at once and later
  // tests share this environment.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(outcome.handed_over) << outcome.detail;
  // The installer runs detached, so there is no child to wait for. 500 rounds of 10 ms give it
  // about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) ::usleep(10000);
  const auto installer = scratch_ / "tmp" / "quorvel-update.msi";
  EXPECT_EQ(read_file(record),
            "/i\n" + installer.string() + "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\n");
  EXPECT_FALSE(fs::exists(staged_dir_));
}

// A write that fails half-way (the file-size limit of the process) leaves the old program under
// its own name and no backup.
TEST_F(StartupStep, FailedReplacementKeepsTheOldProgram) {
  const std::string elf = kElfStart + std::string(64 * 1024, 'n');
  stage_package(elf);
  // The limit is set in a child because it holds for the whole process, and an ordinary process
  // cannot raise its hard limit again.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal would end the child. Ignored, it turns the write past the limit into
    // an ordinary error that the step can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The package is over 65,536 bytes, so a copy of it breaks off after the first 4,096.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The child passes its result on only through its exit status. It leaves with `_exit`, which
    // runs no destructors, so the scratch folder stays for the parent to inspect.
    const auto outcome = run();
    ::_exit(outcome.report == StartupReport::Failed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(program_), "old program");
  EXPECT_EQ(static_cast<int>(fs::status(program_).permissions()), 0751);
  EXPECT_FALSE(fs::exists(backup_path_for(program_)));
  // The half-written copy must not stay behind under the replacement name either.
  EXPECT_FALSE(fs::exists(replacement_path_for(program_)));
  EXPECT_FALSE(fs::exists(staged_dir_));
}

TEST(ProgramBackupName, BesideTheProgram) {
  EXPECT_EQ(backup_path_for("/opt/q/quorvel"), fs::path("/opt/q/quorvel.previous"));
  // A path ending in a slash has no file name to extend, so "app" takes its place.
  EXPECT_EQ(backup_path_for("/opt/q/"), fs::path("/opt/q/app.previous"));
  EXPECT_EQ(replacement_path_for("/opt/q/quorvel"), fs::path("/opt/q/quorvel.new"));
  EXPECT_EQ(replacement_path_for("/opt/q/"), fs::path("/opt/q/app.new"));
}

}  // namespace
}  // namespace quorvel::update_flow
