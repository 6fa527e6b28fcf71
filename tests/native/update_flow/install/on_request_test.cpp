// Installation on request with the fake application: real packages signed by minisign, real
// archives, the installer start recorded.
#include "update_flow/install/on_request.hpp"
#include "shell/update_host.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.hpp"
#include "support/archives.hpp"
#include "support/recording_shell.hpp"
#include "support/signing.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/unpack.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// Builds a fake application in a scratch folder and runs install_on_request on it, then compares
// the outcome with what changed on disk, in the pending state and in the recorded shell. SetUp
// makes a fresh signing key and puts its public half into settings_, so a package signed in
// downloaded() passes until a test swaps that key. downloaded() must come before install(),
// because it fills both the staged folder and pending_, which the install then uses up. The last
// test needs no application and checks the path rules for archive entries directly.
class InstallOnRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, so key_ may stay null here.
    for (const char* tool : {"minisign", "zip"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    key_ = std::make_unique<MinisignKey>(keys_.path() / "key");
    fs::create_directories(app_.root() / "tmp");
    fs::create_directories(app_.root() / "bin");
    write_file(app_.root() / "bin" / "quorvel", "old program");
    // settings_ points at shell_ and its callback captures the fixture, so both must outlive it;
    // shell_ is declared earlier and therefore destroyed later.
    settings_ = {key_->public_key_text(), &shell_,
                 [this](const std::string& program, const std::vector<std::string>& arguments) {
                   handed_over_.push_back(program + " " + (arguments.empty() ? "" : arguments[0]));
                 }};
  }

  // Puts a downloaded package into the state as a download leaves it, and stages it on disk.
  void downloaded(const std::string& package, const std::string& signer_comment = "version:0.3.0") {
    UpdateDescriptor descriptor;
    descriptor.version = "0.3.0";
    descriptor.signature = key_->sign(package, signer_comment);
    pending_.record_offer("0.3.0", "", descriptor);
    // The record carries the same signature as the descriptor. A failed assertion returns from
    // this helper alone: the package is then not recorded, but the calling test goes on.
    ASSERT_TRUE(stage(staged_dir(), StagedRecord{"0.3.0", "", descriptor.signature}, bytes_of(package)));
    pending_.record_package(Package{staged_package_file(staged_dir()), package.size()}, "0.3.0", "");
  }
  fs::path staged_dir() { return staged_dir_in(app_.app_data_dir().value()); }
  // The host as the program names it, from the application as it is now.
  InstallOutcome install() { return install_on_request(pending_, shell::update_host_of(app_), settings_); }

  // Kept apart from the application's root, so key files and archive sources do not show up when a
  // test lists that root.
  ScratchDir keys_;
  std::unique_ptr<MinisignKey> key_;
  platform::FakeApplication app_;
  PendingUpdate pending_;
  RecordingShell shell_;
  InstallRequestSettings settings_;
  std::vector<std::string> handed_over_;
};

TEST_F(InstallOnRequest, NothingPendingFailsAndStillClosesTheUpdatesWindow) {
  platform::WindowDescription updates;
  updates.label = "updates";
  updates.page = "updates.html";
  ASSERT_TRUE(app_.create_window(updates));
  EXPECT_EQ(install().kind, InstallOutcome::Kind::NothingToInstall);
  // The window is closed by a posted task, so it is gone only once the queue has run.
  app_.run_posted();
  EXPECT_EQ(app_.window("updates"), nullptr);
}

TEST_F(InstallOnRequest, ProgramPayloadReplacesTheProgramAndRestarts) {
  const std::string elf = kElfStart + "new program";
  downloaded(elf);
  EXPECT_EQ(install().kind, InstallOutcome::Kind::Installed);
  EXPECT_EQ(read_file(app_.root() / "bin" / "quorvel"), elf);
  EXPECT_EQ(read_file(app_.root() / "bin" / "quorvel.previous"), "old program");
  EXPECT_EQ(app_.restart_requests(), 1);
  EXPECT_FALSE(fs::exists(staged_dir()));
  EXPECT_FALSE(pending_.snapshot().descriptor);
}

TEST_F(InstallOnRequest, BadSignatureIsRejectedAfterTheStoreIsGone) {
  downloaded(kElfStart + "new program");
  MinisignKey other(keys_.path() / "other");
  // The package keeps its valid signature by key_, but the settings now expect another key.
  settings_.public_key = other.public_key_text();
  EXPECT_EQ(install().failure.kind, FailureClass::Signature);
  EXPECT_FALSE(fs::exists(staged_dir()));
  EXPECT_EQ(read_file(app_.root() / "bin" / "quorvel"), "old program");
  EXPECT_EQ(app_.restart_requests(), 0);
}

TEST_F(InstallOnRequest, InstallersAreHandedToTheShellWithTheirCommandLines) {
  app_.set_arguments({"--matter", "a b"});
  downloaded(kMsiStart + "msi");
  ASSERT_EQ(install().kind, InstallOutcome::Kind::HandedOver);
  ASSERT_EQ(shell_.opened.size(), 1u);
  const auto temp = app_.root() / "tmp";
  const auto files = files_under(temp);
  ASSERT_EQ(files.size(), 1u);
  // Searching backwards from position 0 can match only there, so this is a prefix test; the rest
  // of the name is left open.
  EXPECT_EQ(files[0].rfind("Quorvel-0.3.0-installer", 0), 0u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".msi");
  // Quotes inside the quoted property are doubled: --matter "a b" becomes --matter ""a b"", and
  // the closing quote makes three in a row.
  EXPECT_EQ(shell_.opened[0],
            "msiexec.exe | /i \"" + (temp / files[0]).string() +
                "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--matter \"\"a b\"\"\"");
  EXPECT_EQ(handed_over_.size(), 1u);

  // A zip: unpacked into a new folder; only files directly in it count.
  downloaded(
      make_zip(keys_.path(), {{"sub/inner.exe", kExeStart}, {"readme.txt", "x"}, {"setup.exe", kExeStart}}));
  ASSERT_EQ(install().kind, InstallOutcome::Kind::HandedOver);
  ASSERT_EQ(shell_.opened.size(), 2u);
  const auto after = files_under(temp);
  const auto folder = std::find_if(after.begin(), after.end(), [](const std::string& n) {
    return n.rfind("Quorvel-0.3.0-updater-", 0) == 0;
  });
  ASSERT_NE(folder, after.end());
  // sub/inner.exe also starts like a program and was listed first, yet setup.exe is started. It
  // gets fixed switches, without the arguments set above.
  EXPECT_EQ(shell_.opened[1], (temp / *folder / "setup.exe").string() + " | /P /UPDATE");

  // The shell cannot start it: a failure of the input/output kind.
  shell_.fail = true;
  downloaded(kExeStart + "setup");
  EXPECT_EQ(install().failure.kind, FailureClass::Network);
}

TEST_F(InstallOnRequest, ZipThatClimbsOutWritesNothing) {
  // Both names are nine characters long, so the rename leaves the sizes and offsets inside the
  // archive valid.
  const auto evil =
      rename_in_archive(make_zip(keys_.path(), {{"setup.exe", kExeStart}, {"aa/aa/aa/evil.exe", "evil"}}),
                        "aa/aa/aa/", "../../../");
  downloaded(evil);
  const auto outcome = install();
  // setup.exe on its own would be installable; one climbing entry is enough to refuse the whole
  // archive.
  EXPECT_EQ(outcome.kind, InstallOutcome::Kind::Failed);
  EXPECT_TRUE(shell_.opened.empty());
  const auto temp = app_.root() / "tmp";
  for (const auto& name : files_under(app_.root())) EXPECT_EQ(name.find("evil"), std::string::npos) << name;
  // Nothing was written before the archive was refused, and the unpack folder is gone again.
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(ContainedPath, RefusesEveryWayOut) {
  EXPECT_EQ(contained_path("a/b.exe"), fs::path("a/b.exe"));
  EXPECT_EQ(contained_path("./a//b\\c.exe"), fs::path("a/b/c.exe"));
  // Even a/.., which stays inside, is refused, as are a drive prefix without a slash and names
  // that leave no file.
  for (const char* name :
       {"../x.exe", "a/../../x.exe", "a\\..\\x", "/etc/x", "\\x", "C:x.exe", "C:\\x", "", ".", "a/.."}) {
    EXPECT_EQ(contained_path(name), std::nullopt) << name;
  }
  // Only the slashes change, so /../ becomes _.._ and can no longer act as a path step.
  EXPECT_EQ(version_for_file_name("0.3.0-rc.1+b/../x"), "0.3.0-rc.1+b_.._x");
}

}  // namespace
}  // namespace quorvel::update_flow
