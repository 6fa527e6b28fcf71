// How the check treats a static host or cache, through quorvel-update-tool against the loopback
// server with manifests signed by the minisign tool: conditional requests with the kept manifest,
// the kept bytes judged again on a 304, the check at start of a run answered from them without a
// request, and Retry-After pausing automatic checks only.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/check/check_pause.hpp"
#include "update_flow/check/kept_manifest.hpp"
#include "update_flow/check/update_trust.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using test::ScriptedResponse;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";
const std::string kAvailable =
    "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"Release notes\"}\n";
const std::string kUnavailable = "{\"status\":\"unavailable\"}\n";
const std::string kUpToDate = "{\"status\":\"upToDate\"}\n";

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string validity(std::int64_t timestamp, std::int64_t expires) {
  return "timestamp:" + std::to_string(timestamp) + "\texpires:" + std::to_string(expires);
}

ScriptedResponse with_etag(ScriptedResponse response, std::string etag) {
  response.etag = std::move(etag);
  return response;
}

class PoliteCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is needed";
    QUORVEL_START_SERVER(server_);
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    key_.emplace(scratch_ / "key");
    write_file(app_dir() / "update-settings.json",
               R"({"endpoints":[")" + server_->url("/latest.json") + "\"]}");
    manifest_ = manifest_json("0.3.0", server_->url("/p.bin"));
  }

  std::string signature_file(const std::string& bytes, const std::string& comment) {
    static int counter = 0;
    const auto file = scratch_ / ("manifest-" + std::to_string(counter++) + ".json");
    test::write_file(file, bytes);
    (void)key_->sign_file(file, comment);
    return test::read_file(file.string() + ".minisig");
  }

  std::string tool(const std::string& steps) {
    const auto env = "XDG_DATA_HOME='" + (scratch_ / "data").string() + "' SSL_CERT_FILE='" +
                     test::TestCertificates::shared()->ca_cert.string() + "' ";
    std::string out;
    FILE* pipe = ::popen((env + kTool + " pubkey=" + key_->public_key_text() + " " + steps).c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return test::without_progress_lines(out);
  }

  [[nodiscard]] fs::path app_dir() const { return scratch_ / "data" / "app.quorvel"; }

  std::unique_ptr<test::HttpsServer> server_;
  test::ScratchDir scratch_;
  std::optional<test::MinisignKey> key_;
  std::string manifest_;
};

// The second check asks with the validators of the first answers, gets 304s, and answers the same;
// nothing in the requests defeats a cache. A signature renewed behind an unchanged manifest is
// taken up and kept.
TEST_F(PoliteCheck, SecondCheckIsConditionalAndAnswersTheSame) {
  const auto t = now();
  const auto signature = signature_file(manifest_, validity(t - 60, t + 3600));
  server_->script("/latest.json",
                  {with_etag(ScriptedResponse::ok(manifest_), "\"m1\""), ScriptedResponse::with_status(304)});
  server_->script("/latest.json.minisig", {with_etag(ScriptedResponse::ok(signature, "text/plain"), "\"s1\""),
                                           ScriptedResponse::with_status(304)});

  const auto first = tool("check");
  EXPECT_EQ(first, kAvailable);
  EXPECT_EQ(tool("check"), first);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].header("If-None-Match"));
  EXPECT_EQ(requests[2].target, "/latest.json");
  EXPECT_EQ(requests[2].header("If-None-Match"), "\"m1\"");
  EXPECT_EQ(requests[3].target, "/latest.json.minisig");
  EXPECT_EQ(requests[3].header("If-None-Match"), "\"s1\"");
  for (const auto& request : requests) {
    EXPECT_EQ(request.target.find('?'), std::string::npos) << request.target;
    EXPECT_FALSE(request.header("Cache-Control")) << request.target;
    EXPECT_FALSE(request.header("Pragma")) << request.target;
  }

  // The re-signing job renewed the signature only.
  const auto renewed = signature_file(manifest_, validity(t - 30, t + 7200));
  server_->clear_requests();
  server_->script("/latest.json.minisig", with_etag(ScriptedResponse::ok(renewed, "text/plain"), "\"s2\""));
  EXPECT_EQ(tool("check"), kAvailable);
  const auto kept = read_kept_manifest(app_dir());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->manifest, manifest_);
  EXPECT_EQ(kept->manifest_validators.etag, "\"m1\"");
  EXPECT_EQ(kept->signature, renewed);
  EXPECT_EQ(kept->signature_validators.etag, "\"s2\"");
}

// A 304 vouches only for bytes that are judged again as if they had just arrived: an expired,
// stranger-signed or absent kept manifest is not taken on the server's word.
TEST_F(PoliteCheck, NotModifiedKeptManifestIsJudgedAgain) {
  const auto t = now();
  test::MinisignKey stranger(scratch_ / "stranger");
  const auto stranger_signature = [&] {
    const auto file = scratch_ / "stranger.json";
    test::write_file(file, manifest_);
    (void)stranger.sign_file(file, validity(t - 60, t + 3600));
    return test::read_file(file.string() + ".minisig");
  }();
  struct Case {
    const char* name;
    std::optional<std::string> signature;  // of the kept manifest; none: nothing kept
    std::string answer;
  };
  const Case cases[] = {
      {"still valid", signature_file(manifest_, validity(t - 60, t + 3600)), kAvailable},
      {"expired since", signature_file(manifest_, validity(t - 7200, t - 60)), kUnavailable},
      {"signed by another key", stranger_signature, kUnavailable},
      {"nothing kept: a 304 to an unconditional question", std::nullopt, kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_dir() / kKeptManifestFile);
    if (c.signature) {
      KeptManifest kept{server_->url("/latest.json"), manifest_,   {"\"m1\"", std::nullopt}, c.signature,
                        {"\"s1\"", std::nullopt},     std::nullopt};
      ASSERT_TRUE(write_kept_manifest(app_dir(), kept).ok());
    }
    server_->script("/latest.json", ScriptedResponse::with_status(304));
    server_->script("/latest.json.minisig", ScriptedResponse::with_status(304));
    EXPECT_EQ(tool("check"), c.answer);
  }
}

// The first check of a run sends nothing while the server confirmed the kept manifest recently
// and it offers nothing newer, and answers what the check that kept it answered. The check that
// kept it recorded when.
TEST_F(PoliteCheck, AtStartAnswersFromARecentlyConfirmedManifest) {
  const auto t = now();
  const auto current = manifest_json("0.1.0", server_->url("/p1.bin"));
  server_->script("/latest.json", with_etag(ScriptedResponse::ok(current), "\"m1\""));
  server_->script("/latest.json.minisig",
                  ScriptedResponse::ok(signature_file(current, validity(t - 60, t + 3600)), "text/plain"));
  const auto first = tool("check");
  EXPECT_EQ(first, kUpToDate);
  const auto kept = read_kept_manifest(app_dir());
  ASSERT_TRUE(kept && kept->confirmed_at);
  EXPECT_GE(*kept->confirmed_at, t);
  EXPECT_LE(*kept->confirmed_at, now());

  server_->clear_requests();
  EXPECT_EQ(tool("check-at-start"), first);
  EXPECT_TRUE(server_->requests().empty());
  // Answering from it is not a confirmation.
  EXPECT_EQ(read_kept_manifest(app_dir())->confirmed_at, kept->confirmed_at);

  // Even while the server asked to wait: nothing is sent either way.
  ASSERT_TRUE(write_check_pause(app_dir(), now() + 600).ok());
  EXPECT_EQ(tool("check-at-start"), first);
  EXPECT_TRUE(server_->requests().empty());
}

// An offer is never made from kept bytes: a kept manifest that offers a release sends the check
// at start to the server, so a rollout halted since (or a release withdrawn) is seen at once and
// nothing is fetched.
TEST_F(PoliteCheck, AtStartAsksBeforeOfferingAKeptRelease) {
  const auto t = now();
  const KeptManifest kept{server_->url("/latest.json"),
                          manifest_,
                          {"\"m1\"", std::nullopt},
                          signature_file(manifest_, validity(t - 60, t + 3600)),
                          {},
                          t - 60};
  ASSERT_TRUE(write_kept_manifest(app_dir(), kept).ok());
  const auto halted =
      manifest_json("0.3.0", server_->url("/p.bin"), R"("notes":"Release notes","rollout":{"percent":0},)");
  server_->script("/latest.json", with_etag(ScriptedResponse::ok(halted), "\"m2\""));
  server_->script("/latest.json.minisig",
                  ScriptedResponse::ok(signature_file(halted, validity(t - 30, t + 3600)), "text/plain"));
  EXPECT_EQ(tool("check-at-start"), kUpToDate);
  const auto asked = manifest_requests(*server_);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("If-None-Match"), "\"m1\"");
  for (const auto& request : server_->requests()) EXPECT_NE(request.path(), "/p.bin");
  EXPECT_EQ(read_kept_manifest(app_dir())->manifest, halted);
}

// Without a kept manifest it can answer from, the check at start is an automatic check: it asks
// (conditionally where it kept something), records the confirmation, and waits out a pause.
TEST_F(PoliteCheck, AtStartAsksWhenTheKeptManifestCannotAnswer) {
  const auto t = now();
  // A manifest with nothing newer: the kind the check at start may answer from.
  const auto current = manifest_json("0.1.0", server_->url("/p1.bin"));
  const auto valid = signature_file(current, validity(t - 60, t + 3600));
  const auto expired = signature_file(current, validity(t - 7200, t - 60));
  const std::int64_t fresh_for = kKeptManifestFreshFor.count();
  struct Case {
    const char* name;
    std::optional<std::int64_t> confirmed_at;  // of the kept manifest
    std::string signature;
    std::string url;  // the kept manifest's; empty: nothing kept
  };
  const auto url = server_->url("/latest.json");
  const Case cases[] = {
      {"nothing kept", t, valid, ""},
      {"kept by an older build, no confirmation recorded", std::nullopt, valid, url},
      {"confirmed longer ago than the bound", t - fresh_for - 60, valid, url},
      {"confirmed just at the bound", t - fresh_for, valid, url},
      {"confirmed ahead of the clock", t + 3600, valid, url},
      {"expired since it was confirmed", t - 60, expired, url},
      {"kept for another endpoint", t - 60, valid, server_->url("/other.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app_dir() / kKeptManifestFile);
    if (!c.url.empty()) {
      const KeptManifest kept{c.url, current, {"\"m1\"", std::nullopt}, c.signature, {}, c.confirmed_at};
      ASSERT_TRUE(write_kept_manifest(app_dir(), kept).ok());
    }
    server_->clear_requests();
    server_->script("/latest.json", with_etag(ScriptedResponse::ok(current), "\"m1\""));
    server_->script("/latest.json.minisig", ScriptedResponse::ok(valid, "text/plain"));
    EXPECT_EQ(tool("check-at-start"), kUpToDate);
    const auto asked = manifest_requests(*server_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("If-None-Match").has_value(), c.url == url);
    const auto kept = read_kept_manifest(app_dir());
    ASSERT_TRUE(kept && kept->confirmed_at);
    EXPECT_GE(*kept->confirmed_at, t);
    EXPECT_LE(*kept->confirmed_at, now());
  }

  // A pause applies as to any automatic check.
  fs::remove_all(app_dir() / kKeptManifestFile);
  ASSERT_TRUE(write_check_pause(app_dir(), now() + 600).ok());
  server_->clear_requests();
  EXPECT_EQ(tool("check-at-start"), kUnavailable);
  EXPECT_TRUE(server_->requests().empty());
}

// A release published while the copy was closed: its check at start answers from what it kept,
// and the next automatic check or a manual check finds the new release.
TEST_F(PoliteCheck, ReleaseReplacedWhileClosedIsFoundByTheNextCheck) {
  const auto t = now();
  const auto newer = manifest_json("0.4.0", server_->url("/p4.bin"));
  const auto current = manifest_json("0.1.0", server_->url("/p1.bin"));
  const KeptManifest kept{server_->url("/latest.json"),
                          current,
                          {"\"m1\"", std::nullopt},
                          signature_file(current, validity(t - 60, t + 3600)),
                          {},
                          t - 3600};
  server_->script("/latest.json", with_etag(ScriptedResponse::ok(newer), "\"m2\""));
  server_->script("/latest.json.minisig",
                  ScriptedResponse::ok(signature_file(newer, validity(t - 30, t + 3600)), "text/plain"));
  const auto available_0_4 = "{\"status\":\"available\",\"version\":\"0.4.0\",\"notes\":\"Release notes\"}\n";
  for (const char* next : {"check", "check-manual"}) {
    SCOPED_TRACE(next);
    // Each round starts as a copy that has seen nothing newer; after the first round the newer
    // signature's timestamp would make the kept one too old to answer from.
    fs::remove_all(app_dir() / kUpdateTrustFile);
    ASSERT_TRUE(write_kept_manifest(app_dir(), kept).ok());
    server_->clear_requests();
    EXPECT_EQ(tool("check-at-start"), kUpToDate);
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_EQ(tool(next), available_0_4);
    const auto asked = manifest_requests(*server_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("If-None-Match"), "\"m1\"");
    EXPECT_EQ(read_kept_manifest(app_dir())->manifest, newer);
  }
}

// A 429 with Retry-After answers that check as any failure status does, then keeps automatic
// checks off the network until then; a manual check asks at once.
TEST_F(PoliteCheck, RetryAfterPausesAutomaticChecksOnly) {
  auto busy = ScriptedResponse::with_status(429);
  busy.headers.emplace_back("Retry-After", "120");
  server_->script("/latest.json", {busy, ScriptedResponse::ok(manifest_)});
  server_->script("/latest.json.minisig", ScriptedResponse::with_status(404));

  const auto before = now();
  EXPECT_EQ(tool("check"), kUnavailable);
  const auto until = read_check_pause(app_dir());
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + 120);
  EXPECT_LE(*until, now() + 120);

  EXPECT_EQ(tool("check"), kUnavailable);
  EXPECT_EQ(manifest_requests(*server_).size(), 1u);
  EXPECT_EQ(tool("check-manual"), kAvailable);
  EXPECT_EQ(manifest_requests(*server_).size(), 2u);

  // Once the time has passed, automatic checks ask again.
  ASSERT_TRUE(write_check_pause(app_dir(), now() - 1).ok());
  EXPECT_EQ(tool("check"), kAvailable);
  EXPECT_EQ(manifest_requests(*server_).size(), 3u);
}

TEST(RetryAfter, ValuesAndTheirCap) {
  const std::int64_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::int64_t day = 24 * 3600;
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::int64_t> until;
  };
  const Case cases[] = {
      {"seconds", "120", t + 120},
      {"seconds with spaces", " 30 ", t + 30},
      {"zero asks for no wait", "0", std::nullopt},
      {"seconds beyond a day are capped", "999999", t + day},
      {"far too many digits", "99999999999999999999", std::nullopt},
      {"negative", "-5", std::nullopt},
      {"HTTP date ahead", "Sun, 06 Nov 1994 09:49:37 GMT", t + 3600},
      {"HTTP date beyond a day is capped", "Tue, 08 Nov 1994 08:49:37 GMT", t + day},
      {"HTTP date past", "Sun, 06 Nov 1994 08:00:00 GMT", std::nullopt},
      {"obsolete date form", "Sunday, 06-Nov-94 09:49:37 GMT", std::nullopt},
      {"bad month", "Sun, 06 Nox 1994 09:49:37 GMT", std::nullopt},
      {"garbage", "soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_until(c.value, t), c.until) << c.name;
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), t);
}

TEST(KeptManifestFile, RoundTripsBytesAndRefusesDamage) {
  const KeptManifest kept{"https://h/latest.json",
                          std::string("{\"a\":1}\n\xff", 9),
                          {"\"e\"", "Sun"},
                          std::nullopt,
                          {},
                          1'700'000'000};
  EXPECT_EQ(parse_kept_manifest(kept_manifest_text(kept)), kept);
  // A record of an older build has no confirmation time and is read as it stands.
  const auto older = parse_kept_manifest(R"({"url":"u","manifest":"e30=","signature":null,"etag":"\"e\""})");
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->confirmed_at);
  EXPECT_EQ(older->manifest_validators.etag, "\"e\"");
  for (const char* damaged :
       {"", "{}", R"({"url":"u","manifest":"!!","signature":null})",
        R"({"url":"u","manifest":"e30=","signature":null,"etag":5})", R"({"url":"u","manifest":"e30="})",
        R"({"url":"u","manifest":"e30=","signature":null,"confirmed_at":"1700000000"})",
        R"({"url":"u","manifest":"e30=","signature":null,"confirmed_at":-1})",
        R"({"url":"u","manifest":"e30=","signature":null,"confirmed_at":1.5})",
        R"({"url":"u","manifest":"e30=","signature":null,"confirmed_at":18446744073709551615})"}) {
    EXPECT_FALSE(parse_kept_manifest(damaged)) << damaged;
  }
}

}  // namespace
}  // namespace quorvel::update_flow

namespace quorvel::update_flow {
namespace {

// nginx as publishers run it: the release folder as static files, with its default ETag and
// Last-Modified. The second check gets a 304 for the manifest and for its signature.
class NginxHost : public PoliteCheck {
 protected:
  void TearDown() override {
    if (nginx_ > 0) {
      ::kill(nginx_, SIGTERM);
      ::waitpid(nginx_, nullptr, 0);
    }
  }

  // Starts nginx on a free loopback port with the test certificates, serving `root`.
  bool start_nginx(const fs::path& root) {
    const auto* certificates = test::TestCertificates::shared();
    port_ = [&] {
      test::HttpsServer probe(*certificates);
      const int port = probe.port();
      probe.stop();
      return port;
    }();
    const auto prefix = scratch_ / "nginx";
    fs::create_directories(prefix / "logs");
    test::write_file(
        prefix / "nginx.conf",
        "daemon off;\nmaster_process off;\npid " + (prefix / "nginx.pid").string() + ";\nerror_log " +
            (prefix / "logs" / "error.log").string() + ";\nevents {}\nhttp {\n  access_log " +
            (prefix / "logs" / "access.log").string() + ";\n  client_body_temp_path " +
            (prefix / "body").string() + ";\n  proxy_temp_path " + (prefix / "proxy").string() +
            ";\n  fastcgi_temp_path " + (prefix / "fastcgi").string() + ";\n  uwsgi_temp_path " +
            (prefix / "uwsgi").string() + ";\n  scgi_temp_path " + (prefix / "scgi").string() +
            ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " ssl;\n    ssl_certificate " +
            certificates->server_cert.string() + ";\n    ssl_certificate_key " +
            certificates->server_key.string() + ";\n    root " + root.string() +
            ";\n    location = /latest.json { add_header Cache-Control \"max-age=300\"; }\n  }\n}\n");
    nginx_ = ::fork();
    if (nginx_ == 0) {
      ::execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (prefix / "nginx.conf").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (test::run_program({"curl", "-s", "-o", "/dev/null", "--cacert", certificates->ca_cert.string(),
                             "https://127.0.0.1:" + std::to_string(port_) + "/"}) == 0)
        return true;
      ::usleep(50'000);
    }
    return false;
  }

  pid_t nginx_ = -1;
  int port_ = 0;
};

TEST_F(NginxHost, SecondCheckGetsNotModified) {
  if (!test::have_program("nginx")) GTEST_SKIP() << "nginx is needed";
  const auto site = scratch_ / "site";
  const auto t = now();
  test::write_file(site / "latest.json", manifest_);
  test::write_file(site / "latest.json.minisig", signature_file(manifest_, validity(t - 60, t + 3600)));
  ASSERT_TRUE(start_nginx(site)) << test::read_file(scratch_ / "nginx" / "logs" / "error.log");
  const auto url = "https://127.0.0.1:" + std::to_string(port_) + "/latest.json";
  write_file(app_dir() / "update-settings.json", R"({"endpoints":[")" + url + "\"]}");

  EXPECT_EQ(tool("check"), kAvailable);
  const auto kept = read_kept_manifest(app_dir());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->manifest_validators.etag);
  EXPECT_EQ(tool("check"), kAvailable);

  // nginx's access log: request line and status of each request.
  const auto log = test::read_file(scratch_ / "nginx" / "logs" / "access.log");
  const auto count = [&log](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\"GET /latest.json HTTP/1.1\" 200"), 1u) << log;
  EXPECT_EQ(count("\"GET /latest.json HTTP/1.1\" 304"), 1u) << log;
  EXPECT_EQ(count("\"GET /latest.json.minisig HTTP/1.1\" 304"), 1u) << log;
}

}  // namespace
}  // namespace quorvel::update_flow
