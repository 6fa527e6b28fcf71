// The update tool stopped by SIGKILL at each step of staging and of the program replacement, and
// handed disk errors while staging. strace delivers the kill (or the error) to the real process
// at the named system call on the named file, so every step is hit exactly, not by timing.
// Afterwards the next start installs nothing incomplete and starts normally, and the program file
// is a complete, runnable program — the old one or the new one — at every moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardening/child_run.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// A version newer than any build of the program under test.
constexpr const char* kVersion = "900.0.0";

class InterruptedUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"minisign", "strace"}) {
      if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // A container may forbid tracing (no CAP_SYS_PTRACE, or a strict Yama policy).
    if (run_program({"strace", "-qq", "-o", "/dev/null", "true"}) != 0) {
      GTEST_SKIP() << "strace cannot trace processes on this machine";
    }
    certificates_ = TestCertificates::shared();
    if (certificates_ == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
    ::setenv("SSL_CERT_FILE", certificates_->ca_cert.c_str(), 1);
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    fs::create_directories(scratch_ / "tmp");
    fs::create_directories(program_.parent_path());
    // Two real programs: the old one exits with 0, the new one with 1.
    old_program_ = read_file("/bin/true");
    new_program_ = read_file("/bin/false");
    ASSERT_FALSE(old_program_.empty());
    ASSERT_NE(old_program_, new_program_);
    write_file(program_, old_program_);
    fs::permissions(program_, static_cast<fs::perms>(0755));
  }

  std::string signature_of(const std::string& package) {
    return key_->sign(package, std::string("version:") + kVersion);
  }

  // Publishes the new program as a release on a loopback server the tool is pointed at.
  void publish(HttpsServer& server) {
    const nlohmann::json manifest = {
        {"version", kVersion},
        {"platforms",
         {{"linux-x86_64", {{"url", server.url("/p.bin")}, {"signature", signature_of(new_program_)}}}}}};
    server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    server.script("/p.bin", ScriptedResponse::ok(new_program_, "application/octet-stream"));
    write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
               R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  }

  std::vector<std::string> tool(const std::vector<std::string>& steps) {
    return tool_command(scratch_.path(), key_->public_key_text(), steps);
  }

  // The program file as a user would find it: present, complete and runnable. Answers which one.
  std::string program_state() {
    if (!fs::is_regular_file(program_)) return "missing";
    const auto bytes = read_file(program_);
    const int code = run_program({program_.string()});
    if (bytes == old_program_ && code == 0) return "old";
    if (bytes == new_program_ && code == 1) return "new";
    return "damaged (" + std::to_string(bytes.size()) + " bytes, exit " + std::to_string(code) + ")";
  }

  ScratchDir scratch_;
  const TestCertificates* certificates_ = nullptr;
  std::unique_ptr<MinisignKey> key_;
  const fs::path staged_dir_ = scratch_ / "data" / "app.quorvel" / "pending-update";
  const fs::path download_ = scratch_ / "data" / "app.quorvel" / "pending-update.download" / "package.part";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
  std::string old_program_, new_program_;
};

TEST_F(InterruptedUpdate, KilledWhileStagingNeverInstallsAnIncompletePackage) {
  HttpsServer server(*certificates_);
  ASSERT_TRUE(server.running()) << server.error();
  publish(server);
  const auto partial = (staged_dir_ / "package.bin.partial").string();
  const auto record_partial = (staged_dir_ / "meta.json.partial").string();
  const auto download = download_.string();
  const std::string renames = "rename,renameat,renameat2";
  struct Case {
    const char* name;
    std::vector<std::string> trace;
    std::vector<std::string> left;  // what the kill leaves in the staged directory
    const char* next_start;         // what the next start prints first
    const char* program_after;
  };
  const std::vector<Case> cases = {
      {"while the downloaded package is flushed",
       {"-P", download, "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO:signal=KILL"},
       {},
       "startup: nothing-staged",
       "old"},
      {"as the package moves into the store",
       {"-P", download, "-e", "trace=" + renames, "-e", "inject=" + renames + ":error=EIO:signal=KILL"},
       {},
       "startup: refused",
       "old"},
      {"before the package gets its name",
       {"-P", partial, "-e", "trace=" + renames, "-e", "inject=" + renames + ":error=EIO:signal=KILL"},
       {"package.bin.partial"},
       "startup: refused",
       "old"},
      {"before the record is written",
       {"-P", record_partial, "-e", "trace=openat", "-e", "inject=openat:error=EIO:signal=KILL"},
       {"package.bin"},
       "startup: refused",
       "old"},
      {"before the record gets its name",
       {"-P", record_partial, "-e", "trace=" + renames, "-e", "inject=" + renames + ":error=EIO:signal=KILL"},
       {"meta.json.partial", "package.bin"},
       "startup: refused",
       "old"},
      {"after staging completed",
       {"-e", "trace=exit_group", "-e", "inject=exit_group:signal=KILL"},
       {"meta.json", "package.bin"},
       "restart",
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staged_dir_);
    const auto killed = run_child(traced(c.trace, tool({"check", "download"})));
    EXPECT_FALSE(killed.exited) << killed.output;
    EXPECT_EQ(killed.signal, SIGKILL) << killed.output;
    EXPECT_EQ(names_in(staged_dir_), c.left);
    EXPECT_EQ(program_state(), "old");

    // The next start: the start-up step, then the program goes on (here: a check).
    const auto next = run_child(tool({"startup=" + program_.string(), "check"}));
    ASSERT_TRUE(next.exited);
    EXPECT_EQ(next.code, 0);
    EXPECT_EQ(next.output.substr(0, next.output.find('\n')), c.next_start) << next.output;
    if (std::string(c.next_start) != "restart") {
      EXPECT_NE(next.output.find(R"({"status":"available","version":"900.0.0")"), std::string::npos)
          << next.output;
    }
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_EQ(program_state(), c.program_after);
    write_file(program_, old_program_);
  }
}

TEST_F(InterruptedUpdate, DiskFullOrReadOnlyWhileStagingFailsAndLeavesNothing) {
  HttpsServer server(*certificates_);
  ASSERT_TRUE(server.running()) << server.error();
  publish(server);
  const auto dir = staged_dir_.string();
  // The package is written (and flushed) as it arrives, beside the store; staging moves it in.
  const auto download = download_.string();
  const auto record_partial = (staged_dir_ / "meta.json.partial").string();
  const std::string writes = "write,pwrite64,writev";
  struct Case {
    const char* name;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      {"disk full writing the package", {"-P", download, "-e", "inject=" + writes + ":error=ENOSPC"}},
      {"disk full writing the record", {"-P", record_partial, "-e", "inject=" + writes + ":error=ENOSPC"}},
      {"disk full flushing the package", {"-P", download, "-e", "inject=fsync,fdatasync:error=ENOSPC"}},
      {"read-only folder", {"-P", dir, "-e", "inject=mkdir,mkdirat:error=EROFS"}},
      {"read-only files", {"-P", download, "-e", "inject=openat:error=EROFS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staged_dir_);
    const auto end = run_child(traced(c.trace, tool({"check", "download", "startup=" + program_.string()})));
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_EQ(end.code, 0);
    EXPECT_NE(end.output.find("{\"status\":\"failed\"}\n"), std::string::npos) << end.output;
    EXPECT_NE(end.output.find("startup: nothing-staged"), std::string::npos) << end.output;
    EXPECT_FALSE(fs::exists(staged_dir_)) << ::testing::PrintToString(names_in(staged_dir_));
    EXPECT_EQ(program_state(), "old");
  }
}

TEST_F(InterruptedUpdate, KilledDuringTheProgramReplacementLeavesARunnableProgram) {
  const auto replacement = program_.string() + ".new";
  const auto backup = program_.string() + ".previous";
  const std::string renames = "rename,renameat,renameat2";
  struct Case {
    const char* name;
    std::vector<std::string> trace;
    const char* program_after_kill;  // "" where the point may never be reached: old or new then
  };
  const std::vector<Case> cases = {
      // Whatever the steps are: never is the program's own name opened and found empty or short.
      {"whenever the program's name is opened",
       {"-P", program_.string(), "-e", "trace=openat", "-e", "inject=openat:error=EIO:signal=KILL"},
       ""},
      {"while the new program is written",
       {"-P", replacement, "-e", "trace=write,pwrite64", "-e", "inject=write,pwrite64:error=EIO:signal=KILL"},
       "old"},
      {"while the new program is flushed",
       {"-P", replacement, "-e", "trace=fsync,fdatasync", "-e",
        "inject=fsync,fdatasync:error=EIO:signal=KILL"},
       "old"},
      {"before the backup name is made",
       {"-P", backup, "-e", "trace=link,linkat", "-e", "inject=link,linkat:error=EIO:signal=KILL"},
       "old"},
      {"before the new program takes the name",
       {"-P", replacement, "-e", "trace=" + renames, "-e", "inject=" + renames + ":error=EIO:signal=KILL"},
       "old"},
      {"before the swap is flushed",
       {"-P", program_.parent_path().string(), "-e", "trace=fsync", "-e",
        "inject=fsync:error=EIO:signal=KILL"},
       "new"},
      {"when the staged directory is to be removed",
       {"-P", staged_dir_.string(), "-e", "trace=openat", "-e", "inject=openat:error=EIO:signal=KILL"},
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(program_, old_program_);
    ASSERT_TRUE(
        stage(staged_dir_, StagedRecord{kVersion, "", signature_of(new_program_)}, bytes_of(new_program_)));
    const auto killed = run_child(traced(c.trace, tool({"startup=" + program_.string()})));
    if (*c.program_after_kill != '\0') {
      EXPECT_EQ(killed.signal, SIGKILL) << killed.output;
      EXPECT_EQ(program_state(), c.program_after_kill);
    } else {
      EXPECT_THAT(program_state(), ::testing::AnyOf("old", "new"));
    }

    // The next start rolls forward (the staged package is still there) or finds the new program
    // in place; either way the new program ends up installed, and the old one is kept beside it
    // (complete, under its fixed name) until the new one proves healthy.
    const auto next = run_child(tool({"startup=" + program_.string(), "startup=" + program_.string()}));
    ASSERT_TRUE(next.exited) << next.output;
    EXPECT_EQ(program_state(), "new") << next.output;
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_EQ(names_in(program_.parent_path()), (std::vector<std::string>{"quorvel", "quorvel.previous"}));
    EXPECT_EQ(read_file(backup), old_program_);
  }
}

// The backup name cannot be made: on a file system without hard links the program is still
// replaced (the rename alone swaps it); any other failure leaves the old program and nothing else.
TEST_F(InterruptedUpdate, BackupNameThatCannotBeMade) {
  struct Case {
    const char* error;
    const char* report;
    const char* program_after;
  };
  for (const auto& c : {Case{"EPERM", "restart", "new"}, Case{"EIO", "startup: failed", "old"}}) {
    SCOPED_TRACE(c.error);
    write_file(program_, old_program_);
    ASSERT_TRUE(
        stage(staged_dir_, StagedRecord{kVersion, "", signature_of(new_program_)}, bytes_of(new_program_)));
    const auto end = run_child(traced(
        {"-P", program_.string() + ".previous", "-e", std::string("inject=link,linkat:error=") + c.error},
        tool({"startup=" + program_.string()})));
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_EQ(end.output, std::string(c.report) + "\n");
    EXPECT_EQ(program_state(), c.program_after);
    EXPECT_FALSE(fs::exists(staged_dir_));
    EXPECT_EQ(names_in(program_.parent_path()), std::vector<std::string>{"quorvel"});
  }
}

}  // namespace
}  // namespace quorvel::update_flow
