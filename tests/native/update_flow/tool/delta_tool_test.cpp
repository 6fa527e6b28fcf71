// quorvel-update-tool downloading through a delta made by `zstd --patch-from`, against the
// loopback HTTPS server with minisign signatures: the good path fetches only the delta; every
// hostile or broken delta ends in the whole package (or the whole package's answer), and what is
// staged is always the signed program file.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "support/archives.hpp"
#include "support/https_server.hpp"
#include "support/noise.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/delta/frames.hpp"
#include "update_flow/delta/program_hash.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace quorvel::test;

// These tests run the real tool as a child process, so they check what a user would get: its
// output lines, the requests that reach the server, and the files left in the data folder. A test
// builds a delta with patch(), signs the program it should rebuild, and passes both to publish(),
// which scripts the server and writes the settings file that leads the tool there. Then tool()
// runs the steps. publish() must come before tool(), since it supplies the endpoint. State passes
// between runs only through the scratch folder, which is how a later run finds a staged package or
// half a delta.
const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";

// The line `check` prints. Expected outputs begin with it because the tests put `check` first
// among the steps.
constexpr const char* kAvailable = "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"\"}\n";
// `download` prints two lines on success: the phase event, then the step's own result. The phase
// line survives without_progress_lines(), so it belongs in the expected text even where progress
// is filtered out.
constexpr const char* kReady =
    "update-phase {\"phase\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n"
    "{\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"\"}\n";

// Gives each test its own scratch folder, server and signing key, with the old program in place as
// the one to update. The offer is left to the test, which calls publish().
class DeltaTool : public ::testing::Test {
 protected:
  // Missing outside programs skip the test, while a missing tool or a server that does not start
  // fails it. The two APPIMAGE variables are cleared because the tool is started through plain
  // `env`, which passes on what this process has and would let the caller's AppImage settings
  // change the outcome.
  void SetUp() override {
    if (!have_program("minisign") || !have_program("zstd")) GTEST_SKIP() << "minisign and zstd are needed";
    certificates_ = TestCertificates::shared();
    if (certificates_ == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    server_ = std::make_unique<HttpsServer>(*certificates_);
    ASSERT_TRUE(server_->running()) << server_->error();
    key_ = std::make_unique<MinisignKey>(scratch_ / "key");
    write_file(program_, old_program_);
    write_file(scratch_ / "new", new_program_);
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
  }

  // `zstd --patch-from=<base>` of `target` with more options: the frame's bytes.
  std::string patch(const std::string& base, const std::string& target,
                    std::vector<std::string> options = {}) {
    // The same scratch names serve each call and `-f` overwrites the last result. That is why the
    // frame is returned as bytes and not as a path: a second call would replace the first one's
    // file.
    write_file(scratch_ / "patch-base", base);
    write_file(scratch_ / "patch-target", target);
    std::vector<std::string> command = {"zstd", "-q", "-f",
                                        "--patch-from=" + (scratch_ / "patch-base").string()};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(),
                   {(scratch_ / "patch-target").string(), "-o", (scratch_ / "patch.zst").string()});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(run_program(command), 0);
    return read_file(scratch_ / "patch.zst");
  }

  // Hashes through the updater's own hash_file(), so the manifest's `from` has the form the tool
  // compares with. The bytes go through a file because hash_file() takes a path.
  std::string hash_of(const std::string& bytes) {
    write_file(scratch_ / "to-hash", bytes);
    return to_hex(*hash_file(scratch_ / "to-hash"));
  }

  // Offers 0.3.0: the whole package at /p.bin and the delta at /d.zst (its `from`, published
  // size and signature as given, else those of a good delta).
  void publish(std::vector<ScriptedResponse> delta_answers, std::string from, std::uint64_t size,
               std::string signature, ScriptedResponse package_answer) {
    // The signature covers new_program_ whatever package_answer sends. A test can therefore serve
    // other bytes, such as "tampered", and have them refused without touching the manifest.
    package_signature_ = key_->sign(new_program_, "version:0.3.0");
    // The extra pair of braces under "deltas" makes an array holding one object; without it the
    // value would be the object itself.
    const nlohmann::json manifest = {{"version", "0.3.0"},
                                     {"platforms",
                                      {{"linux-x86_64",
                                        {{"url", server_->url("/p.bin")},
                                         {"signature", package_signature_},
                                         {"deltas",
                                          {{{"from", from},
                                            {"url", server_->url("/d.zst")},
                                            {"size", size},
                                            {"signature", signature}}}}}}}}};
    server_->script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    server_->script("/d.zst", std::move(delta_answers));
    server_->script("/p.bin", std::move(package_answer));
    write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
               R"({"endpoints":[")" + server_->url("/latest.json") + R"("]})");
  }

  // Runs the steps in one process, in the order given. Exit code 0 is expected even where the
  // answer is "offline" or "rejected", so the outcome must be read from the returned text. The
  // data folder, temporary folder and CA are set per command, which keeps the user's own folders
  // out of the test.
  std::string tool(const std::vector<std::string>& steps, bool keep_progress = false) {
    std::vector<std::string> command = {"env",
                                        "XDG_DATA_HOME=" + (scratch_ / "data").string(),
                                        "TMPDIR=" + scratch_.path().string(),
                                        "SSL_CERT_FILE=" + certificates_->ca_cert.string(),
                                        kTool,
                                        "pubkey=" + key_->public_key_text(),
                                        "program=" + program_.string()};
    command.insert(command.end(), steps.begin(), steps.end());
    std::string out;
    EXPECT_EQ(run_program(command, {}, &out), 0);
    return keep_progress ? out : without_progress_lines(out);
  }

  // The signature stored beside the staged package. A download must have staged something first.
  std::string staged_signature() {
    return nlohmann::json::parse(read_file(data_ / "pending-update" / "meta.json"))["signature"];
  }

  // Declared first because members are initialised in declaration order and program_ and data_ are
  // built from it. It is also destroyed last, after the server and key.
  ScratchDir scratch_;
  const TestCertificates* certificates_ = nullptr;
  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<MinisignKey> key_;
  // Set by publish() and empty until then; each further publish() replaces it.
  std::string package_signature_;
  const fs::path program_ = scratch_ / "prog" / "quorvel";
  const fs::path data_ = scratch_ / "data" / "app.quorvel";
  const std::string old_program_ = kElfStart + noise(400'000, 7);
  // "a changed line" is 14 characters, so it replaces bytes 200,000 to 200,013 and the rest goes
  // on from 200,014. Both programs have the same length and the same kElfStart, so only the
  // content tells them apart.
  const std::string new_program_ =
      old_program_.substr(0, 200'000) + "a changed line" + old_program_.substr(200'014);
};

TEST_F(DeltaTool, FetchesOnlyTheDeltaAndInstallsTheRebuiltProgram) {
  const auto delta = patch(old_program_, new_program_);
  // A delta's signature is made over the program it rebuilds, not over the delta's own bytes, so
  // it can be checked only after the rebuild.
  const auto delta_signature = key_->sign(new_program_, "version:0.3.0");
  auto answer = ScriptedResponse::ok(delta, "application/octet-stream");
  publish({answer}, hash_of(old_program_), delta.size(), delta_signature,
          ScriptedResponse::ok(new_program_, "application/octet-stream"));

  // Progress lines are kept here because the delta's byte counts are checked below; the exact
  // comparison filters them out first.
  const auto out = tool({"check", "download"}, true);
  EXPECT_EQ(without_progress_lines(out), std::string(kAvailable) + kReady);
  // Progress counts the bytes fetched: the delta's, of the delta's size.
  EXPECT_NE(out.find("update-progress {\"version\":\"0.3.0\",\"received\":" + std::to_string(delta.size()) +
                     ",\"total\":" + std::to_string(delta.size()) + "}"),
            std::string::npos)
      << out;
  EXPECT_EQ(server_->requests_for("/d.zst").size(), 1u);
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 0u);
  EXPECT_EQ(read_file(data_ / "pending-update" / "package.bin"), new_program_);
  EXPECT_EQ(staged_signature(), delta_signature);
  EXPECT_FALSE(fs::exists(data_ / "pending-update.delta"));

  // A later run finds it staged for the offer (a delta's signature vouches for it) and the
  // start-up step installs it as a program file.
  EXPECT_EQ(tool({"check", "download", "startup=" + program_.string()}),
            std::string(kAvailable) + kReady + "restart\n");
  EXPECT_EQ(read_file(program_), new_program_);
  // Still one request after two runs: the second `download` answered "ready" from what was staged.
  EXPECT_EQ(server_->requests_for("/d.zst").size(), 1u);
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 0u);
}

TEST_F(DeltaTool, InstallsOnRequestFromTheDelta) {
  const auto delta = patch(old_program_, new_program_);
  // The whole package would answer 500, so a fallback could not reach "installed" here.
  publish({ScriptedResponse::ok(delta, "application/octet-stream")}, hash_of(old_program_), delta.size(),
          key_->sign(new_program_, "version:0.3.0"), ScriptedResponse::with_status(500));
  EXPECT_EQ(tool({"check", "download", "install"}),
            std::string(kAvailable) + kReady + "{\"status\":\"installed\"}\nrestart\n");
  EXPECT_EQ(read_file(program_), new_program_);
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 0u);
}

// Every broken or hostile delta: the download goes on with the whole package in the same command,
// which is staged. Nothing the delta produced is staged.
TEST_F(DeltaTool, HostileDeltasEndInTheWholePackage) {
  const auto good = patch(old_program_, new_program_);
  const auto good_signature = key_->sign(new_program_, "version:0.3.0");
  const auto other_program = new_program_ + "and more";
  auto corrupted = good;
  // XOR with a value other than zero is sure to change the byte, and the length stays as
  // published.
  corrupted[corrupted.size() / 2] ^= 0x55;
  // One byte more than a package may have, as a small frame with a small window.
  write_file(scratch_ / "zeros", "");
  // Growing an empty file fills it with zeros, which compress to a small frame. The large file is
  // removed once that frame is made.
  fs::resize_file(scratch_ / "zeros", kPackageSizeLimit + 1);
  ASSERT_EQ(run_program({"zstd", "-q", "-f", "-1", (scratch_ / "zeros").string(), "-o",
                         (scratch_ / "zeros.zst").string()}),
            0);
  fs::remove(scratch_ / "zeros");
  const auto huge_output = read_file(scratch_ / "zeros.zst");
  auto cut = ScriptedResponse::ok(good, "application/octet-stream");
  cut.drop = ScriptedResponse::Drop::MidBody;
  cut.etag = "\"d1\"";
  cut.ranges = true;
  const auto ok = [](const std::string& body) {
    return ScriptedResponse::ok(body, "application/octet-stream");
  };

  // One row of the table. Empty `from` and zero `size` stand for the values of a good delta, so a
  // row spells out only what differs.
  struct Case {
    const char* name;
    std::string from;  // empty: the running program's hash
    std::vector<ScriptedResponse> answers;
    // Zero cannot be used to publish a size of zero. "not found" gives 100 because its answer
    // carries no delta to measure.
    std::uint64_t size;  // 0: the body's size
    std::string signature;
    // Zero only where `from` names another program: the tool then has no delta to ask for. The
    // other rows expect one request, so a failed delta is not tried again within the same command.
    std::size_t delta_requests;
  };
  const Case cases[] = {
      {"no delta from this program", hash_of("another program"), {ok(good)}, 0, good_signature, 0},
      {"made from another base",
       "",
       {ok(patch(old_program_ + noise(1000, 9), new_program_))},
       0,
       good_signature,
       1},
      {"corrupted", "", {ok(corrupted)}, 0, good_signature, 1},
      {"names an unknown filter",
       "",
       {ok(formats::write_delta_header({2, {}, {}}) + good)},
       0,
       good_signature,
       1},
      {"rebuilds a different file", "", {ok(patch(old_program_, other_program))}, 0, good_signature, 1},
      {"signed for another version", "", {ok(good)}, 0, key_->sign(new_program_, "version:0.2.9"), 1},
      {"signed by another key",
       "",
       {ok(good)},
       0,
       MinisignKey(scratch_ / "other-key").sign(new_program_, "version:0.3.0"),
       1},
      {"asks for a huge window",
       "",
       // The whole new program as raw blocks: only the window it asks for (2 GiB) is wrong.
       {ok(raw_frame(new_program_, 31))},
       0,
       good_signature,
       1},
      {"rebuilds past the package limit", "", {ok(huge_output)}, 0, good_signature, 1},
      {"longer than published", "", {ok(good)}, good.size() - 1, good_signature, 1},
      {"not found", "", {ScriptedResponse::with_status(404)}, 100, good_signature, 1},
      {"cut mid-way", "", {cut}, 0, good_signature, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case staged. Otherwise `download` could answer from it and the
    // request counts below would be wrong. The settings file goes too, and publish() writes it
    // again.
    fs::remove_all(scratch_ / "data");
    write_file(program_, old_program_);
    server_->clear_requests();
    publish(c.answers, c.from.empty() ? hash_of(old_program_) : c.from,
            c.size != 0 ? c.size : c.answers.front().body.size(), c.signature, ok(new_program_));
    EXPECT_EQ(tool({"check", "download"}), std::string(kAvailable) + kReady);
    EXPECT_EQ(server_->requests_for("/d.zst").size(), c.delta_requests);
    EXPECT_EQ(server_->requests_for("/p.bin").size(), 1u);
    EXPECT_EQ(read_file(data_ / "pending-update" / "package.bin"), new_program_);
    EXPECT_EQ(staged_signature(), package_signature_);
    EXPECT_FALSE(fs::exists(data_ / "pending-update.delta")) << "the package arrived: the delta's bytes go";
  }
}

// The whole package's answer is the answer when the delta fails too; a delta cut mid-way keeps
// its bytes and the next download asks only for the rest.
TEST_F(DeltaTool, CutDeltaResumesOnTheNextDownload) {
  const auto delta = patch(old_program_, new_program_);
  const auto delta_signature = key_->sign(new_program_, "version:0.3.0");
  auto cut = ScriptedResponse::ok(delta, "application/octet-stream");
  cut.drop = ScriptedResponse::Drop::MidBody;
  cut.etag = "\"d1\"";
  cut.ranges = true;
  // Copied from `cut`, so the etag, range support and body are the same and only the drop differs.
  // The server gives `cut` to the first request and `rest` to the second.
  auto rest = cut;
  rest.drop = ScriptedResponse::Drop::None;
  publish({cut, rest}, hash_of(old_program_), delta.size(), delta_signature,
          ScriptedResponse::with_status(503));

  // The 503 for the whole package decides the answer, "offline", and nothing is staged.
  EXPECT_EQ(tool({"check", "download"}), std::string(kAvailable) + "{\"status\":\"offline\"}\n");
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 1u);
  EXPECT_FALSE(fs::exists(data_ / "pending-update"));
  EXPECT_TRUE(fs::exists(data_ / "pending-update.delta" / "delta.part"));

  EXPECT_EQ(tool({"check", "download"}), std::string(kAvailable) + kReady);
  const auto requests = server_->requests_for("/d.zst");
  ASSERT_EQ(requests.size(), 2u);
  // The server stops after half the body. With a delta of 101 bytes, 50 arrive (0 to 49) and the
  // next request asks for "bytes=50-".
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(delta.size() / 2) + "-");
  // The count is still the first run's one request, so the second run finished from the delta
  // alone.
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 1u);
  EXPECT_EQ(read_file(data_ / "pending-update" / "package.bin"), new_program_);
  EXPECT_EQ(staged_signature(), delta_signature);
}

TEST_F(DeltaTool, AFailedDeltaAndARefusedPackageAnswerRejected) {
  // The delta applies correctly but rebuilds one byte too many, so the signature over new_program_
  // does not match the result.
  const auto delta = patch(old_program_, new_program_ + "x");
  publish({ScriptedResponse::ok(delta, "application/octet-stream")}, hash_of(old_program_), delta.size(),
          key_->sign(new_program_, "version:0.3.0"),
          ScriptedResponse::ok("tampered", "application/octet-stream"));
  EXPECT_EQ(tool({"check", "download"}),
            std::string(kAvailable) +
                "update-phase {\"phase\":\"rejected\",\"version\":\"\",\"notes\":\"\"}\n" +
                "{\"status\":\"rejected\"}\n");
  EXPECT_EQ(server_->requests_for("/d.zst").size(), 1u);
  EXPECT_EQ(server_->requests_for("/p.bin").size(), 1u);
  EXPECT_FALSE(fs::exists(data_ / "pending-update"));
  // Unlike a delta cut mid-way, one that arrived whole and failed leaves no bytes to resume from.
  EXPECT_FALSE(fs::exists(data_ / "pending-update.delta"));
  EXPECT_FALSE(fs::exists(data_ / "pending-update.download"));
}

}  // namespace
}  // namespace quorvel::update_flow
