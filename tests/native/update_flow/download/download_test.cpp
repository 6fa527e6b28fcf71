// download_update end to end against the loopback HTTPS server, with packages signed by the
// real minisign tool, staged into the fake application's data directory.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_desktop.hpp"
#include "support/signing.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/fixtures.hpp"
#include "update_flow/state/http_requests.hpp"
#include "update_flow/verified_steps.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using test::MinisignKey;
using test::names_in;
using test::ScriptedResponse;

// Runs a check and then a download against a local HTTPS server, and compares the JSON answers
// with the notices sent, the requests the server saw and the files left in the staging directory.
// A test sets the endpoint, publishes a manifest with its package and calls check(), which puts
// the offer into pending_; download() then works on that offer and fails without one. services_
// joins the parts: its event callback feeds app_, where events() reads, and its steps carry the
// public key given to use_key().
class DownloadFromServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves server_ and key_ null; the framework does not run the body of a test
    // whose SetUp skipped.
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    QUORVEL_START_SERVER(server_);
    key_ = std::make_unique<MinisignKey>(keys_.path() / "key");
    use_key(key_->public_key_text());
    services_.host = host_of(app_);
    services_.events = [this](const std::string& event, const std::string& payload_json) {
      (void)app_.emit(event, payload_json);
    };
  }

  // The key goes into the settings and into freshly built steps together; changing only one would
  // leave the two with different keys.
  void use_key(const std::string& public_key) {
    services_.config.pubkey = public_key;
    services_.steps =
        std::make_shared<VerifiedSteps>(services_.http, InstallRequestSettings{public_key, nullptr, {}});
  }

  // Publishes a manifest for `version` whose package is `package` with `signature`.
  void publish(const std::string& package, const std::string& signature, const std::string& version = "0.3.0",
               const std::string& notes = "Release notes", ScriptedResponse package_response = {}) {
    const nlohmann::json manifest = {
        {"version", version},
        {"notes", notes},
        {"platforms",
         {{"linux-x86_64", {{"url", server_->url("/quorvel-0.3.0.bin")}, {"signature", signature}}}}}};
    server_->script("/latest.json", ScriptedResponse::ok(manifest.dump()));
    // A response with status 200 and no body counts as "none given" and is replaced by the
    // package, while a 404 or a 203 goes out as it is. An empty 200 answer therefore cannot be
    // published through this helper.
    if (package_response.status == 200 && package_response.body.empty()) {
      package_response = ScriptedResponse::ok(package, "application/octet-stream");
    }
    server_->script("/quorvel-0.3.0.bin", std::move(package_response));
  }

  std::string check() {
    const auto answer = check_for_update(pending_, services_);
    if (const auto* result = std::get_if<CheckResult>(&answer)) return to_json(*result);
    return "rejected: " + std::get<Rejection>(answer).text;
  }
  std::string download() { return to_json(download_update(pending_, services_)); }
  // The phase notices; the progress notices are checked on their own.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    for (const auto& e : app_.emitted()) {
      if (e.event != kProgressEvent) lines.push_back(e.event + " " + e.payload_json);
    }
    return lines;
  }
  fs::path staged_dir() const { return staged_dir_in(app_.app_data_dir().value()); }

  std::unique_ptr<test::HttpsServer> server_;
  test::ScratchDir keys_;
  std::unique_ptr<MinisignKey> key_;
  platform::FakeApplication app_;
  PendingUpdate pending_;
  // Declared after app_ and so destroyed before it: the event callback set in SetUp reaches app_
  // through this.
  UpdateServices services_ = services_for({});
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one.
  const std::string package_ =
      "\x7f"
      "ELF quorvel 0.3.0";
};

TEST_F(DownloadFromServer, VerifiedPackageIsStagedAndAnnouncedBeforeTheAnswer) {
  services_.config.endpoints = {server_->url("/latest.json")};
  const std::string notes =
      "Fixes \"quoted\" names\nand Gr\xc3\xbc\xc3\x9f"
      "e \xe2\x80\xa6";
  // The version is written with a leading v and the text ends in a space; the download must still
  // match it to the offered 0.3.0.
  const auto signature = key_->sign(package_, "timestamp:1\tfile:quorvel\tversion:v0.3.0 ");
  publish(package_, signature, "0.3.0", notes);
  EXPECT_EQ(check(), to_json(CheckResult::available("0.3.0", notes)));

  // Through the asynchronous entry, as the bridge calls it: the notice is out before the reply.
  std::promise<std::pair<std::string, std::vector<std::string>>> replied;
  handle_command(UpdateCommand::Download, pending_, services_, [&](platform::CallOutcome outcome) {
    // The events are copied while the reply is being given, so a notice sent only after the answer
    // would be missing from the copy.
    replied.set_value({outcome.text(), events()});
  });
  const auto [answer, events_at_reply] = replied.get_future().get();
  // The ordered kind keeps phase, version, notes in this order. Plain nlohmann::json sorts its
  // keys, and the dumped text would no longer equal the payload.
  const nlohmann::ordered_json ready = {{"phase", "ready"}, {"version", "0.3.0"}, {"notes", notes}};
  EXPECT_EQ(answer, to_json(DownloadResult::ready("0.3.0", notes)));
  EXPECT_EQ(events_at_reply, (std::vector<std::string>{"update-phase " + ready.dump()}));

  EXPECT_EQ(names_in(staged_dir()), (std::vector<std::string>{"meta.json", "package.bin"}));
  EXPECT_EQ(test::read_file(staged_dir() / "package.bin"), package_);
  const auto meta = test::read_file(staged_dir() / "meta.json");
  EXPECT_NE(meta.find("\"notes\": \"Fixes \\\"quoted\\\" names\\nand Gr\xc3\xbc\xc3\x9f"
                      "e \xe2\x80\xa6\""),
            std::string::npos)
      << meta;
  const auto record = parse_record(meta);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->notes, notes);
  EXPECT_EQ(record->version, "0.3.0");
  EXPECT_EQ(record->signature, signature);
  const auto kept = pending_.package_copy();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->file, staged_dir() / "package.bin");
  EXPECT_EQ(kept->size, package_.size());

  const auto requests = server_->requests_for("/quorvel-0.3.0.bin");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("User-Agent"), updater_user_agent());

  // Ready is answered from memory afterwards.
  EXPECT_EQ(download(), to_json(DownloadResult::ready("0.3.0", notes)));
  EXPECT_EQ(server_->requests_for("/quorvel-0.3.0.bin").size(), 1u);
}

TEST_F(DownloadFromServer, FailuresMapToTheirStatusAndLeaveNothingBehind) {
  services_.config.endpoints = {server_->url("/latest.json")};
  const auto signature = key_->sign(package_, "version:0.3.0");
  struct Case {
    const char* what;
    ScriptedResponse response;
    std::string signature;
    std::string status;
  };
  // This body does not match the signature, but the transfer breaks before that can matter: the
  // expected status is "failed" and not "rejected".
  ScriptedResponse dropped = ScriptedResponse::ok(std::string(200000, 'x'), "application/octet-stream");
  dropped.drop = ScriptedResponse::Drop::MidBody;
  ScriptedResponse unannounced = ScriptedResponse::ok(package_, "application/octet-stream");
  unannounced.content_length = false;
  ScriptedResponse created = ScriptedResponse::ok(package_, "application/octet-stream");
  created.status = 203;
  std::vector<Case> cases;
  cases.push_back({"404", ScriptedResponse::with_status(404, "not here"), signature, "offline"});
  cases.push_back({"500", ScriptedResponse::with_status(500), signature, "offline"});
  cases.push_back({"dropped mid-body", dropped, signature, "failed"});
  // The empty response makes publish() serve the real package, and the signature fits its bytes.
  // Only the signed version, 0.3.1 against the offered 0.3.0, is left to refuse it.
  cases.push_back({"signed for 0.3.1", {}, key_->sign(package_, "version:0.3.1"), "rejected"});
  cases.push_back({"no Content-Length", unannounced, signature, "ready"});
  cases.push_back({"203 is a 2xx", created, signature, "ready"});
  for (auto& c : cases) {
    // Without this reset a package staged by one case would satisfy or spoil the checks of the
    // next, and a ready update would be answered from memory with no request at all.
    fs::remove_all(staged_dir());
    pending_.clear();
    app_.clear_requests();
    const auto emitted_before = events().size();
    publish(package_, c.signature, "0.3.0", "n", c.response);
    ASSERT_EQ(check(), to_json(CheckResult::available("0.3.0", "n"))) << c.what;
    EXPECT_EQ(download(), "{\"status\":\"" + c.status + "\"" +
                              (c.status == "ready" ? ",\"version\":\"0.3.0\",\"notes\":\"n\"}" : "}"))
        << c.what;
    if (c.status == "ready") continue;
    EXPECT_FALSE(fs::exists(staged_dir())) << c.what;
    // Of the failures only a rejection sends a phase notice; "offline" and "failed" show in the
    // answer alone.
    EXPECT_EQ(events().size(), emitted_before + (c.status == "rejected" ? 1 : 0)) << c.what;
    EXPECT_EQ(download(), R"({"status":"failed"})") << c.what;  // the offer is gone
  }
}

TEST_F(DownloadFromServer, WrongKeyIsRejectedWithTheNotice) {
  services_.config.endpoints = {server_->url("/latest.json")};
  MinisignKey other(keys_.path() / "other");
  publish(package_, other.sign(package_, "version:0.3.0"));
  ASSERT_EQ(check(), to_json(CheckResult::available("0.3.0", "Release notes")));
  EXPECT_EQ(download(), R"({"status":"rejected"})");
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(update-phase {"phase":"rejected","version":"","notes":""})"}));
  EXPECT_FALSE(pending_.snapshot().descriptor);
  EXPECT_EQ(download(), R"({"status":"failed"})");
  EXPECT_EQ(events().size(), 1u);

  // An empty configured key rejects every download.
  use_key("");
  services_.config.endpoints = {server_->url("/latest.json")};
  // Signed with the key that was configured until now, so the empty key is the one thing that can
  // cause the rejection.
  publish(package_, key_->sign(package_, "version:0.3.0"));
  ASSERT_EQ(check(), to_json(CheckResult::available("0.3.0", "Release notes")));
  EXPECT_EQ(download(), R"({"status":"rejected"})");
}

// A package that cannot be staged leaves no store behind, neither its own half nor what an
// earlier run staged there: the start-up step must never find a record without its package.
TEST_F(DownloadFromServer, StagingThatFailsLeavesNoStore) {
  write_file(staged_dir() / "meta.json", R"({"version":"0.2.5","notes":"","signature":"x"})");
  write_file(staged_dir() / "package.bin", "an earlier package");
  // Nothing is created at this path, so staging gets a complete record but no package file to go
  // with it.
  Package missing{app_.app_data_dir().value() / "pending-update.download" / "package.part", 3};
  const auto staged = services_.steps->stage(services_.host, StagedRecord{"0.3.0", "", "c2ln"}, missing);
  EXPECT_FALSE(staged.ok());
  EXPECT_FALSE(fs::exists(staged_dir()));
}

// No endpoint is configured and nothing is published: with no offer in pending_, the download must
// answer without contacting the server.
TEST_F(DownloadFromServer, BeforeAnyCheckFailsWithoutEvent) {
  EXPECT_EQ(download(), R"({"status":"failed"})");
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(server_->requests().empty());
}

// The store's limit applies after the download: exactly 512 MiB is staged, one byte more is
// refused with nothing written. The packages are generated, signed at test time.
TEST_F(DownloadFromServer, PackageSizeLimitHasAnExactBoundary) {
  services_.config.endpoints = {server_->url("/latest.json")};
  for (const std::uint64_t size : {kPackageSizeLimit, kPackageSizeLimit + 1}) {
    std::string package(size, '\0');
    std::memcpy(package.data(), package_.data(), package_.size());
    package.back() = 'e';
    const auto file = keys_.path() / "large.bin";
    test::write_file(file, package);
    // Both sizes get a valid signature, so the extra byte alone decides between "ready" and
    // "failed". The file is needed only for signing and is removed at once, as it takes half a
    // gibibyte of disk.
    const auto signature = key_->sign_file(file, "version:0.3.0");
    fs::remove(file);
    publish(package, signature);
    package.clear();
    package.shrink_to_fit();
    // The first round ends with a ready update in memory, which would otherwise answer the second
    // round in place of a new download.
    pending_.clear();
    ASSERT_EQ(check(), to_json(CheckResult::available("0.3.0", "Release notes")));
    const auto answer = download();
    server_->clear_script();
    if (size == kPackageSizeLimit) {
      EXPECT_EQ(answer, to_json(DownloadResult::ready("0.3.0", "Release notes")));
      EXPECT_EQ(fs::file_size(staged_dir() / "package.bin"), kPackageSizeLimit);
      EXPECT_EQ(names_in(staged_dir()), (std::vector<std::string>{"meta.json", "package.bin"}));
      // Removed so that the second round's check for a missing directory tests that round and not
      // the leftovers of this one.
      fs::remove_all(staged_dir());
    } else {
      EXPECT_EQ(answer, R"({"status":"failed"})");
      EXPECT_FALSE(fs::exists(staged_dir()));
    }
  }
}

}  // namespace
}  // namespace quorvel::update_flow
