// Signed release manifests through quorvel-update-tool against the loopback server, with
// signatures made by the minisign tool: what an installation accepts before and after it has seen
// a signed manifest, and the release tool's manifest signature and its renewal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "formats/minisign_text.hpp"
#include "support/archives.hpp"
#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/check/manifest_signature.hpp"
#include "update_flow/check/update_trust.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using test::MinisignKey;
using test::ScriptedResponse;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";
const std::string kRelease = std::string(QUORVEL_BINARY_DIR) + "/quorvel-release";

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string validity(std::int64_t timestamp, std::int64_t expires) {
  return "timestamp:" + std::to_string(timestamp) + "\texpires:" + std::to_string(expires);
}

const std::string kAvailable = R"({"status":"available","version":"0.3.0","notes":"Release notes"})"
                               "\n";
const std::string kReady =
    "update-phase {\"phase\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"Release notes\"}\n"
    "{\"status\":\"ready\",\"version\":\"0.3.0\",\"notes\":\"Release notes\"}\n";
const std::string kUnavailable = "{\"status\":\"unavailable\"}\n";

class SignedManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is needed";
    QUORVEL_START_SERVER(server_);
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    today_.emplace(scratch_ / "today");
    spare_.emplace(scratch_ / "spare");
    stranger_.emplace(scratch_ / "stranger");
    keys_ = today_->public_key_text() + "," + spare_->public_key_text();
    use_endpoints({"/latest.json"});
  }

  void use_endpoints(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "\"" : ",\"") + server_->url(path) + "\"";
    write_file(data_ / "app.quorvel" / "update-settings.json", R"({"endpoints":[)" + list + "]}");
  }

  // The manifest of 0.3.0 whose package is signed by `package_key`.
  std::string manifest(const MinisignKey& package_key, const std::string& notes = "Release notes") {
    const std::string package = test::kElfStart + "program 0.3.0";
    server_->script("/p.bin", ScriptedResponse::ok(package, "application/octet-stream"));
    const auto signature = package_key.sign(package, "timestamp:1\tfile:p.bin\tversion:0.3.0");
    return R"({"version":"0.3.0","notes":")" + notes + R"(","platforms":{"linux-x86_64":{"url":")" +
           server_->url("/p.bin") + R"(","signature":")" + signature + R"("}}})";
  }

  // The text of a minisign signature file over `bytes`.
  std::string signature_file(const MinisignKey& key, const std::string& bytes, const std::string& comment) {
    static int counter = 0;
    const auto file = scratch_ / ("manifest-" + std::to_string(counter++) + ".json");
    test::write_file(file, bytes);
    (void)key.sign_file(file, comment);
    return test::read_file(file.string() + ".minisig");
  }

  // Serves a manifest at `path`, with a signature file when one is given (404 otherwise).
  void serve(const std::string& path, const std::string& manifest_bytes,
             const std::optional<std::string>& signature = std::nullopt) {
    server_->script(path, ScriptedResponse::ok(manifest_bytes));
    if (signature) {
      server_->script(path + ".minisig", ScriptedResponse::ok(*signature, "text/plain"));
    } else {
      server_->script(path + ".minisig", ScriptedResponse::with_status(404));
    }
  }

  std::string tool(const std::string& steps) {
    const auto env = "XDG_DATA_HOME='" + data_.string() + "' SSL_CERT_FILE='" +
                     test::TestCertificates::shared()->ca_cert.string() + "' ";
    return test::without_progress_lines(output_of(env + kTool + " pubkey=" + keys_ + " " + steps));
  }

  [[nodiscard]] fs::path trust_file() const { return data_ / "app.quorvel" / kUpdateTrustFile; }
  [[nodiscard]] UpdateTrust trust() const {
    return parse_update_trust(test::read_file(trust_file())).value_or(UpdateTrust{false, -1});
  }

  std::unique_ptr<test::HttpsServer> server_;
  test::ScratchDir scratch_;
  fs::path data_ = scratch_ / "data";
  std::optional<MinisignKey> today_, spare_, stranger_;
  std::string keys_;
};

TEST_F(SignedManifest, UnsignedManifestsKeepWorkingUntilASignedOneIsAccepted) {
  // A publisher who does not sign: the answers of an unsigned check, and nothing remembered.
  serve("/latest.json", manifest(*today_));
  EXPECT_EQ(tool("check"), kAvailable);
  serve("/latest.json", R"({"version":"0.2.0","url":"https://x/p","signature":"s"})");
  EXPECT_EQ(tool("check"), "{\"status\":\"upToDate\"}\n");
  serve("/latest.json", R"({"version":"0.3.0","url":"https://x/p"})");
  EXPECT_EQ(tool("check"), kUnavailable);
  EXPECT_FALSE(fs::exists(trust_file()));

  // A signature file that is there but not readable as one is never taken for a missing one.
  serve("/latest.json", manifest(*today_));
  server_->script("/latest.json.minisig", ScriptedResponse::with_status(500));
  EXPECT_EQ(tool("check"), kUnavailable);
  server_->script("/latest.json.minisig",
                  ScriptedResponse::ok(std::string(kMaxManifestSignatureBytes + 1, 'x')));
  EXPECT_EQ(tool("check"), kUnavailable);
  EXPECT_FALSE(fs::exists(trust_file()));
}

TEST_F(SignedManifest, OnceASignedManifestIsAcceptedOnlyNewerValidSignedOnesAre) {
  const auto t = now();
  const auto genuine = manifest(*today_);
  serve("/latest.json", genuine, signature_file(*today_, genuine, validity(t, t + 3600)));
  EXPECT_EQ(tool("check"), kAvailable);
  EXPECT_EQ(trust(), (UpdateTrust{true, t}));

  const auto edited = manifest(*today_, "Edited notes");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> signature;
  };
  const Case refused[] = {
      {"unsigned", genuine, std::nullopt},
      {"older", genuine, signature_file(*today_, genuine, validity(t - 100, t + 3600))},
      {"expired", genuine, signature_file(*today_, genuine, validity(t + 10, t - 1))},
      {"notes edited after signing", edited, signature_file(*today_, genuine, validity(t + 10, t + 3600))},
      {"unknown key", genuine, signature_file(*stranger_, genuine, validity(t + 10, t + 3600))},
      {"no expiry in the trusted comment", genuine,
       signature_file(*today_, genuine, "timestamp:" + std::to_string(t + 10))},
      {"signature of another manifest", genuine, signature_file(*today_, edited, validity(t + 10, t + 3600))},
  };
  for (const auto& c : refused) {
    serve("/latest.json", c.bytes, c.signature);
    EXPECT_EQ(tool("check-manual"), kUnavailable) << c.name;
    EXPECT_EQ(trust(), (UpdateTrust{true, t})) << c.name;
  }

  // The endpoint loop goes on past a refused manifest; the same timestamp again is not older.
  // The signature lies beside the manifest whatever the query of its URL.
  use_endpoints({"/unsigned.json", "/latest.json?from={{current_version}}"});
  serve("/unsigned.json", genuine);
  serve("/latest.json", genuine, signature_file(*today_, genuine, validity(t, t + 3600)));
  server_->clear_requests();
  EXPECT_EQ(tool("check"), kAvailable);
  std::vector<std::string> targets;
  for (const auto& request : server_->requests()) targets.push_back(request.target);
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/unsigned.json", "/unsigned.json.minisig", "/latest.json?from=0.2.0",
                                      "/latest.json.minisig?from=0.2.0"}));

  // A newer signature raises what is remembered.
  serve("/latest.json", genuine, signature_file(*today_, genuine, validity(t + 50, t + 3600)));
  EXPECT_EQ(tool("check download"), kAvailable + kReady);
  EXPECT_EQ(trust(), (UpdateTrust{true, t + 50}));
}

// A damaged memory of what was accepted never lets an unsigned manifest through; a valid signed
// one is accepted and rewrites the file.
TEST_F(SignedManifest, DamagedTrustFileRequiresSignatures) {
  const auto t = now();
  const auto genuine = manifest(*today_);
  for (const std::string damage : {"", "{\"signing_required\":false}",
                                   "{\"signing_required\":false,"
                                   "\"newest_timestamp\":5} x"}) {
    write_file(trust_file(), damage);
    serve("/latest.json", genuine);
    EXPECT_EQ(tool("check"), kUnavailable) << damage;
    serve("/latest.json", genuine, signature_file(*today_, genuine, validity(t, t + 3600)));
    EXPECT_EQ(tool("check"), kAvailable) << damage;
    EXPECT_EQ(trust(), (UpdateTrust{true, t})) << damage;
  }
  fs::remove(trust_file());
  fs::create_directory(trust_file());
  serve("/latest.json", genuine);
  EXPECT_EQ(tool("check"), kUnavailable);
}

// A manifest dated beyond the clock tolerance never raises what is remembered, so one signed on a
// machine whose clock ran years ahead cannot make every correctly dated manifest "older". A
// remembered date beyond the bound (left by an older build) is not credible: a correctly dated
// manifest replaces it, and the same far date again is accepted without changing it.
TEST_F(SignedManifest, TimestampsPastTheClockToleranceAreNeverRemembered) {
  const auto t = now();
  const auto tolerance = kManifestClockTolerance.count();
  const auto ten_years = t + 10 * 365 * 24 * 3600;
  const auto raised = "{\"signing_required\":true,\"newest_timestamp\":" + std::to_string(ten_years) + "}\n";
  const auto genuine = manifest(*today_);
  struct Case {
    const char* name;
    std::optional<std::string> trust_before;  // none: no file
    std::int64_t timestamp;
    std::string answer;
    std::optional<UpdateTrust> trust_after;  // none: the file as it was, byte for byte
  };
  const Case cases[] = {
      {"ten years ahead, fresh installation", std::nullopt, ten_years, kUnavailable, std::nullopt},
      {"ten years ahead, after a signed manifest", update_trust_text({true, t - 60}), ten_years, kUnavailable,
       std::nullopt},
      {"just past the tolerance", update_trust_text({true, t - 60}), t + tolerance + 600, kUnavailable,
       std::nullopt},
      {"an hour ahead", update_trust_text({true, t - 60}), t + 3600, kAvailable, UpdateTrust{true, t + 3600}},
      {"an hour ahead, fresh installation", std::nullopt, t + 3600, kAvailable, UpdateTrust{true, t + 3600}},
      {"raised by an older build, correctly dated", raised, t, kAvailable, UpdateTrust{true, t}},
      {"raised by an older build, the raised date again", raised, ten_years, kAvailable, std::nullopt},
      {"raised by an older build, later still", raised, ten_years + 1, kUnavailable, std::nullopt},
      {"raised to the largest value", update_trust_text({true, INT64_MAX}), t, kAvailable,
       UpdateTrust{true, t}},
  };
  for (const auto& c : cases) {
    fs::remove(trust_file());
    if (c.trust_before) write_file(trust_file(), *c.trust_before);
    serve("/latest.json", genuine, signature_file(*today_, genuine, validity(c.timestamp, t + 3600)));
    EXPECT_EQ(tool("check"), c.answer) << c.name;
    if (c.trust_after) {
      EXPECT_EQ(trust(), *c.trust_after) << c.name;
    } else if (c.trust_before) {
      EXPECT_EQ(test::read_file(trust_file()), *c.trust_before) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(trust_file())) << c.name;
    }
  }
}

// The spare key kept offline: a package and a manifest it signed are accepted, to the end.
TEST_F(SignedManifest, SecondCompiledInKeySignsPackagesAndManifests) {
  const auto t = now();
  const auto genuine = manifest(*spare_);
  serve("/latest.json", genuine, signature_file(*spare_, genuine, validity(t, t + 3600)));
  EXPECT_EQ(tool("check download"), kAvailable + kReady);
  EXPECT_EQ(trust(), (UpdateTrust{true, t}));

  // With only the spare key compiled in, the signing key of today is a stranger.
  keys_ = spare_->public_key_text();
  const auto by_today = manifest(*today_);
  serve("/latest.json", by_today, signature_file(*today_, by_today, validity(t + 1, t + 3600)));
  EXPECT_EQ(tool("check"), kUnavailable);
}

// Manifest signatures are made with the package keys and name no version, so the version rule
// lets one pass as the signature of a package for any version; but the bytes it covers are JSON,
// which neither installation path takes for a program or an installer.
TEST_F(SignedManifest, ManifestAndItsSignatureNeverInstallAsAPackage) {
  const auto t = now();
  const auto genuine = manifest(*today_);
  const auto signature = signature_file(*today_, genuine, validity(t, t + 3600));
  server_->script("/old-latest.json", ScriptedResponse::ok(genuine, "application/octet-stream"));
  const auto offer = R"({"version":"0.3.0","notes":"Release notes","platforms":{"linux-x86_64":{"url":")" +
                     server_->url("/old-latest.json") + R"(","signature":")" + test::base64(signature) +
                     R"("}}})";
  serve("/latest.json", offer);
  const auto program = scratch_ / "installed" / "quorvel";
  const auto program_bytes = test::kElfStart + "program 0.2.0";
  test::write_file(program, program_bytes);

  const auto on_request = tool("program=" + program.string() + " check download install");
  EXPECT_EQ(on_request.rfind(kAvailable + kReady, 0), 0u) << on_request;
  EXPECT_EQ(on_request.find("installed"), std::string::npos) << on_request;
  EXPECT_EQ(on_request.find("restart"), std::string::npos) << on_request;
  EXPECT_EQ(test::read_file(program), program_bytes);

  EXPECT_EQ(tool("check download startup=" + program.string()), kAvailable + kReady + "startup: failed\n");
  EXPECT_EQ(test::read_file(program), program_bytes);
}

// The release tool signs latest.json, and --resign renews that signature without touching the
// manifest; the renewed manifest is accepted, also after the first.
TEST_F(SignedManifest, ReleaseToolSignsAndRenewsTheManifest) {
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  const auto site = scratch_ / "site";
  test::write_file(scratch_ / "build" / "quorvel", test::kElfStart + "program 0.3.0");
  std::string out;
  ASSERT_EQ(test::run_program({kRelease, "--version", "0.3.0", "--secret-key",
                               today_->secret_key_file().string(), "--base-url", server_->url(""), "--out",
                               site.string(), "--program", (scratch_ / "build" / "quorvel").string(),
                               "--notes", "Release notes", "--expires-in-days", "3"},
                              {}, &out),
            0)
      << out;
  EXPECT_EQ(out, "quorvel-0.3.0-linux-x86_64.bin\nlatest.json\nlatest.json.minisig\n");
  EXPECT_EQ(test::names_in(site),
            (std::vector<std::string>{"latest.json", "latest.json.minisig", "quorvel-0.3.0-linux-x86_64.bin",
                                      "quorvel-0.3.0-linux-x86_64.bin.sig"}));
  const auto manifest_bytes = test::read_file(site / "latest.json");
  const auto first_signature = test::read_file(site / "latest.json.minisig");
  const auto comment_of = [](const std::string& signature) {
    const auto start = signature.find("\ntrusted comment: ") + 18;
    return signature.substr(start, signature.find('\n', start) - start);
  };
  // Prehashed ("ED"), and valid for the three days asked for.
  const auto first_comment = comment_of(first_signature);
  const auto first_validity = formats::manifest_validity(first_comment);
  ASSERT_TRUE(first_validity) << first_comment;
  EXPECT_EQ(first_validity->expires - first_validity->timestamp, 3 * 24 * 3600);
  EXPECT_EQ(first_signature.substr(first_signature.find('\n') + 1, 2), "RU");

  server_->script("/quorvel-0.3.0-linux-x86_64.bin",
                  ScriptedResponse::ok(test::read_file(site / "quorvel-0.3.0-linux-x86_64.bin"),
                                       "application/octet-stream"));
  serve("/latest.json", manifest_bytes, first_signature);
  EXPECT_EQ(tool("check"), kAvailable);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  out.clear();
  ASSERT_EQ(test::run_program({kRelease, "--resign", "--secret-key", today_->secret_key_file().string(),
                               "--out", site.string()},
                              {}, &out),
            0)
      << out;
  EXPECT_EQ(out, "latest.json.minisig\n");
  EXPECT_EQ(test::read_file(site / "latest.json"), manifest_bytes);
  const auto renewed = test::read_file(site / "latest.json.minisig");
  const auto renewed_validity = formats::manifest_validity(comment_of(renewed));
  ASSERT_TRUE(renewed_validity);
  EXPECT_GT(renewed_validity->timestamp, first_validity->timestamp);
  EXPECT_EQ(renewed_validity->expires - renewed_validity->timestamp, 14 * 24 * 3600);

  serve("/latest.json", manifest_bytes, renewed);
  EXPECT_EQ(tool("check download"), kAvailable + kReady);
  EXPECT_EQ(trust(), (UpdateTrust{true, renewed_validity->timestamp}));
  // The first signature is now older than what was accepted.
  serve("/latest.json", manifest_bytes, first_signature);
  EXPECT_EQ(tool("check"), kUnavailable);

  // Nothing to re-sign, or a release option beside --resign: refused, nothing written.
  EXPECT_EQ(test::run_program({kRelease, "--resign", "--secret-key", today_->secret_key_file().string(),
                               "--out", (scratch_ / "empty").string()}),
            2);
  EXPECT_EQ(test::run_program({kRelease, "--resign", "--version", "0.3.0", "--secret-key",
                               today_->secret_key_file().string(), "--out", site.string()}),
            2);
  EXPECT_EQ(test::read_file(site / "latest.json.minisig"), renewed);
}

// A copy whose update-trust.json an older build raised ten years ahead took only manifests dated
// at least that far. The release carrying the clock bound is published with --timestamp set to
// the raised date (the only thing an older build compares besides signature and expiry), so the
// copy updates; once the manifest is signed normally again, the copy on the new build is back to
// correctly dated manifests.
TEST_F(SignedManifest, ReleaseToolTimestampRecoversATrustFileRaisedByAnOlderBuild) {
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  const auto raised = now() + 10 * 365 * 24 * 3600;
  const auto raised_text =
      "{\"signing_required\":true,\"newest_timestamp\":" + std::to_string(raised) + "}\n";
  write_file(trust_file(), raised_text);

  const auto site = scratch_ / "site";
  test::write_file(scratch_ / "build" / "quorvel", test::kElfStart + "program 0.3.0");
  const std::string key = today_->secret_key_file().string();
  ASSERT_EQ(
      test::run_program({kRelease, "--version", "0.3.0", "--secret-key", key, "--base-url", server_->url(""),
                         "--out", site.string(), "--program", (scratch_ / "build" / "quorvel").string(),
                         "--notes", "Release notes", "--timestamp", std::to_string(raised)}),
      0);
  const auto validity_of_site = [&] {
    const auto signature = test::read_file(site / "latest.json.minisig");
    const auto start = signature.find("\ntrusted comment: ") + 18;
    return formats::manifest_validity(signature.substr(start, signature.find('\n', start) - start));
  };
  const auto recovery = validity_of_site();
  ASSERT_TRUE(recovery);
  EXPECT_EQ(recovery->timestamp, raised);
  // The expiry still counts from the clock: the recovery signature needs renewing like any other.
  EXPECT_NEAR(static_cast<double>(recovery->expires - now()), 14.0 * 24 * 3600, 60.0);

  server_->script("/quorvel-0.3.0-linux-x86_64.bin",
                  ScriptedResponse::ok(test::read_file(site / "quorvel-0.3.0-linux-x86_64.bin"),
                                       "application/octet-stream"));
  const auto serve_site = [&] {
    serve("/latest.json", test::read_file(site / "latest.json"),
          test::read_file(site / "latest.json.minisig"));
  };
  serve_site();
  EXPECT_EQ(tool("check download"), kAvailable + kReady);
  EXPECT_EQ(test::read_file(trust_file()), raised_text);

  // The scheduled renewal keeps the raised date while copies are still catching up.
  ASSERT_EQ(test::run_program({kRelease, "--resign", "--secret-key", key, "--out", site.string(),
                               "--timestamp", std::to_string(raised)}),
            0);
  EXPECT_EQ(validity_of_site()->timestamp, raised);
  serve_site();
  EXPECT_EQ(tool("check"), kAvailable);

  // Signed normally again: accepted, and what is remembered is a credible date once more.
  ASSERT_EQ(test::run_program({kRelease, "--resign", "--secret-key", key, "--out", site.string()}), 0);
  const auto normal = validity_of_site();
  ASSERT_TRUE(normal);
  EXPECT_LE(normal->timestamp, now());
  serve_site();
  EXPECT_EQ(tool("check"), kAvailable);
  EXPECT_EQ(trust(), (UpdateTrust{true, normal->timestamp}));

  // From then on the far date is refused like any other.
  serve("/latest.json", test::read_file(site / "latest.json"),
        signature_file(*today_, test::read_file(site / "latest.json"), validity(raised, now() + 3600)));
  EXPECT_EQ(tool("check"), kUnavailable);
  EXPECT_EQ(trust(), (UpdateTrust{true, normal->timestamp}));
}

}  // namespace
}  // namespace quorvel::update_flow
