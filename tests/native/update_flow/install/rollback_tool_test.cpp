// A new version that cannot start is undone, end to end: quorvel-update-tool installs real builds
// (the trial programs: a healthy 0.2.0, and 0.3.0 builds that are healthy, exit with 1, die of
// SIGSEGV, need a missing library or hang before their page) on request and at start-up, restarts
// into them and waits. The user ends with 0.2.0 running from the same file, and the automatic
// check does not fetch the undone version again. A kill at each step of a rollback (delivered by
// strace at the named system call) leaves a complete program that gets back to 0.2.0.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "hardening/child_run.hpp"
#include "platform/child_process.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/install/replace.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;
using namespace std::chrono_literals;

fs::path trial(const std::string& name) {
  return fs::path(QUORVEL_TRIAL_DIR) / name;
}

class Rollback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    certificates_ = TestCertificates::shared();
    if (certificates_ == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
    // The trial programs started here (not through the tool) find the same data folder.
    if (const char* before = std::getenv("XDG_DATA_HOME")) data_home_before_ = before;
    ::setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    ::setenv("SSL_CERT_FILE", certificates_->ca_cert.c_str(), 1);
    fs::create_directories(scratch_ / "tmp");
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    old_program_ = read_file(trial("good-0.2.0"));
    ASSERT_FALSE(old_program_.empty());
    reset();
  }
  void TearDown() override {
    end_hanging_builds();
    if (data_home_before_) {
      ::setenv("XDG_DATA_HOME", data_home_before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Ends the trial programs still running from the scratch folder; a number the system has given
  // to another process since is left alone.
  void end_hanging_builds() const {
    for (const int pid : started_pids("0.3.0")) {
      std::error_code error;
      const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
      if (!error && exe.rfind(scratch_.path().string(), 0) == 0) ::kill(pid, SIGKILL);
    }
  }

  // 0.2.0 in place, nothing recorded.
  void reset() {
    end_hanging_builds();
    fs::remove_all(data_);
    fs::remove(backup_path_for(program_));
    write_file(program_, old_program_);
    fs::permissions(program_, static_cast<fs::perms>(0755));
  }

  void publish(HttpsServer& server, const std::string& package) {
    const nlohmann::json manifest = {
        {"version", "0.3.0"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/p.bin")}, {"signature", key_->sign(package, "version:0.3.0")}}}}}};
    server.script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    server.script("/p.bin", ScriptedResponse::ok(package, "application/octet-stream"));
    write_file(data_ / "update-settings.json", R"({"endpoints":[")" + server.url("/latest.json") + R"("]})");
  }
  void stage_package(const std::string& package) {
    ASSERT_TRUE(stage(staged_dir_in(data_), StagedRecord{"0.3.0", "", key_->sign(package, "version:0.3.0")},
                      bytes_of(package)));
  }

  ChildEnd tool(const std::vector<std::string>& steps, const std::vector<std::string>& strace_options = {}) {
    auto command = tool_command(scratch_.path(), key_->public_key_text(), steps);
    if (!strace_options.empty()) command = traced(strace_options, command);
    return run_child(command);
  }

  // The processes the trial programs noted as started with `version`, in order.
  std::vector<int> started_pids(const std::string& version) const {
    std::vector<int> pids;
    std::istringstream log(fs::exists(data_ / "trial-starts.log") ? read_file(data_ / "trial-starts.log")
                                                                  : "");
    std::string seen;
    int pid = 0;
    while (log >> seen >> pid) {
      if (seen == version) pids.push_back(pid);
    }
    return pids;
  }
  // Waits (bounded) until `version` has been started `count` times.
  bool started(const std::string& version, std::size_t count = 1) const {
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
      if (started_pids(version).size() >= count) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The user ends with 0.2.0: the same file as before in place, nothing beside it, started again.
  void expect_back_on_the_previous_version(std::size_t starts_of_previous = 1) {
    EXPECT_EQ(read_file(program_), old_program_);
    EXPECT_FALSE(fs::exists(backup_path_for(program_)));
    EXPECT_EQ(names_in(program_.parent_path()), std::vector<std::string>{"quorvel"});
    EXPECT_TRUE(started("0.2.0", starts_of_previous));
    EXPECT_TRUE(was_rolled_back(data_, "0.3.0"));
    EXPECT_EQ(read_health_record(data_).state, HealthState::RolledBack);
  }

  ScratchDir scratch_;
  const TestCertificates* certificates_ = nullptr;
  std::unique_ptr<MinisignKey> key_;
  const fs::path data_ = scratch_ / "data" / "app.quorvel";
  const fs::path program_ = scratch_ / "prog" / "quorvel";
  std::string old_program_;
  std::optional<std::string> data_home_before_;
};

struct BrokenBuild {
  const char* name;
  const char* file;
};
const BrokenBuild kBrokenBuilds[] = {
    {"exits with 1 at once", "exit-0.3.0"},
    {"dies of SIGSEGV before the window", "segv-0.3.0"},
    {"needs a shared library that does not exist", "library-0.3.0"},
};

TEST_F(Rollback, BrokenBuildsAreUndoneOnRequestAndAtStartUp) {
  HttpsServer server(*certificates_);
  ASSERT_TRUE(server.running()) << server.error();
  for (const auto& build : kBrokenBuilds) {
    const std::string broken = read_file(trial(build.file));
    ASSERT_FALSE(broken.empty()) << build.file;
    for (const bool on_request : {true, false}) {
      SCOPED_TRACE(std::string(build.name) + (on_request ? ", on request" : ", at start-up"));
      reset();
      server.clear_requests();
      publish(server, broken);
      const auto end =
          on_request
              ? tool({"program=" + program_.string(), "restart-wait=20000", "check", "download", "install"})
              : (stage_package(broken), tool({"restart-wait=20000", "startup=" + program_.string()}));
      ASSERT_TRUE(end.exited) << end.output;
      EXPECT_EQ(end.code, 0);
      // The dynamic loader's complaint about the missing library comes in between.
      EXPECT_NE(("\n" + end.output).find("\nrestart\n"), std::string::npos) << end.output;
      EXPECT_NE(end.output.find("\nrestart-watch: rolled-back\n"), std::string::npos) << end.output;
      expect_back_on_the_previous_version();

      // The automatic check answers as if nothing newer existed, and nothing is fetched.
      const auto before = server.requests_for("/p.bin").size();
      const auto check = tool({"check", "download"});
      EXPECT_NE(check.output.find(R"({"status":"upToDate"})"), std::string::npos) << check.output;
      EXPECT_EQ(server.requests_for("/p.bin").size(), before);
      EXPECT_FALSE(fs::exists(staged_dir_in(data_)));
    }
  }
}

TEST_F(Rollback, AHealthyVersionKeepsItsPlaceAndThePreviousProgramGoes) {
  HttpsServer server(*certificates_);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string healthy = read_file(trial("good-0.3.0"));
  for (const bool on_request : {true, false}) {
    SCOPED_TRACE(on_request ? "on request" : "at start-up");
    reset();
    publish(server, healthy);
    const auto end =
        on_request
            ? tool({"program=" + program_.string(), "restart-wait=20000", "check", "download", "install"})
            : (stage_package(healthy), tool({"restart-wait=20000", "startup=" + program_.string()}));
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_NE(end.output.find("restart\nrestart-watch: healthy\n"), std::string::npos) << end.output;
    EXPECT_EQ(read_file(program_), healthy);
    EXPECT_EQ(read_health_record(data_), (HealthRecord{"0.3.0", HealthState::Healthy, 0, {}}));
    EXPECT_EQ(names_in(program_.parent_path()), std::vector<std::string>{"quorvel"});
    EXPECT_EQ(started_pids("0.2.0").size(), 0u);
  }
}

// A build that hangs before its page is left alone by the restart (a slow machine is not a broken
// build); its fourth start goes back to 0.2.0.
TEST_F(Rollback, AHangingBuildIsUndoneByTheAttemptsRule) {
  HttpsServer server(*certificates_);
  ASSERT_TRUE(server.running()) << server.error();
  const std::string hanging = read_file(trial("hang-0.3.0"));
  for (const bool on_request : {true, false}) {
    SCOPED_TRACE(on_request ? "on request" : "at start-up");
    reset();
    publish(server, hanging);
    const auto end =
        on_request
            ? tool({"program=" + program_.string(), "restart-wait=1500", "check", "download", "install"})
            : (stage_package(hanging), tool({"restart-wait=1500", "startup=" + program_.string()}));
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_NE(end.output.find("restart\nrestart-watch: still-starting\n"), std::string::npos) << end.output;
    ASSERT_TRUE(started("0.3.0", 1));
    EXPECT_EQ(read_health_record(data_).attempts, 1);

    // The user gives up on it (ends it) and starts the program again, twice more.
    for (std::size_t start = 2; start <= kStartAttemptsBeforeRollback; ++start) {
      end_hanging_builds();
      auto child = platform::start_child(program_, {});
      ASSERT_TRUE(child);
      ASSERT_TRUE(started("0.3.0", start));
      EXPECT_EQ(read_health_record(data_).attempts, static_cast<int>(start));
      EXPECT_EQ(read_file(program_), hanging);
    }
    end_hanging_builds();

    // The fourth start goes back and starts 0.2.0 in its place.
    auto fourth = platform::start_child(program_, {});
    ASSERT_TRUE(fourth);
    const auto state = fourth.value()->wait_for(10s);
    EXPECT_EQ(state.kind, platform::ChildState::Kind::Exited);
    EXPECT_EQ(state.code, 0);
    EXPECT_EQ(started_pids("0.3.0").size(), static_cast<std::size_t>(kStartAttemptsBeforeRollback));
    expect_back_on_the_previous_version();
  }
}

// A kill at each step of a rollback, by the waiting process (a build that exits at once) and by
// the start-up rule (a hanging build at its fourth start): the program file is always one of the
// two complete programs, and where the new version can still run, its next start gets back to
// 0.2.0.
TEST_F(Rollback, AKillAtEveryStepOfARollbackLeavesARunnableProgram) {
  if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
  if (run_program({"strace", "-qq", "-o", "/dev/null", "true"}) != 0) {
    GTEST_SKIP() << "strace cannot trace processes on this machine";
  }
  const auto previous = backup_path_for(program_).string();
  const std::string renames = "rename,renameat,renameat2";
  const std::string looks = "lstat,newfstatat,statx";
  // Both the waiting process and the start-up rule look at the previous program once before the
  // rollback, once as it begins (the record is written next) and once as it moves the file back.
  struct Step {
    const char* name;
    std::vector<std::string> trace;
    bool recorded;  // the record says rolled back when the kill comes
  };
  const std::vector<Step> steps = {
      {"before the record says rolled back",
       {"-P", previous, "-e", "trace=" + looks, "-e", "inject=" + looks + ":error=EIO:signal=KILL:when=2"},
       false},
      {"before the previous program moves back",
       {"-P", previous, "-e", "trace=" + renames, "-e", "inject=" + renames + ":error=EIO:signal=KILL"},
       true},
      {"before the move back is flushed",
       {"-P", program_.parent_path().string(), "-e", "trace=fsync", "-e",
        "inject=fsync:error=EIO:signal=KILL"},
       true},
  };
  const std::string broken = read_file(trial("exit-0.3.0"));
  const std::string hanging = read_file(trial("hang-0.3.0"));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    {
      SCOPED_TRACE("the waiting process");
      reset();
      stage_package(broken);
      // The swap flushed the folder once already.
      auto trace = step.trace;
      if (trace.back().find("fsync") != std::string::npos) trace.back() += ":when=2";
      const auto killed = tool({"restart-wait=20000", "startup=" + program_.string()}, trace);
      EXPECT_EQ(killed.signal, SIGKILL) << killed.output;
      EXPECT_EQ(was_rolled_back(data_, "0.3.0"), step.recorded);
      const auto now = read_file(program_);
      EXPECT_TRUE(now == old_program_ || now == broken);
      EXPECT_EQ(run_program({program_.string()}), now == old_program_ ? 0 : 1);
    }
    {
      SCOPED_TRACE("the start-up rule");
      reset();
      write_file(program_, hanging);
      write_file(backup_path_for(program_), old_program_);
      fs::permissions(backup_path_for(program_), static_cast<fs::perms>(0755));
      ASSERT_TRUE(
          write_health_record(data_, {"0.3.0", HealthState::Trying, kStartAttemptsBeforeRollback, {}}));
      const auto killed = run_child(traced(step.trace, {program_.string()}));
      EXPECT_EQ(killed.signal, SIGKILL) << killed.output;
      EXPECT_EQ(was_rolled_back(data_, "0.3.0"), step.recorded);
      const auto now = read_file(program_);
      EXPECT_TRUE(now == old_program_ || now == hanging);
      // The next start finishes what the kill interrupted (or runs 0.2.0 already).
      auto next = platform::start_child(program_, {});
      ASSERT_TRUE(next);
      EXPECT_EQ(next.value()->wait_for(10s).kind, platform::ChildState::Kind::Exited);
      EXPECT_EQ(read_file(program_), old_program_);
      EXPECT_TRUE(started("0.2.0"));
      EXPECT_EQ(started_pids("0.3.0").size(), 0u);
    }
  }
}

}  // namespace
}  // namespace quorvel::update_flow
