// A download that was cut off, resumed against the loopback HTTPS server with byte ranges and
// validators: only the rest is asked for, the whole file is verified, and anything that cannot
// continue the bytes on disk starts afresh.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_desktop.hpp"
#include "support/signing.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/fixtures.hpp"
#include "update_flow/verified_steps.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MinisignKey;
using test::ScriptedResponse;

// Bytes that differ everywhere, so that a tail spliced onto the wrong head cannot verify.
std::string package_bytes(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  // The seed must not be zero: shifts and exclusive-ors of zero give zero again, and every byte
  // would be the same. Any other seed gives the same bytes on each run.
  std::uint64_t x = seed;
  for (auto& c : bytes) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  // Four bytes replace four, so the size asked for is kept.
  bytes.replace(0, 4,
                "\x7f"
                "ELF");
  return bytes;
}

// The ETag is passed with its quotes, as it stands in the header. With ranges false the server
// answers a Range request with the whole body, which the download must notice.
ScriptedResponse served(const std::string& body, const std::string& etag, bool ranges = true) {
  auto response = ScriptedResponse::ok(body, "application/octet-stream");
  response.etag = etag;
  response.ranges = ranges;
  return response;
}

// Only the sending stops early, while the whole length is still announced: of 600,000 bytes the
// client gets 300,000 and learns the total, which ends up in its resume record.
ScriptedResponse cut_at_half(ScriptedResponse response) {
  response.drop = ScriptedResponse::Drop::MidBody;
  response.split_at = response.body.size() / 2;
  return response;
}

// Attempts in a test share one data directory, and what a broken one leaves there, a part file and
// a resume record, decides what the next one asks for. Tests script the answers for the package
// path in the order of the requests, then call check_and_download() once per attempt and compare
// the Range headers the server received.
class ResumedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    QUORVEL_START_SERVER(server_);
    key_ = std::make_unique<MinisignKey>(keys_.path() / "key");
    // Set before the steps are built below, because they are constructed from this value.
    services_.config.pubkey = key_->public_key_text();
    services_.config.endpoints = {server_->url("/latest.json")};
    services_.steps = std::make_shared<VerifiedSteps>(
        services_.http, InstallRequestSettings{services_.config.pubkey, nullptr, {}});
    services_.host = host_of(app_);
    services_.events = [this](const std::string& event, const std::string& payload_json) {
      (void)app_.emit(event, payload_json);
    };
    // One signature over the whole package serves every attempt, so a file joined from two
    // transfers verifies only if it is byte for byte this package.
    signature_ = key_->sign(package_, "version:0.3.0");
    offer("0.3.0", "/quorvel-0.3.0.bin");
  }

  // Scripts the manifest only; the package path needs its own script. The signature is the one for
  // 0.3.0 whatever version is offered, which is enough for an offer that is checked and not
  // downloaded.
  void offer(const std::string& version, const std::string& path) {
    const nlohmann::json manifest = {
        {"version", version},
        {"platforms", {{"linux-x86_64", {{"url", server_->url(path)}, {"signature", signature_}}}}}};
    server_->script("/latest.json", ScriptedResponse::ok(manifest.dump()));
  }

  // Check, then download; the answer of the download.
  std::string check_and_download() {
    // The check is repeated for each attempt because a download that did not succeed drops its
    // offer, and a bare second download would answer "failed".
    const auto answer = check_for_update(pending_, services_);
    EXPECT_TRUE(std::holds_alternative<CheckResult>(answer));
    return to_json(download_update(pending_, services_));
  }

  // Reads the notices sent since seen_from_, which is an index into all events and not just the
  // progress ones. A null total becomes an empty optional.
  std::vector<DownloadProgress> progress() const {
    std::vector<DownloadProgress> seen;
    const auto all = app_.emitted();
    for (std::size_t i = seen_from_; i < all.size(); ++i) {
      const auto& e = all[i];
      if (e.event != kProgressEvent) continue;
      const auto json = nlohmann::json::parse(e.payload_json);
      seen.push_back({json["version"].get<std::string>(), json["received"].get<std::uint64_t>(),
                      json["total"].is_null()
                          ? std::nullopt
                          : std::optional<std::uint64_t>(json["total"].get<std::uint64_t>())});
    }
    return seen;
  }

  fs::path data_dir() const { return app_.app_data_dir().value(); }
  fs::path staged_dir() const { return staged_dir_in(data_dir()); }
  fs::path download_dir() const { return download_dir_in(data_dir()); }
  // A missing file is not an error here: the stream yields an empty text, and the parser decides
  // that it holds no record.
  std::optional<ResumeRecord> record() const {
    std::ifstream in(download_dir() / kResumeRecordFileName);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_resume_record(text);
  }
  // One entry per request in order of arrival, with "-" for a request without a Range header, so
  // that a comparison also covers the number of requests.
  std::vector<std::string> ranges_asked(const std::string& path) const {
    std::vector<std::string> ranges;
    for (const auto& request : server_->requests_for(path))
      ranges.push_back(request.header("Range").value_or("-"));
    return ranges;
  }

  std::unique_ptr<test::HttpsServer> server_;
  test::ScratchDir keys_;
  std::unique_ptr<MinisignKey> key_;
  platform::FakeApplication app_;
  PendingUpdate pending_;
  UpdateServices services_ = services_for({});
  const std::string package_ = package_bytes(600'000, 0x9E3779B97F4A7C15ull);
  std::string signature_;
  // Moved to the current end of the events before an attempt whose notices are to be looked at
  // alone.
  std::size_t seen_from_ = 0;
};

TEST_F(ResumedDownload, CutAtHalfThenOnlyTheRestIsAskedFor) {
  const auto half = package_.size() / 2;
  // The first request gets 300,000 bytes and a broken connection, the second the same file from a
  // server that honours ranges.
  server_->script("/quorvel-0.3.0.bin",
                  {cut_at_half(served(package_, "\"v1\"")), served(package_, "\"v1\"")});

  EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
  EXPECT_FALSE(fs::exists(staged_dir()));
  const auto kept = record();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (ResumeRecord{server_->url("/quorvel-0.3.0.bin"), "0.3.0", "ETag", "\"v1\"", half,
                                 package_.size()}));
  EXPECT_EQ(fs::file_size(download_dir() / kDownloadPartFileName), half);
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().back(), (DownloadProgress{"0.3.0", half, package_.size()}));
  seen_from_ = app_.emitted().size();

  EXPECT_EQ(check_and_download(), R"({"status":"ready","version":"0.3.0","notes":""})");
  EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin"),
            (std::vector<std::string>{"-", "bytes=" + std::to_string(half) + "-"}));
  // With If-Range the server sends the rest only while the ETag still matches, and the whole file
  // otherwise, so a changed file cannot be continued by accident.
  EXPECT_EQ(server_->requests_for("/quorvel-0.3.0.bin")[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(test::read_file(staged_dir() / "package.bin"), package_);
  EXPECT_EQ(test::names_in(staged_dir()), (std::vector<std::string>{"meta.json", "package.bin"}));
  EXPECT_FALSE(fs::exists(download_dir()));
  // The resumed download reports from where it resumed to the whole size, once at the end.
  const auto seen = progress();
  ASSERT_FALSE(seen.empty());
  // The first notice starts at 300,000 and not at zero: bytes from the earlier attempt count as
  // received.
  EXPECT_EQ(seen.front().received, half);
  EXPECT_EQ(seen.back(), (DownloadProgress{"0.3.0", package_.size(), package_.size()}));
}

// Bytes on disk that cannot be continued are never spliced onto another file: the download
// starts again from the first byte and the whole package verifies.
TEST_F(ResumedDownload, StartsAfreshWhenTheBytesOnDiskCannotBeContinued) {
  // The same length as the real package, so the size cannot reveal the change and only the new
  // ETag can.
  const auto older = package_bytes(package_.size(), 42);
  struct Case {
    const char* what;
    std::vector<ScriptedResponse> responses;
    std::vector<std::string> ranges;  // Range header of each request for the package
  };
  const auto rest = "bytes=" + std::to_string(package_.size() / 2) + "-";
  // In the first two cases the client does ask for the rest and has to cope with a whole file as
  // the answer; without a validator it must not ask for a range at all.
  const std::vector<Case> cases = {
      {"the file changed (new ETag)",
       {cut_at_half(served(older, "\"v1\"")), served(package_, "\"v2\"")},
       {"-", rest}},
      {"the server serves no ranges",
       {cut_at_half(served(package_, "\"v1\"")), served(package_, "\"v1\"", false)},
       {"-", rest}},
      {"no validator to resume by",
       {cut_at_half(ScriptedResponse::ok(package_, "application/octet-stream")),
        ScriptedResponse::ok(package_, "application/octet-stream")},
       {"-", "-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away both the package staged by the previous case and its download directory, so each
    // case begins with a first request that has no Range.
    fs::remove_all(data_dir());
    server_->clear_requests();
    server_->script("/quorvel-0.3.0.bin", c.responses);
    EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
    EXPECT_EQ(check_and_download(), R"({"status":"ready","version":"0.3.0","notes":""})");
    EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin"), c.ranges);
    EXPECT_EQ(test::read_file(staged_dir() / "package.bin"), package_);
    EXPECT_FALSE(fs::exists(download_dir()));
    pending_.clear();
  }
}

// An answer that claims to be the rest but is not exactly the rest is a cut transfer: "offline",
// never "rejected", and the bytes on disk stay (as far as they are really there) for the next
// attempt, which completes the package.
TEST_F(ResumedDownload, ARestThatIsNotExactlyTheRestKeepsTheBytes) {
  const std::uint64_t size = package_.size();
  const std::uint64_t half = size / 2;
  // The last position is inclusive, as in the header itself: the proper rest of the package is
  // "bytes 300000-599999/600000". The end taken by the next helper is exclusive.
  const auto range = [](std::uint64_t first, std::uint64_t last, const std::string& total) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + total;
  };
  // A 206 of package bytes [first, end) with the given Content-Range; with `length` false the
  // body ends when the connection closes, cleanly, with no Content-Length to compare it with.
  const auto partial = [&](std::uint64_t first, std::uint64_t end, const std::string& content_range,
                           bool length = true) {
    auto response = ScriptedResponse::ok(package_.substr(first, end - first), "application/octet-stream");
    response.status = 206;
    response.etag = "\"v1\"";
    response.content_length = length;
    response.headers.emplace_back("Content-Range", content_range);
    return response;
  };
  // The added Content-Length of 299,000 agrees with the body but not with the range, which spans
  // 300,000 bytes. The server's own length is switched off so that only this one is sent.
  auto miscounted = partial(half, size - 1000, range(half, size - 1, std::to_string(size)), false);
  miscounted.headers.emplace_back("Content-Length", std::to_string(size - 1000 - half));
  auto unlabelled = partial(half, size, "");
  // Content-Range is the header the helper appended last, so this removes exactly that one.
  unlabelled.headers.pop_back();
  // Consistent in itself, 300,001 bytes ending a file of 600,001, but the record from the first
  // answer says 600,000.
  auto longer = partial(half, size, range(half, size, std::to_string(size + 1)));
  longer.body += 'x';
  struct Case {
    const char* what;
    ScriptedResponse answer;
    std::uint64_t kept;  // bytes on disk and in the record afterwards
  };
  // Where the headers already contradict the request or the record, no byte is taken and 300,000
  // stay. In the second case the headers are right and the body merely stops early, so its 299,000
  // bytes are kept too and the count rises to 599,000.
  const std::vector<Case> cases = {
      {"range ends before the whole length",
       partial(half, size - 10, range(half, size - 11, std::to_string(size))), half},
      {"body ends before the range does",
       partial(half, size - 1000, range(half, size - 1, std::to_string(size)), false), size - 1000},
      {"Content-Length does not count the range", miscounted, half},
      {"whole length differs from the first answer's", longer, half},
      {"whole length unknown", partial(half, size, range(half, size - 1, "*")), half},
      {"range starts elsewhere", partial(0, size, range(0, size - 1, std::to_string(size))), half},
      {"no Content-Range", unlabelled, half},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir());
    pending_.clear();
    server_->clear_requests();
    // Three attempts per case: one cut in half, one with the odd answer, and one that must
    // complete the package from what was kept.
    server_->script("/quorvel-0.3.0.bin",
                    {cut_at_half(served(package_, "\"v1\"")), c.answer, served(package_, "\"v1\"")});
    EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
    seen_from_ = app_.emitted().size();
    EXPECT_EQ(check_and_download(), R"({"status":"offline"})");
    for (std::size_t i = seen_from_; i < app_.emitted().size(); ++i)
      EXPECT_NE(app_.emitted()[i].event, "update-phase") << app_.emitted()[i].payload_json;
    const auto kept = record();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes, c.kept);
    // The total from the first answer stands, even after an answer that claimed another one.
    EXPECT_EQ(kept->total, size);
    EXPECT_EQ(test::read_file(download_dir() / kDownloadPartFileName), package_.substr(0, c.kept));
    EXPECT_FALSE(fs::exists(staged_dir()));

    EXPECT_EQ(check_and_download(), R"({"status":"ready","version":"0.3.0","notes":""})");
    // The third request shows what the client believes it has: it starts at 599,000 in the case of
    // the short body and at 300,000 in the others.
    EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin"),
              (std::vector<std::string>{"-", "bytes=" + std::to_string(half) + "-",
                                        "bytes=" + std::to_string(c.kept) + "-"}));
    EXPECT_EQ(test::read_file(staged_dir() / "package.bin"), package_);
    EXPECT_FALSE(fs::exists(download_dir()));
  }
}

// The record's text, as an earlier or a damaged run may have left it.
TEST(ResumeRecordText, ReadsWhatWasWrittenAndNothingInconsistent) {
  const ResumeRecord known{"https://example.test/p", "0.3.0", "ETag", "\"v1\"", 10, 20};
  EXPECT_EQ(parse_resume_record(serialize_resume_record(known)), known);
  auto unknown = known;
  unknown.total.reset();
  // An unknown total is left out and not written as null, which the parser refuses in the table
  // below.
  EXPECT_EQ(serialize_resume_record(unknown).find("total"), std::string::npos);
  EXPECT_EQ(parse_resume_record(serialize_resume_record(unknown)), unknown);

  // Left without its closing brace so that each case can add a total or simply close the object.
  const std::string head =
      R"({"url":"u","version":"1","validator_header":"Last-Modified","validator":"d","bytes":10)";
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::optional<std::uint64_t>> total;  // outer none: no record
  };
  // The two empty values differ: an empty optional number means a record without a total, while
  // nullopt means that no record may come out. A total of 10 with 10 bytes is accepted, as the
  // whole file may already be on disk; 9 is not.
  const Case cases[] = {
      {"written before the whole length was kept", head + "}", std::optional<std::uint64_t>{}},
      {"whole length equal to the bytes", head + R"(,"total":10})", std::optional<std::uint64_t>{10}},
      {"whole length below the bytes", head + R"(,"total":9})", std::nullopt},
      {"whole length negative", head + R"(,"total":-1})", std::nullopt},
      {"whole length a text", head + R"(,"total":"20"})", std::nullopt},
      {"whole length null", head + R"(,"total":null})", std::nullopt},
      {"another validator kind",
       R"({"url":"u","version":"1","validator_header":"Digest","validator":"d","bytes":1})", std::nullopt},
      {"not JSON", "{", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = parse_resume_record(c.text);
    // Has to stop the test on a mismatch, since the total of the case is dereferenced below
    // whenever a record was read.
    ASSERT_EQ(record.has_value(), c.total.has_value()) << c.what;
    if (record) {
      EXPECT_EQ(record->total, *c.total) << c.what;
    }
  }
}

TEST_F(ResumedDownload, ANewerOfferRemovesTheBytesOfTheOldOne) {
  // This single answer also serves the second download further down, which has to leave a part
  // file again.
  server_->script("/quorvel-0.3.0.bin", cut_at_half(served(package_, "\"v1\"")));
  EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
  ASSERT_TRUE(record());

  // The same offer checked again keeps them; a different one removes them.
  ASSERT_TRUE(std::holds_alternative<CheckResult>(check_for_update(pending_, services_)));
  EXPECT_TRUE(fs::exists(download_dir() / kDownloadPartFileName));
  pending_.clear();
  offer("0.3.1", "/quorvel-0.3.1.bin");
  ASSERT_TRUE(std::holds_alternative<CheckResult>(check_for_update(pending_, services_)));
  // The check alone removes the bytes; nothing is downloaded for 0.3.1, and its package path has
  // no script.
  EXPECT_FALSE(fs::exists(download_dir()));

  // No newer release at all removes them too.
  pending_.clear();
  offer("0.3.0", "/quorvel-0.3.0.bin");
  EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
  ASSERT_TRUE(record());
  pending_.clear();
  server_->script("/latest.json", ScriptedResponse::with_status(204));
  EXPECT_EQ(to_json(std::get<CheckResult>(check_for_update(pending_, services_))),
            R"({"status":"upToDate"})");
  EXPECT_FALSE(fs::exists(download_dir()));
}

TEST_F(ResumedDownload, ATamperedTailIsRejectedAndNothingIsStaged) {
  auto tampered = package_;
  // Flips one bit at position 599,990, well inside the part fetched by the second request. Length
  // and ETag stay the same, so only the signature over the joined file can tell.
  tampered[tampered.size() - 10] ^= 0x01;
  server_->script("/quorvel-0.3.0.bin",
                  {cut_at_half(served(package_, "\"v1\"")), served(tampered, "\"v1\"")});
  EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
  seen_from_ = app_.emitted().size();
  EXPECT_EQ(check_and_download(), R"({"status":"rejected"})");
  EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin").back(), "bytes=" + std::to_string(package_.size() / 2) + "-");
  std::vector<std::string> phases;
  const auto all = app_.emitted();
  for (std::size_t i = seen_from_; i < all.size(); ++i) {
    if (all[i].event == "update-phase") phases.push_back(all[i].payload_json);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{R"({"phase":"rejected","version":"","notes":""})"}));
  EXPECT_FALSE(fs::exists(staged_dir()));
  // The refused bytes are not kept to be resumed.
  EXPECT_FALSE(fs::exists(download_dir()));
}

// The rest of a resumed download counts against the store's limit with the bytes already on disk.
TEST_F(ResumedDownload, ARestThatWouldPassTheLimitStopsTheTransfer) {
  // Ten bytes short of the limit, so the 100 bytes of the rest would end 90 past it although they
  // are few in themselves.
  const std::uint64_t kept = kPackageSizeLimit - 10;
  fs::create_directories(download_dir());
  { std::ofstream(download_dir() / kDownloadPartFileName, std::ios::binary).put('\x7f'); }
  fs::resize_file(download_dir() / kDownloadPartFileName, kept);  // sparse: cheap to make
  const auto url = server_->url("/quorvel-0.3.0.bin");
  // The record names no total, so the length in the answer has nothing to contradict and the limit
  // is what stops the transfer. The temporary stream closes at the end of the statement, which
  // puts the text on disk before the download reads it.
  std::ofstream(download_dir() / kResumeRecordFileName)
      << serialize_resume_record({url, "0.3.0", "ETag", "\"v1\"", kept});
  auto rest = ScriptedResponse::ok(std::string(100, 'x'), "application/octet-stream");
  rest.status = 206;
  rest.etag = "\"v1\"";
  rest.headers.emplace_back(
      "Content-Range",
      "bytes " + std::to_string(kept) + "-" + std::to_string(kept + 99) + "/" + std::to_string(kept + 100));
  server_->script("/quorvel-0.3.0.bin", rest);

  // Unlike a rest that does not fit, which answers "offline" and keeps the bytes, this one cannot
  // be completed later, so the download directory goes as well.
  EXPECT_EQ(check_and_download(), R"({"status":"failed"})");
  EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin"),
            (std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"}));
  EXPECT_FALSE(fs::exists(download_dir()));
  EXPECT_FALSE(fs::exists(staged_dir()));
}

// The update tool killed in the middle of a download: the next run asks only for what the last
// checkpoint had not yet secured, and prints its progress as it goes.
TEST_F(ResumedDownload, AKilledUpdateToolResumesInTheNextRun) {
  const std::string tool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";
  auto slow = served(package_, "\"v1\"");
  slow.trickle_bytes = 8192;
  slow.trickle_every = 25ms;  // about 330 KB a second: the whole package takes about two
  server_->script("/quorvel-0.3.0.bin", {slow, served(package_, "\"v1\"")});
  test::ScratchDir scratch;
  const auto data = scratch.path() / "data";
  write_file(data / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server_->url("/latest.json") + R"("]})");
  // The variables send the tool's data to the scratch directory and make it accept the local
  // server's certificate. env replaces itself with the tool, so the process id from fork is the
  // tool's own and the kill reaches it directly.
  const std::vector<std::string> command = {
      "env",
      "XDG_DATA_HOME=" + data.string(),
      "SSL_CERT_FILE=" + test::TestCertificates::shared()->ca_cert.string(),
      tool,
      "pubkey=" + key_->public_key_text(),
      "check",
      "download"};
  const auto record_file = data / "app.quorvel" / kDownloadDirName / kResumeRecordFileName;

  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    // The child leaves through _exit, so that a failed start does not run the test program's exit
    // handlers or flush its buffered output a second time.
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  std::optional<ResumeRecord> secured;
  // Polls for up to 200 times 25 ms, five seconds, and stops at the first record that holds any
  // bytes. A record that is missing or cannot be parsed just means another round.
  for (int i = 0; i < 200 && !(secured && secured->bytes > 0); ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream in(record_file);
    secured = parse_resume_record(
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Proves that the kill ended the tool; had it finished before that, the status would show a
  // normal exit and the test would say nothing about resuming.
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(secured && secured->bytes > 0) << "no checkpoint before the kill";
  ASSERT_LT(secured->bytes, package_.size());
  // The record read before the kill may be older than the last one written.
  std::ifstream in(record_file);
  // Read after waitpid has returned, when the tool can write no more, so this count is the one the
  // next run must start from.
  const auto last = parse_resume_record(
      std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(last);

  const auto next = test::run_child(command);
  ASSERT_TRUE(next.exited) << next.output;
  EXPECT_NE(next.output.find(R"({"status":"ready","version":"0.3.0","notes":""})"), std::string::npos)
      << next.output;
  const auto final_progress = R"(update-progress {"version":"0.3.0","received":)" +
                              std::to_string(package_.size()) + R"(,"total":)" +
                              std::to_string(package_.size()) + "}\n";
  EXPECT_NE(next.output.find(final_progress), std::string::npos) << next.output;
  // Compared with the last record and not with the one seen while polling, because a further
  // checkpoint may have been written before the kill.
  EXPECT_EQ(ranges_asked("/quorvel-0.3.0.bin").back(), "bytes=" + std::to_string(last->bytes) + "-");
  EXPECT_EQ(test::read_file(data / "app.quorvel" / "pending-update" / "package.bin"), package_);
}

}  // namespace
}  // namespace quorvel::update_flow
