// Staged rollouts: the share of install ids a rollout offers a release to, the manifest's rollout
// object, the install id kept in the data folder, and through quorvel-update-tool against the
// loopback server what automatic and manual checks answer, also for a release made by
// quorvel-release --rollout, and that a held-back check leaves a started download alone.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "support/signing.hpp"
#include "support/tool_output.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/check/rollout.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using test::ScriptedResponse;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";
const std::string kRelease = std::string(QUORVEL_BINARY_DIR) + "/quorvel-release";
// These are compared as whole output, closing newline included, so a check that printed one extra
// line would fail. The notes text has to match what each test puts into its manifest.
const std::string kAvailable =
    "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"Release notes\"}\n";
const std::string kUpToDate = "{\"status\":\"upToDate\"}\n";

// The ids are random on every run, so this number has to be large enough for the tolerances below.
// At a 50 percent target the spread of the measured share is about 0.16 points, which puts the
// allowed 1.0 point more than six standard deviations away.
constexpr int kInstalls = 100000;

std::vector<InstallId> install_ids() {
  std::vector<InstallId> ids(kInstalls);
  for (auto& id : ids) id = random_install_id();
  return ids;
}

TEST(RolloutBuckets, SharesMatchTheTargetAndReleasesDrawAfresh) {
  const auto ids = install_ids();
  for (const double target : {0.0, 10.0, 50.0, 90.0, 100.0}) {
    int offered = 0;
    // The rollout has only a percentage, with no start or days, so there is nothing for the time
    // argument 0 to be measured against.
    for (const auto& id : ids) offered += within_rollout(Rollout{target}, id, "0.3.0", 0) ? 1 : 0;
    EXPECT_NEAR(100.0 * offered / kInstalls, target, 1.0) << target;
    // The tolerance above would accept up to 1000 offers at a target of 0. A halted rollout must
    // reach nobody and a full one must leave nobody out, so both ends are checked exactly.
    if (target == 0) EXPECT_EQ(offered, 0);
    if (target == 100) EXPECT_EQ(offered, kInstalls);
  }

  // The buckets of two releases are uncorrelated; one release's bucket is stable.
  double sum_a = 0, sum_b = 0, sum_ab = 0, sum_aa = 0, sum_bb = 0;
  // One pass gathers the sums for Pearson's correlation between an install's buckets for two
  // versions. If the version did not enter into the bucket, a and b would be equal and the result
  // 1, and the same installs would be first in line for every release.
  for (const auto& id : ids) {
    const double a = rollout_bucket(id, "0.3.0");
    const double b = rollout_bucket(id, "0.4.0");
    sum_a += a, sum_b += b, sum_ab += a * b, sum_aa += a * a, sum_bb += b * b;
  }
  const double n = kInstalls;
  // This is the covariance divided by the root of both variances, with the common factor n
  // cancelled. For independent buckets it strays from 0 by about 1/sqrt(100000), or 0.003, so the
  // limit of 0.02 leaves ample room for chance.
  const double correlation =
      (sum_ab - sum_a * sum_b / n) / std::sqrt((sum_aa - sum_a * sum_a / n) * (sum_bb - sum_b * sum_b / n));
  EXPECT_LT(std::abs(correlation), 0.02);
  // Exact equality of the doubles is intended: the bucket must depend on nothing but the id and
  // the version, otherwise an install could drop out of a rollout that had already reached it.
  EXPECT_EQ(rollout_bucket(ids[0], "0.3.0"), rollout_bucket(ids[0], "0.3.0"));
}

TEST(RolloutShare, RisesLinearlyOverTheDays) {
  const std::int64_t start = 1'000'000;
  const std::int64_t day = kSecondsPerDay;
  struct Case {
    const char* name;
    Rollout rollout;
    std::int64_t now;
    double share;
  };
  // The share climbs from the starting percentage to 100 over the given days. From 20 with two of
  // four days gone it is 20 + 80 * 2/4 = 60. Before the start it is 0, and five days into a
  // four-day rollout it stays at 100.
  const Case cases[] = {
      {"fixed", {25, std::nullopt, std::nullopt}, start, 25},
      {"before the start", {0, start, 4}, start - day, 0},
      {"one day of four", {0, start, 4}, start + day, 25},
      {"half way from 20", {20, start, 4}, start + 2 * day, 60},
      {"after the last day", {0, start, 4}, start + 5 * day, 100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(rollout_share(c.rollout, c.now), c.share) << c.name;
}

TEST(RolloutManifest, ReadsTheRolloutObjectAndCriticalFlag) {
  // The extra text is pasted between two members of the object, so it must be empty or end with a
  // comma for the JSON to stay valid.
  const auto with = [](const std::string& extra) {
    return R"({"version":"0.3.0",)" + extra + R"("url":"https://h/p","signature":"s"})";
  };
  struct Case {
    const char* name;
    std::string extra;
    std::optional<Rollout> rollout;  // none: refused
    bool critical = false;
  };
  // Each of these must parse; an empty optional here means that the manifest carried no rollout
  // object. 1797206400 is midnight UTC on 2026-12-14, and 01:00 at offset +01:00 is the same
  // moment, so both dated cases expect one number. Where only a start and days are given, the
  // percentage is 0.
  const Case cases[] = {
      {"no rollout", "", std::nullopt},
      {"percent", R"("rollout":{"percent":12.5},)", Rollout{12.5}},
      {"halted", R"("rollout":{"percent":0},)", Rollout{0}},
      {"over days", R"("rollout":{"start":"2026-12-14T00:00:00Z","days":7},)", Rollout{0, 1797206400, 7}},
      {"from a percent over days, with an offset",
       R"("rollout":{"percent":5,"start":"2026-12-14T01:00:00+01:00","days":7},)", Rollout{5, 1797206400, 7}},
      {"critical", R"("rollout":{"percent":0},"critical":true,)", Rollout{0}, true},
  };
  for (const auto& c : cases) {
    const auto read = parse_manifest(with(c.extra));
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(read)) << c.name;
    EXPECT_EQ(std::get<ReleaseManifest>(read).rollout, c.rollout) << c.name;
    EXPECT_EQ(std::get<ReleaseManifest>(read).critical, c.critical) << c.name;
  }
  // Each text is well-formed JSON that breaks one rule: a wrong type, an empty object, a
  // percentage outside 0 to 100, days without a start, zero days or an unreadable date. The whole
  // manifest is refused; the bad member is not skipped, which would turn a limited release into an
  // unlimited one.
  for (const char* refused :
       {R"("rollout":10,)", R"("rollout":{},)", R"("rollout":{"percent":101},)",
        R"("rollout":{"percent":-1},)", R"("rollout":{"percent":"10"},)", R"("rollout":{"days":3},)",
        R"("rollout":{"start":"2026-12-14T00:00:00Z","days":0},)",
        R"("rollout":{"start":"yesterday","days":3},)", R"("critical":"yes",)"}) {
    EXPECT_TRUE(std::holds_alternative<ManifestError>(parse_manifest(with(refused)))) << refused;
  }
}

TEST(InstallIdFile, KeptOnceAndReplacedWhenDamaged) {
  TempDir dir;
  const auto id = install_id(dir.path());
  // The second call has to find the id stored by the first. A new id on each call would move the
  // install to another bucket at every check.
  EXPECT_EQ(install_id(dir.path()), id);
  const auto text = test::read_file(dir.path() / kInstallIdFile);
  // That is the 32 characters of the id, which a later test cuts out with substr, and one
  // character after them.
  EXPECT_EQ(text.size(), 33u);
  write_file(dir.path() / kInstallIdFile, "not an id\n");
  const auto fresh = install_id(dir.path());
  EXPECT_NE(fresh, id);
  // Asking once more shows that the replacement was written back to the file and not just made up
  // for one call.
  EXPECT_EQ(install_id(dir.path()), fresh);
}

// Runs the real tool as a separate process against a loopback HTTPS server. Settings, install id
// and downloads live in a scratch folder, so state carries over between tool runs within a test
// but not from one test to the next.
class RolloutCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_SERVER(server_);
    // Without this the shell would find no program, and each comparison would fail against empty
    // output with no hint of the cause.
    ASSERT_TRUE(fs::exists(kTool)) << kTool;
    // The server has to be running first, because its address goes into the settings file that
    // directs the tool to it.
    write_file(app_dir() / "update-settings.json",
               R"({"endpoints":[")" + server_->url("/latest.json") + "\"]}");
    // By default the manifest has no signature file. Tests that publish through the release tool
    // script this path again with the real signature.
    server_->script("/latest.json.minisig", ScriptedResponse::with_status(404));
  }

  // Gives the steps to one tool process, in order, and returns its standard output without the
  // progress lines, so that the rest can be compared exactly. The text passes through a shell,
  // which splits the steps at spaces. The exit status is dropped, and a pipe that cannot be opened
  // gives an empty string, so tests judge by the output alone.
  std::string tool(const std::string& steps, const std::string& pubkey = {}) {
    const auto env = "XDG_DATA_HOME='" + (scratch_ / "data").string() + "' SSL_CERT_FILE='" +
                     test::TestCertificates::shared()->ca_cert.string() + "' ";
    const auto key = pubkey.empty() ? std::string() : " pubkey=" + pubkey;
    std::string out;
    FILE* pipe = ::popen((env + kTool + key + " " + steps).c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return test::without_progress_lines(out);
  }

  // Must name the folder the tool derives from XDG_DATA_HOME, since the tests place the settings
  // there and read the install id and partial download back.
  [[nodiscard]] fs::path app_dir() const { return scratch_ / "data" / "app.quorvel"; }

  std::unique_ptr<test::HttpsServer> server_;
  test::ScratchDir scratch_;
};

// Automatic checks outside the rollout answer as if there were no release; a manual check sees
// it, and `critical` reaches everyone. The install id never leaves the machine.
TEST_F(RolloutCheck, AutomaticChecksOutsideTheRolloutSeeNoRelease) {
  struct Case {
    const char* name;
    std::string extra;
    std::string automatic;
  };
  // The percentages are only 0 and 100 and the start is far in the future, so the answers do not
  // depend on the bucket that the random install id falls into.
  const Case cases[] = {
      {"halted", R"("rollout":{"percent":0},)", kUpToDate},
      {"everyone", R"("rollout":{"percent":100},)", kAvailable},
      {"halted but critical", R"("rollout":{"percent":0},"critical":true,)", kAvailable},
      {"not started yet", R"("rollout":{"start":"2999-01-01T00:00:00Z","days":3},)", kUpToDate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->script("/latest.json",
                    ScriptedResponse::ok(manifest_json("0.3.0", server_->url("/p.bin"),
                                                       c.extra + R"("notes":"Release notes",)")));
    EXPECT_EQ(tool("check"), c.automatic);
    EXPECT_EQ(tool("check-manual"), kAvailable);
  }
  const auto id = test::read_file(app_dir() / kInstallIdFile).substr(0, 32);
  // Searching for an empty string succeeds at position 0, so an empty id would make each check
  // below fail for the wrong reason.
  ASSERT_EQ(id.size(), 32u);
  for (const auto& request : server_->requests()) {
    EXPECT_EQ(request.target.find(id), std::string::npos);
    for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find(id), std::string::npos) << name;
  }
}

// The user saw a held-back release through a manual check and started its download, which was cut
// off. Automatic checks that the rollout holds back, asking or answering from the kept manifest,
// leave those bytes alone: the next download asks only for the rest.
TEST_F(RolloutCheck, HeldBackCheckKeepsAnInterruptedDownload) {
  if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  test::MinisignKey key(scratch_ / "key");
  // The bytes come from a fixed-start xorshift generator, so they vary along the file yet are the
  // same on every run, and halves joined at the wrong place would not give the signed package
  // back. The first four are then overwritten with the ELF signature, written as two literals
  // because the E would otherwise be read as part of the hex escape.
  std::string package(256 * 1024, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (auto& c : package) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  package.replace(0, 4,
                  "\x7f"
                  "ELF");
  const auto manifest = R"({"version":"0.3.0","notes":"Release notes","rollout":{"percent":0},)"
                        R"("platforms":{"linux-x86_64":{"url":")" +
                        server_->url("/p.bin") + R"(","signature":")" + key.sign(package, "version:0.3.0") +
                        R"("}}})";
  server_->script("/latest.json", ScriptedResponse::ok(manifest));
  auto whole = ScriptedResponse::ok(package, "application/octet-stream");
  whole.etag = "\"p1\"";
  whole.ranges = true;
  // The copy keeps the same etag and range support, so both answers describe one unchanged file.
  // It breaks off after 131072 of the 262144 bytes; the first request gets this answer and the
  // next one the whole.
  auto cut = whole;
  cut.drop = ScriptedResponse::Drop::MidBody;
  cut.split_at = package.size() / 2;
  server_->script("/p.bin", {cut, whole});
  const auto pubkey = key.public_key_text();

  EXPECT_EQ(tool("check-manual download", pubkey), kAvailable + "{\"status\":\"failed\"}\n");
  const auto part = download_files_in(app_dir()).part;
  ASSERT_TRUE(fs::exists(part));
  const auto kept_bytes = fs::file_size(part);
  // With nothing kept, the size comparison below would prove nothing and the resumed download
  // would have no bytes to skip.
  ASSERT_GT(kept_bytes, 0u);

  EXPECT_EQ(tool("check", pubkey), kUpToDate);
  EXPECT_EQ(tool("check-at-start", pubkey), kUpToDate);
  ASSERT_TRUE(fs::exists(part));
  EXPECT_EQ(fs::file_size(part), kept_bytes);

  // Forgets the request that was cut off, so the count below covers the resumed download alone.
  server_->clear_requests();
  const auto resumed = tool("check-manual download", pubkey);
  EXPECT_NE(resumed.find(R"({"status":"ready","version":"0.3.0")"), std::string::npos) << resumed;
  const auto package_requests = server_->requests_for("/p.bin");
  ASSERT_EQ(package_requests.size(), 1u);
  // An open-ended range starts at the first missing byte: with 131072 bytes kept it would be
  // "bytes=131072-". The number is taken from the file, as the tool need not have stored all that
  // was sent.
  EXPECT_EQ(package_requests[0].header("Range"), "bytes=" + std::to_string(kept_bytes) + "-");
}

// A release published with --rollout 0 reaches no automatic check; --resign --rollout 100 lets it
// out, and a plain --resign keeps the rollout as it stands.
TEST_F(RolloutCheck, ReleaseToolRolloutReachesNoCopyUntilWidened) {
  if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  test::MinisignKey key(scratch_ / "key");
  const auto site = scratch_ / "site";
  test::write_file(scratch_ / "build" / "quorvel", "program 0.3.0");
  std::string out;
  ASSERT_EQ(test::run_program(
                {kRelease, "--version", "0.3.0", "--secret-key", key.secret_key_file().string(), "--base-url",
                 server_->url(""), "--out", site.string(), "--program",
                 (scratch_ / "build" / "quorvel").string(), "--notes", "Release notes", "--rollout", "0"},
                {}, &out),
            0)
      << out;
  // Reads both files from disk at each call, so it must be called again after the release tool
  // changes them. Manifest and signature are replaced together because the signature fits only the
  // manifest it was made for.
  const auto serve_site = [&] {
    server_->script("/latest.json", ScriptedResponse::ok(test::read_file(site / "latest.json")));
    server_->script("/latest.json.minisig",
                    ScriptedResponse::ok(test::read_file(site / "latest.json.minisig"), "text/plain"));
  };
  serve_site();
  EXPECT_EQ(tool("check", key.public_key_text()), kUpToDate);
  EXPECT_EQ(tool("check-manual", key.public_key_text()), kAvailable);

  // Kept to compare byte for byte: signing again without other options must leave the manifest
  // text untouched.
  const auto held = test::read_file(site / "latest.json");
  ASSERT_EQ(test::run_program({kRelease, "--resign", "--secret-key", key.secret_key_file().string(), "--out",
                               site.string()},
                              {}, &out),
            0)
      << out;
  EXPECT_EQ(test::read_file(site / "latest.json"), held);

  ASSERT_EQ(test::run_program({kRelease, "--resign", "--secret-key", key.secret_key_file().string(), "--out",
                               site.string(), "--rollout", "100"},
                              {}, &out),
            0)
      << out;
  EXPECT_EQ(out, "latest.json\nlatest.json.minisig\n");
  const auto widened = parse_manifest(test::read_file(site / "latest.json"));
  ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(widened));
  EXPECT_EQ(std::get<ReleaseManifest>(widened).rollout, Rollout{100});
  serve_site();
  EXPECT_EQ(tool("check", key.public_key_text()), kAvailable);
}

// --critical reaches every automatic check through a halted rollout; --resign --no-critical takes
// the flag back and a plain --resign keeps it as it stands.
TEST_F(RolloutCheck, ReleaseToolCriticalBypassesTheRolloutUntilTakenBack) {
  if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is needed";
  ASSERT_TRUE(fs::exists(kRelease)) << kRelease;
  test::MinisignKey key(scratch_ / "key");
  const auto site = scratch_ / "site";
  test::write_file(scratch_ / "build" / "quorvel", "program 0.3.0");
  // Runs the release tool, puts the resulting manifest and signature on the server and returns the
  // parsed manifest. It uses EXPECT because the fatal ASSERT macros cannot be used in a function
  // that returns a value; a manifest that fails to parse then ends the test through the exception
  // from std::get.
  const auto release = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kRelease);
    std::string out;
    EXPECT_EQ(test::run_program(arguments, {}, &out), 0) << out;
    server_->script("/latest.json", ScriptedResponse::ok(test::read_file(site / "latest.json")));
    server_->script("/latest.json.minisig",
                    ScriptedResponse::ok(test::read_file(site / "latest.json.minisig"), "text/plain"));
    const auto manifest = parse_manifest(test::read_file(site / "latest.json"));
    EXPECT_TRUE(std::holds_alternative<ReleaseManifest>(manifest));
    return std::get<ReleaseManifest>(manifest);
  };
  const std::vector<std::string> resign = {"--resign", "--secret-key", key.secret_key_file().string(),
                                           "--out", site.string()};
  // Takes the list by value, so the shared resign arguments stay as they are for the next use.
  const auto with = [](std::vector<std::string> arguments, const char* extra) {
    arguments.emplace_back(extra);
    return arguments;
  };

  // With the rollout at 0, an automatic check can only report the release because of the critical
  // flag.
  auto manifest = release({"--version", "0.3.0", "--secret-key", key.secret_key_file().string(), "--base-url",
                           server_->url(""), "--out", site.string(), "--program",
                           (scratch_ / "build" / "quorvel").string(), "--notes", "Release notes", "--rollout",
                           "0", "--critical"});
  EXPECT_TRUE(manifest.critical);
  EXPECT_EQ(tool("check", key.public_key_text()), kAvailable);

  manifest = release(with(resign, "--no-critical"));
  EXPECT_FALSE(manifest.critical);
  EXPECT_EQ(manifest.rollout, Rollout{0});
  // The member is left out of the manifest altogether, not written as false.
  EXPECT_EQ(test::read_file(site / "latest.json").find("critical"), std::string::npos);
  EXPECT_EQ(tool("check", key.public_key_text()), kUpToDate);

  manifest = release(with(resign, "--critical"));
  EXPECT_TRUE(manifest.critical);
  const auto critical_text = test::read_file(site / "latest.json");
  manifest = release(resign);
  EXPECT_EQ(test::read_file(site / "latest.json"), critical_text);
  EXPECT_EQ(tool("check", key.public_key_text()), kAvailable);

  std::string out;
  // Started directly, as the release helper expects success. The contradictory flags must be
  // refused before anything is written, which the unchanged manifest shows at the end.
  auto both = with(with(resign, "--critical"), "--no-critical");
  both.insert(both.begin(), kRelease);
  EXPECT_NE(test::run_program(both, {}, &out), 0);
  EXPECT_NE(out.find("--critical and --no-critical exclude each other"), std::string::npos) << out;
  EXPECT_EQ(test::read_file(site / "latest.json"), critical_text);
}

}  // namespace
}  // namespace quorvel::update_flow
