// quorvel-update-tool running the real start-up step and installation on request in its own
// process: "restart" where the program would restart, "handed-over …" where an installer takes
// over, exit code 0 either way.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "update_flow/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";

// Gives each test its own key pair, data folder, temporary folder and old program file, so that a
// run of the tool touches only the scratch folder.
class UpdateToolInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, which matters because the key is
    // not created in that case.
    if (!have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    fs::create_directories(scratch_ / "bin");
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(program_.parent_path());
    write_file(program_, "old program");
  }

  // Leaves a signed package where the tool looks for one at start-up, as if an earlier run had
  // downloaded it. The version in the record and the one in the signed text are the same.
  void stage_package(const std::string& package) {
    ASSERT_TRUE(stage(staged_dir_, StagedRecord{"0.3.0", "", key_->sign(package, "version:0.3.0")},
                      bytes_of(package)));
  }

  // Runs the tool with the scratch data folder, temporary folder and PATH first entry.
  int tool(std::vector<std::string> steps, std::string& out) {
    std::vector<std::string> command = {"env",
                                        "XDG_DATA_HOME=" + (scratch_ / "data").string(),
                                        "TMPDIR=" + (scratch_ / "tmp").string(),
                                        "PATH=" + (scratch_ / "bin").string() + ":" + std::getenv("PATH"),
                                        kTool,
                                        "pubkey=" + key_->public_key_text()};
    // The steps follow the key in the caller's order, which is the order the tool runs them in.
    command.insert(command.end(), steps.begin(), steps.end());
    return run_program(command, {}, &out);
  }

  // Must be declared before the two paths below, because members are initialised in declaration
  // order and both are built from it.
  ScratchDir scratch_;
  std::unique_ptr<MinisignKey> key_;
  const fs::path staged_dir_ = scratch_ / "data" / "app.quorvel" / "pending-update";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
};

TEST_F(UpdateToolInstall, StartupReplacementPrintsRestart) {
  // The leading bytes of the package decide how it is installed: this start leads to replacing the
  // program file, the one in the next test to msiexec.
  const std::string elf = kElfStart + "new";
  stage_package(elf);
  std::string out;
  EXPECT_EQ(tool({"startup=" + program_.string(), "check"}, out), 0);
  // The check step after the start-up step prints nothing, because the run ends where the program
  // would restart.
  EXPECT_EQ(out, "restart\n");
  EXPECT_EQ(read_file(program_), elf);
  EXPECT_FALSE(fs::exists(staged_dir_));

  // Nothing staged any more: the step reports and the following steps run.
  EXPECT_EQ(tool({"startup=" + program_.string()}, out), 0);
  EXPECT_EQ(out, "startup: nothing-staged\n");
}

TEST_F(UpdateToolInstall, StartupHandsTheWindowsInstallerToMsiexec) {
  const auto record = scratch_ / "msiexec-arguments";
  write_file(scratch_ / "bin" / "msiexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() +
                                               ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                                               record.string() + "\"\n");
  fs::permissions(scratch_ / "bin" / "msiexec", static_cast<fs::perms>(0755));
  stage_package(kMsiStart + "installer");
  std::string out;
  EXPECT_EQ(tool({"startup=" + program_.string(), "check"}, out), 0);
  const auto installer = scratch_ / "tmp" / "quorvel-update.msi";
  EXPECT_EQ(out,
            "handed-over msiexec /i " + installer.string() + " /passive /promptrestart AUTOLAUNCHAPP=True\n");
  // The tool does not wait for the installer, so the record may appear after it has exited; this
  // polls for up to 5 seconds, 500 times 10 ms.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) ::usleep(10000);
  EXPECT_EQ(read_file(record),
            "/i\n" + installer.string() + "\n/passive\n/promptrestart\nAUTOLAUNCHAPP=True\n");
  EXPECT_FALSE(fs::exists(staged_dir_));
  // The installer is run from a copy in the temporary folder, which has to remain after the staged
  // folder is removed.
  EXPECT_EQ(read_file(installer), kMsiStart + "installer");
}

TEST_F(UpdateToolInstall, CheckDownloadInstallReplacesTheProgram) {
  const auto* certificates = TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string elf = kElfStart + "downloaded";
  // The signature is made with the fixture's key, whose public half the tool receives on its
  // command line, and over the same bytes that are served as the package.
  const nlohmann::json manifest = {
      {"version", "0.3.0"},
      {"platforms",
       {{"linux-x86_64", {{"url", server.url("/p.bin")}, {"signature", key_->sign(elf, "version:0.3.0")}}}}}};
  server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
  server.script("/p.bin", ScriptedResponse::ok(elf, "application/octet-stream"));
  // The settings file in the data folder points the tool at the local server for its manifest.
  write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  std::string out;
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  // SSL_CERT_FILE, set just above, has to reach the tool through the environment so that it
  // accepts the certificate of the test server.
  EXPECT_EQ(tool({"program=" + program_.string(), "check", "download", "install", "check"}, out), 0);
  // The first line comes from check. The download prints its phase change before its own result,
  // and install reports before the restart, which ends the run so that the last check prints
  // nothing.
  EXPECT_EQ(out,
            "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "update-phase {\"phase\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "{\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
            "{\"status\":\"installed\"}\n"
            "restart\n");
  EXPECT_EQ(read_file(program_), elf);
  EXPECT_FALSE(fs::exists(staged_dir_));
}

}  // namespace
}  // namespace quorvel::update_flow
