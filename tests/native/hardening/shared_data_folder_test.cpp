// Real quorvel-update-tool processes sharing one data folder: two copies that update at the same
// time take turns at the folder's update lock, and a run as root in a user's data folder (as
// `sudo -E` makes) never keeps that user's later downloads from succeeding.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorvel::test;
using Clock = std::chrono::steady_clock;

constexpr const char* kVersion = "900.0.0";
// Wide enough to compare with owner_of, whose failure value is -1. The same id is spelled out as
// 65534 in the setpriv arguments of as_user, so the two must change together.
constexpr std::int64_t kNobody = 65534;

// The result records a run printed ({"status":...} lines), in order.
std::vector<std::string> statuses(const std::string& output) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Other output, such as the "restart" line of a start-up step, is passed over because only a
    // match at position 0 counts. A line that matches but is not valid JSON makes parse throw,
    // which fails the test.
    if (line.rfind("{\"status\":", 0) != 0) continue;
    found.push_back(nlohmann::json::parse(line)["status"].get<std::string>());
  }
  return found;
}

// Looks at the entry itself, not at what a symbolic link points to. A path that cannot be read
// gives -1, which equals no widened user id, so a missing file fails an ownership check.
std::int64_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_uid) : -1;
}

class SharedDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    certificates_ = TestCertificates::shared();
    if (certificates_ == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
    server_ = std::make_unique<HttpsServer>(*certificates_);
    ASSERT_TRUE(server_->running()) << server_->error();
    // Records when each request came in, for the turn-taking test to compare later. The lock is
    // shared with arrivals(), which the test calls while the server is still answering.
    server_->on_request([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      arrivals_.emplace_back(request.path(), Clock::now());
    });
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    fs::create_directories(data_.parent_path());
    fs::create_directories(scratch_ / "home" / "tmp");
    // The tools get this copy through SSL_CERT_FILE, so RootThenUser can open it to another user
    // without touching the shared certificate.
    fs::copy_file(certificates_->ca_cert, scratch_ / "ca.pem");
    write_file(data_ / "update-settings.json",
               R"({"endpoints":[")" + server_->url("/latest.json") + R"("]})");
  }

  // The release: `package` (a file) signed for kVersion, served as `responses`.
  void publish(const fs::path& package, std::vector<ScriptedResponse> responses) {
    // The signature is made over the file on disk, while the bytes served come from `responses`.
    // Both must describe the same content, or a complete download fails verification. The signed
    // "version:" text repeats the version in the manifest.
    const nlohmann::json manifest = {
        {"version", kVersion},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_->url("/p.bin")},
            {"signature", key_->sign_file(package, std::string("version:") + kVersion)}}}}}};
    server_->script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    server_->script("/p.bin", std::move(responses));
  }

  // The update tool with the user's home as its HOME (as `sudo -E` keeps it), under `prefix`.
  std::vector<std::string> tool(const std::vector<std::string>& prefix, const std::string& program,
                                const std::vector<std::string>& steps) {
    // The prefix comes first so that setpriv, when given, starts env and everything after it runs
    // as the other user. The settings go through env and leave the test process's own environment
    // unchanged.
    std::vector<std::string> command = prefix;
    const auto home = scratch_ / "home";
    // XDG_DATA_HOME plus "app.quorvel" must give data_, where the fixture writes the settings and
    // looks for results. TMPDIR also lies under the home, so it becomes the user's when
    // RootThenUser hands the home over.
    const std::vector<std::string> parts = {"env",
                                            "HOME=" + home.string(),
                                            "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                            "TMPDIR=" + (home / "tmp").string(),
                                            "SSL_CERT_FILE=" + (scratch_ / "ca.pem").string(),
                                            "NO_PROXY=127.0.0.1",
                                            "no_proxy=127.0.0.1",
                                            "ASAN_OPTIONS=detect_leaks=0",
                                            program,
                                            "pubkey=" + key_->public_key_text()};
    command.insert(command.end(), parts.begin(), parts.end());
    command.insert(command.end(), steps.begin(), steps.end());
    return command;
  }
  std::vector<std::string> tool(const std::vector<std::string>& steps) {
    return tool({}, std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool", steps);
  }

  // Hands out a copy taken under the lock, so callers can loop over it while new requests are
  // still being added.
  std::vector<std::pair<std::string, Clock::time_point>> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

  ScratchDir scratch_;
  // Built from scratch_, so it has to stay declared after it.
  const fs::path data_ = scratch_ / "home" / ".local" / "share" / "app.quorvel";
  const TestCertificates* certificates_ = nullptr;
  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<MinisignKey> key_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Clock::time_point>> arrivals_;
};

TEST_F(SharedDataFolder, TwoCopiesTakeTurnsAndTheStagedPackageInstalls) {
  // The new program: /bin/false padded to 1 MiB, 50 times over (an ELF file runs whatever
  // follows its segments). The server holds the 1 MiB once and trickles the 50 MiB.
  std::string piece = read_file("/bin/false");
  ASSERT_FALSE(piece.empty());
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::uint64_t kRounds = 50;
  // resize must only ever pad here. A program larger than 1 MiB would be cut short and could not
  // run after the installation.
  ASSERT_LT(piece.size(), kPiece);
  piece.resize(kPiece, '\0');
  const auto package = scratch_ / "package.bin";
  {
    // The inner block closes the stream before publish signs the file; otherwise bytes still in
    // the buffer would be missing from the signature.
    std::ofstream out(package, std::ios::binary);
    for (std::uint64_t i = 0; i < kRounds; ++i) out.write(piece.data(), static_cast<std::streamsize>(kPiece));
  }
  ScriptedResponse slow = ScriptedResponse::ok(piece, "application/octet-stream");
  slow.repeat = kRounds;
  // Half a piece every 25 ms makes 100 portions of the 50 MiB, with 99 pauses between them: 99 *
  // 25 ms = 2475 ms is the lower bound computed below.
  slow.trickle_bytes = kPiece / 2;
  slow.trickle_every = 25ms;
  slow.etag = "\"v1\"";
  publish(package, {slow});
  // The transfer lasts at least this long, however fast the machine.
  const auto shortest_transfer = slow.trickle_every * (2 * kRounds - 1);

  // std::launch::async starts the child at once on its own thread. A deferred launch would run it
  // only at get(), and the two copies would never overlap.
  auto first = std::async(std::launch::async, [&] { return run_child(tool({"check", "download"})); });
  const auto deadline = Clock::now() + 60s;
  Clock::time_point transfer_started{};
  // The default time point means "not seen yet". If the deadline passes first, the assertion below
  // reports it, and the future's destructor still waits for the child to end.
  while (transfer_started == Clock::time_point{} && Clock::now() < deadline) {
    for (const auto& [path, at] : arrivals()) {
      if (path == "/p.bin") transfer_started = at;
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(transfer_started, Clock::time_point{}) << "the first copy never asked for the package";
  std::this_thread::sleep_for(200ms);  // well inside the first copy's transfer
  const auto second_started = Clock::now();
  auto second = std::async(std::launch::async, [&] { return run_child(tool({"check", "download"})); });
  const auto first_end = first.get();
  const auto second_end = second.get();

  ASSERT_TRUE(first_end.exited) << first_end.output;
  ASSERT_TRUE(second_end.exited) << second_end.output;
  EXPECT_EQ(statuses(first_end.output), (std::vector<std::string>{"available", "ready"})) << first_end.output;
  // The second found the package the first staged while it waited, verified it, and took it.
  EXPECT_EQ(statuses(second_end.output), (std::vector<std::string>{"available", "ready"}))
      << second_end.output;

  // Nothing of the second reached the server before the first had finished its transfer.
  int packages = 0;
  // Package requests are only counted, since a single one is expected. Other requests are timed if
  // they came after the second copy started, which leaves out the first copy's manifest request. A
  // manifest request 250 ms into the transfer would fail, because 250 is below 2475.
  for (const auto& [path, at] : arrivals()) {
    if (path == "/p.bin") {
      ++packages;
      continue;
    }
    if (at >= second_started) {
      EXPECT_GE(at - transfer_started, shortest_transfer) << path;
    }
  }
  EXPECT_EQ(packages, 1) << "the second copy fetched the package again";

  const auto program = scratch_ / "prog" / "quorvel";
  write_file(program, read_file("/bin/true"));
  fs::permissions(program, static_cast<fs::perms>(0755));
  const auto installed = run_child(tool({"startup=" + program.string()}));
  EXPECT_EQ(without_progress_lines(installed.output), "restart\n");
  // cmp compares the installed file with the signed one byte for byte. The exit code 1 checked
  // next is that of /bin/false; the old program would give 0.
  EXPECT_EQ(run_program({"cmp", "-s", package.string(), program.string()}), 0);
  EXPECT_EQ(run_program({program.string()}), 1) << "the new program does not run";
}

// The user is nobody (no account needed); the home, the tool and the CA are reachable by it.
class RootThenUser : public SharedDataFolder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      // On CI a missing root account is a failure, so these tests cannot drop out there unnoticed
      // as a skip.
      if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
        FAIL() << "CI runs this as root";
      }
      GTEST_SKIP() << "needs root to run as root and as another user";
    }
    if (!have_program("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    SharedDataFolder::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function. Without this check the steps
    // below would go on with certificates_ or server_ unset.
    if (IsSkipped()) return;
    fs::permissions(scratch_.path(), static_cast<fs::perms>(0755));
    fs::permissions(scratch_ / "ca.pem", static_cast<fs::perms>(0644));
    fs::create_directories(scratch_ / "bin");
    // The build directory may be closed to the other user, so both runs use a copy inside the
    // scratch folder.
    fs::copy_file(std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool", user_tool_);
    fs::permissions(user_tool_, static_cast<fs::perms>(0755));
    // The user's own copy of the program, which a download must be able to replace.
    write_file(program_, read_file("/bin/true"));
    fs::permissions(program_, static_cast<fs::perms>(0755));
    // Runs after everything under the home has been created, so that all of it changes hands. The
    // iterator does not yield the home folder itself, which is why that gets its own lchown
    // afterwards.
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "home")) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::lchown((scratch_ / "home").c_str(), kNobody, kNobody), 0);

    package_ = scratch_ / "package.bin";
    write_file(package_, read_file("/bin/false"));
  }

  std::vector<std::string> with_program(std::vector<std::string> steps) {
    steps.insert(steps.begin(), "program=" + program_.string());
    return steps;
  }
  std::vector<std::string> as_root(const std::vector<std::string>& steps) {
    return tool({}, user_tool_, with_program(steps));
  }
  std::vector<std::string> as_user(const std::vector<std::string>& steps) {
    // Same tool, home and steps as as_root; only the identity differs. Clearing the groups matters
    // because root's supplementary groups could otherwise still grant access to root's files.
    return tool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, user_tool_,
                with_program(steps));
  }

  const fs::path user_tool_ = scratch_ / "bin" / "quorvel-update-tool";
  const fs::path program_ = scratch_ / "home" / "prog" / "quorvel";
  fs::path package_;
};

TEST_F(RootThenUser, UserDownloadSucceedsAfterARootRun) {
  struct Case {
    const char* name;
    std::function<void()> root_run;
    std::vector<std::string> set_aside;  // folders the user's run had to set aside
  };
  // The fixed ETag and the range support let a later request continue a partial download of the
  // same bytes.
  const auto whole = [&] {
    auto answer = ScriptedResponse::ok(read_file(package_), "application/octet-stream");
    answer.etag = "\"v1\"";
    answer.ranges = true;
    return answer;
  };
  const std::vector<Case> cases = {
      {"a run as root whose download was cut",
       [&] {
         // The first request is broken off in the middle of the body and leaves a partial file
         // behind; the second answer is there for the user's run that follows.
         auto cut = whole();
         cut.drop = ScriptedResponse::Drop::MidBody;
         publish(package_, {cut, whole()});
         const auto root = run_child(as_root({"check", "download"}));
         EXPECT_EQ(statuses(root.output).size(), 2u) << root.output;
         EXPECT_NE(statuses(root.output).back(), "ready") << root.output;
         ASSERT_TRUE(fs::exists(data_ / "pending-update.download" / "package.part")) << root.output;
         // Everything the run left in the user's folder is the user's again.
         EXPECT_EQ(owner_of(data_), kNobody);
         for (const auto& entry : fs::recursive_directory_iterator(data_)) {
           EXPECT_EQ(owner_of(entry.path()), kNobody) << entry.path();
         }
       },
       {}},
      {"an older build's root-owned folders",
       [&] {
         // No tool runs in this case. The test process is root, so the folders and files it
         // creates here belong to root. Mode 755 keeps the user from changing their contents, but
         // the user owns data_ and can therefore still rename them.
         publish(package_, {whole()});
         // What an older build run as root left: folders of mode 755 with root's files inside.
         for (const auto* folder : {"pending-update.download", "pending-update"}) {
           fs::create_directories(data_ / folder);
           fs::permissions(data_ / folder, static_cast<fs::perms>(0755));
         }
         write_file(data_ / "pending-update.download" / "package.part", "older bytes");
         // The record agrees with the partial file: "older bytes" is 11 bytes long. Its URL,
         // version and validator all differ from the release published above.
         write_file(data_ / "pending-update.download" / "resume.json",
                    R"({"url":"https://127.0.0.1:1/old.bin","version":"1.0.0","validator_header":"ETag",)"
                    R"("validator":"\"old\"","bytes":11})");
         write_file(data_ / "pending-update" / "package.bin", "older package");
         write_file(data_ / "pending-update" / "meta.json",
                    R"({"version":"1.0.0","notes":"","signature":"x"})");
       },
       {"pending-update.download", "pending-update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears folders set aside by an earlier case, so that each case sees only its own
    // leftovers.
    fs::remove_all(data_);
    fs::create_directories(data_);
    write_file(data_ / "update-settings.json",
               R"({"endpoints":[")" + server_->url("/latest.json") + R"("]})");
    // Recreated by root, so ownership must be handed over again. Without it the user's run could
    // neither create nor rename anything in this folder.
    ASSERT_EQ(::lchown(data_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::lchown((data_ / "update-settings.json").c_str(), kNobody, kNobody), 0);
    c.root_run();

    const auto user = run_child(as_user({"check", "download"}));
    EXPECT_EQ(statuses(user.output), (std::vector<std::string>{"available", "ready"})) << user.output;
    EXPECT_TRUE(fs::exists(data_ / "pending-update" / "package.bin"));
    // Tells the user's new package from one left by root, which would have owner 0.
    EXPECT_EQ(owner_of(data_ / "pending-update" / "package.bin"), kNobody);
    for (const auto& folder : c.set_aside) {
      bool found = false;
      // The text after ".stale-" is left open. Including that part in the prefix keeps the two
      // folders apart: "pending-update.download.stale-1" does not count for "pending-update".
      for (const auto& name : names_in(data_)) found |= name.rfind(folder + ".stale-", 0) == 0;
      EXPECT_TRUE(found) << folder << " was not set aside";
    }
  }
}

}  // namespace
}  // namespace quorvel::update_flow
