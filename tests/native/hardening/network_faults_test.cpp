// An update server that misbehaves: answers that never end (2 GiB bodies, streamed and never held
// by either side), a manifest of nested arrays, a server that stops sending or trickles. Each ends
// in a defined status, with bounded memory and without a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hardening/child_run.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/http.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/fixtures.hpp"
#include "update_flow/verified_steps.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedResponse;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizer's own memory makes the figures meaningless
#else
constexpr bool kSanitized = false;
#endif

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class MisbehavingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    certificates_ = test::TestCertificates::shared();
    if (certificates_ == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
    ::setenv("SSL_CERT_FILE", certificates_->ca_cert.c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    server_ = std::make_unique<test::HttpsServer>(*certificates_);
    ASSERT_TRUE(server_->running()) << server_->error();
    key_ = std::make_unique<test::MinisignKey>(scratch_ / "key");
    test::write_file(scratch_ / "data" / "app.quorvel" / "update-settings.json",
                     R"({"endpoints":[")" + server_->url("/latest.json") + R"("]})");
  }

  std::string manifest(const std::string& signature = "c2lnbmF0dXJl") {
    return nlohmann::json{
        {"version", "900.0.0"},
        {"platforms", {{"linux-x86_64", {{"url", server_->url("/p.bin")}, {"signature", signature}}}}}}
        .dump();
  }

  test::ChildEnd tool(const std::vector<std::string>& steps) {
    auto end = test::run_child(test::tool_command(scratch_.path(), key_->public_key_text(), steps));
    end.output = test::without_progress_lines(end.output);
    return end;
  }

  test::ScratchDir scratch_;
  const test::TestCertificates* certificates_ = nullptr;
  std::unique_ptr<test::HttpsServer> server_;
  std::unique_ptr<test::MinisignKey> key_;
  const fs::path staged_dir_ = scratch_ / "data" / "app.quorvel" / "pending-update";
};

TEST_F(MisbehavingServer, EndlessOrDeepManifestsEndAsUnavailableInLittleMemory) {
  ScriptedResponse endless;
  endless.body = std::string(kMiB, ' ');  // leading white space: valid JSON so far, for 2 GiB
  endless.repeat = 2048;
  ScriptedResponse endless_unannounced = endless;
  endless_unannounced.content_length = false;
  struct Case {
    const char* name;
    ScriptedResponse response;
  };
  const std::vector<Case> cases = {
      {"2 GiB announced", endless},
      {"2 GiB without a length", endless_unannounced},
      {"10 MiB of nested arrays", ScriptedResponse::ok(nested_arrays(5 * kMiB))},
      {"nested arrays just under the manifest limit", ScriptedResponse::ok(nested_arrays(2 * kMiB - 16))},
      {"a manifest whose version nests arrays",
       ScriptedResponse::ok(R"({"version":)" + nested_arrays(kMiB) + R"(,"platforms":{}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->script("/latest.json", c.response);
    const auto end = tool({"check"});
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_EQ(end.output, "{\"status\":\"unavailable\"}\n");
    // The manifest is read up to 4 MiB; the deepest such document costs its reader ~175 MiB.
    if (!kSanitized) {
      EXPECT_LT(end.peak_kib, 256 * 1024) << "KiB";
    }
    std::cout << c.name << ": peak " << end.peak_kib / 1024 << " MiB\n";
  }
}

TEST_F(MisbehavingServer, EndlessPackageIsCutAtTheLimitAndNothingIsStaged) {
  const std::string package = test::read_file("/bin/false");
  server_->script("/latest.json", ScriptedResponse::ok(manifest(key_->sign(package, "version:900.0.0"))));
  ScriptedResponse endless;
  endless.body = std::string(kMiB, 'x');
  endless.body.replace(0, package.size(), package);
  endless.repeat = 2048;
  ScriptedResponse endless_unannounced = endless;
  endless_unannounced.content_length = false;
  for (const auto& response : {endless, endless_unannounced}) {
    SCOPED_TRACE(response.content_length ? "announced" : "without a length");
    server_->script("/p.bin", response);
    const auto end = tool({"check", "download"});
    ASSERT_TRUE(end.exited) << end.output;
    EXPECT_EQ(end.output,
              "{\"status\":\"available\",\"version\":\"900.0.0\",\"notes\":\"\"}\n{\"status\":\"failed\"}\n");
    EXPECT_FALSE(fs::exists(staged_dir_));
    // The bytes up to the limit were written to disk as they came, and removed when it was passed.
    EXPECT_FALSE(fs::exists(staged_dir_.parent_path() / "pending-update.download"));
    // The package goes to disk as it arrives: memory stays far below its size.
    if (!kSanitized) {
      EXPECT_LT(end.peak_kib, 64 * 1024) << "KiB";
    }
    std::cout << "package " << (response.content_length ? "announced" : "without a length") << ": peak "
              << end.peak_kib / 1024 << " MiB\n";
  }
}

TEST_F(MisbehavingServer, SlowButMovingAnswersAreWaitedFor) {
  // About 3 s for the manifest, 24 bytes at a time; the stall limit is never reached because
  // bytes keep coming.
  ScriptedResponse slow = ScriptedResponse::ok(manifest());
  slow.trickle_bytes = 24;
  slow.trickle_every = 3000ms / (slow.body.size() / 24 + 1);
  server_->script("/latest.json", slow);
  ScriptedResponse late = ScriptedResponse::ok(manifest());
  late.delay = 1500ms;
  const auto end = tool({"check"});
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.output, "{\"status\":\"available\",\"version\":\"900.0.0\",\"notes\":\"\"}\n");

  server_->script("/latest.json", late);
  EXPECT_EQ(tool({"check"}).output, "{\"status\":\"available\",\"version\":\"900.0.0\",\"notes\":\"\"}\n");
}

// A server that stops sending: the client gives up after its stall time (shortened here) and the
// command answers "offline"; nothing waits for ever and nothing is staged.
TEST_F(MisbehavingServer, AServerThatStopsSendingEndsOffline) {
  platform::FakeApplication app;
  const auto limits = platform::HttpClientLimits{5s, 2s};
  UpdaterConfig config;
  config.endpoints = {server_->url("/latest.json")};
  config.pubkey = key_->public_key_text();
  auto services = make_update_services(config, "0.2.0");
  services.target = PlatformTarget{"linux", "x86_64", "appimage"};
  services.http = platform::make_curl_http_client(limits);
  services.steps =
      std::make_shared<VerifiedSteps>(services.http, InstallRequestSettings{config.pubkey, nullptr, {}});
  services.host = host_of(app);

  ScriptedResponse silent = ScriptedResponse::ok(manifest());
  silent.delay = 60s;
  ScriptedResponse stalled = ScriptedResponse::ok(manifest());
  stalled.stall = 60s;
  for (const auto& response : {silent, stalled}) {
    SCOPED_TRACE(response.delay.count() > 0 ? "no answer" : "stalls mid-manifest");
    server_->script("/latest.json", response);
    PendingUpdate pending;
    const auto started = std::chrono::steady_clock::now();
    const auto answer = check_for_update(pending, services);
    ASSERT_TRUE(std::holds_alternative<CheckResult>(answer));
    EXPECT_EQ(to_json(std::get<CheckResult>(answer)), R"({"status":"offline"})");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 30s);
    std::cout << "gave up after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
  }

  const std::string package = test::read_file("/bin/false");
  server_->script("/latest.json", ScriptedResponse::ok(manifest(key_->sign(package, "version:900.0.0"))));
  ScriptedResponse stalled_package = ScriptedResponse::ok(package, "application/octet-stream");
  stalled_package.stall = 60s;
  server_->script("/p.bin", stalled_package);
  PendingUpdate pending;
  ASSERT_TRUE(std::holds_alternative<CheckResult>(check_for_update(pending, services)));
  EXPECT_EQ(to_json(download_update(pending, services)), R"({"status":"offline"})");
  EXPECT_FALSE(fs::exists(staged_dir_in(app.app_data_dir().value())));
}

}  // namespace
}  // namespace quorvel::update_flow
