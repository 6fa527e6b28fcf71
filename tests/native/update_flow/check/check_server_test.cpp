// check_for_update against the loopback HTTPS server through the libcurl client.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "platform/fake/fake_desktop.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

// A port on which nothing listens: a server's port after it stopped.
int closed_port() {
  const auto* certificates = test::TestCertificates::shared();
  test::HttpsServer gone(*certificates);
  const int port = gone.port();
  gone.stop();
  return port;
}

// Runs update checks against a real HTTPS server on the loopback address. gtest builds a new
// fixture object for each test, so server, application and pending state start fresh. Checks made
// through check() share pending, where an offer is remembered between calls; tests that loop over
// cases use a PendingUpdate of their own per case, so that one case's offer cannot answer the
// next.
class CheckAgainstServer : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_START_SERVER(server); }

  // Folds both kinds of answer into one string, so a test needs a single comparison: a CheckResult
  // becomes its JSON, a Rejection its text after "rejected: ".
  std::string check(const UpdateServices& services) {
    const auto answer = check_for_update(pending, hosted(services));
    if (const auto* result = std::get_if<CheckResult>(&answer)) return to_json(*result);
    return "rejected: " + std::get<Rejection>(answer).text;
  }
  // The extra text is spliced in as raw JSON members and needs its own trailing comma. Passing ""
  // leaves the notes out, which a check then answers as "notes":"".
  std::string manifest(const std::string& version, const std::string& extra = R"("notes":"Release notes",)") {
    return manifest_json(version, server->url("/package.bin"), extra);
  }

  // Services with this test's application as their host.
  UpdateServices hosted(UpdateServices services) {
    // The parameter is a copy, so the caller's services keep the host they had.
    services.host = host_of(app);
    return services;
  }

  std::unique_ptr<test::HttpsServer> server;
  platform::FakeApplication app;
  PendingUpdate pending;
};

// Compared as text, so the order of the members matters as well as their values.
constexpr const char* kAvailable = R"({"status":"available","version":"0.3.0","notes":"Release notes"})";

TEST_F(CheckAgainstServer, OfferIsAnsweredFromMemoryAfterOneRequestWithTheUpdaterHeaders) {
  // The manifest says v0.3.0 while the expected answer says 0.3.0: the leading v is dropped.
  server->script("/latest.json", ScriptedResponse::ok(manifest("v0.3.0")));
  const auto services = services_for({server->url("/latest.json")});
  EXPECT_EQ(check(services), kAvailable);
  // This answer has to come from pending. The two requests counted below belong to the first check
  // alone; a second round would make four.
  EXPECT_EQ(check(services), kAvailable);

  // The manifest, then its signature file (absent here: the server answers 404).
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/latest.json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "quorvel-updater/0.2.0");
  EXPECT_EQ(requests[1].method, "GET");
  // The 404 for this file did not hold back the offer: both checks above were answered as
  // available.
  EXPECT_EQ(requests[1].target, "/latest.json.minisig");
  EXPECT_EQ(requests[1].header("User-Agent"), "quorvel-updater/0.2.0");

  // The offer is kept with what a later download needs: address, signature and both versions, with
  // 0.3.0 stored without its v.
  const auto state = pending.snapshot();
  ASSERT_TRUE(state.descriptor.has_value());
  EXPECT_EQ(state.descriptor->version, "0.3.0");
  EXPECT_EQ(state.descriptor->download_url, server->url("/package.bin"));
  EXPECT_EQ(state.descriptor->signature, "c2lnbmF0dXJl");
  EXPECT_EQ(state.descriptor->current_version, "0.2.0");
}

TEST_F(CheckAgainstServer, EndpointLoopAndFailureClasses) {
  const int nowhere = closed_port();
  const auto unreachable = "https://127.0.0.1:" + std::to_string(nowhere) + "/latest.json";
  struct Endpoint {
    std::string path;  // "" for the unreachable endpoint
    std::vector<ScriptedResponse> responses;
  };
  struct Case {
    const char* name;
    std::vector<Endpoint> endpoints;
    std::string answer;
    // Runs parallel to endpoints. The entry for an unreachable endpoint is a filler that the loop
    // below does not compare.
    std::vector<std::size_t> requests;  // per endpoint
  };
  const auto json = [](std::string body) { return ScriptedResponse::ok(std::move(body)); };
  const auto status = [](int code) { return ScriptedResponse::with_status(code, "<html>no</html>"); };
  ScriptedResponse drop_before;
  drop_before.drop = ScriptedResponse::Drop::BeforeStatus;
  // The status line and part of the body arrive before the connection breaks, unlike drop_before,
  // where nothing does. The two are treated differently in the cases below.
  auto drop_mid = json(manifest("0.3.0"));
  drop_mid.drop = ScriptedResponse::Drop::MidBody;
  ScriptedResponse redirect_https = status(302);
  redirect_https.headers = {{"Location", server->url("/moved.json")}};
  ScriptedResponse redirect_http = status(302);
  // Same host, port and path as the redirect above; only the scheme differs.
  redirect_http.headers = {
      {"Location", "http://127.0.0.1:" + std::to_string(server->port()) + "/moved.json"}};
  // Scripted once, outside the loop, because clearing the recorded requests between cases does not
  // remove scripted responses.
  server->script("/moved.json", json(manifest("0.3.0")));

  // When no endpoint settles the matter, the latest failure that counts decides. Unreachable then
  // 404 stays offline, since a non-2xx status does not replace the earlier failure. Unreachable
  // then a manifest without signature is unavailable, and the reverse order is offline. If all
  // that came back were non-2xx statuses, the answer is unavailable.
  const std::string up_to_date = R"({"status":"upToDate"})";
  const std::string offline = R"({"status":"offline"})";
  const std::string unavailable = R"({"status":"unavailable"})";
  // Well-formed JSON that lacks a signature. The loop goes on to the next endpoint after it,
  // whereas text that is not JSON at all ends the loop.
  const std::string no_signature = R"({"version":"0.3.0","url":"https://x.test/p.bin"})";
  // A usable manifest, a 204, a body that is not JSON and a body cut off midway each end the loop,
  // so the endpoint after them gets 0 requests. An unreachable endpoint, a non-2xx status, a
  // connection dropped before the status line and an incomplete manifest pass on to the next one,
  // which gives 1 and 1. Versions are compared as releases: 0.2.0-beta.1 is older than the running
  // 0.2.0, but 0.2.1-beta.1 is newer.
  const Case cases[] = {
      {"unreachable", {{"", {}}}, offline, {0}},
      {"HTML with 200", {{"/a", {ScriptedResponse::ok("<html>hi</html>", "text/html")}}}, unavailable, {1}},
      {"404 then valid", {{"/a", {status(404)}}, {"/b", {json(manifest("0.3.0"))}}}, kAvailable, {1, 1}},
      {"204 ends at once", {{"/a", {status(204)}}, {"/b", {json(manifest("0.3.0"))}}}, up_to_date, {1, 0}},
      {"every endpoint non-2xx",
       {{"/a", {status(404)}}, {"/b", {status(500)}}, {"/c", {status(301)}}},
       unavailable,
       {1, 1, 1}},
      {"invalid manifest then valid",
       {{"/a", {json(no_signature)}}, {"/b", {json(manifest("0.3.0"))}}},
       kAvailable,
       {1, 1}},
      {"valid stops the loop",
       {{"/a", {json(manifest("0.3.0"))}}, {"/b", {status(404)}}},
       kAvailable,
       {1, 0}},
      {"invalid manifest only", {{"/a", {json(no_signature)}}}, unavailable, {1}},
      {"unreachable, then non-2xx keeps the failure", {{"", {}}, {"/b", {status(404)}}}, offline, {0, 1}},
      {"unreachable, then invalid manifest", {{"", {}}, {"/b", {json(no_signature)}}}, unavailable, {0, 1}},
      {"invalid manifest, then unreachable", {{"/a", {json(no_signature)}}, {"", {}}}, offline, {1, 0}},
      {"unreachable, then valid", {{"", {}}, {"/b", {json(manifest("0.3.0"))}}}, kAvailable, {0, 1}},
      {"not JSON ends at once",
       {{"/a", {json("{\"version\":")}}, {"/b", {json(manifest("0.3.0"))}}},
       unavailable,
       {1, 0}},
      {"dropped before the status line, then valid",
       {{"/a", {drop_before}}, {"/b", {json(manifest("0.3.0"))}}},
       kAvailable,
       {1, 1}},
      {"dropped before the status line only", {{"/a", {drop_before}}}, unavailable, {1}},
      {"dropped mid-body ends at once",
       {{"/a", {drop_mid}}, {"/b", {json(manifest("0.3.0"))}}},
       unavailable,
       {1, 0}},
      {"same version with v", {{"/a", {json(manifest("v0.2.0"))}}}, up_to_date, {1}},
      {"older without entry", {{"/a", {json(R"({"version":"0.1.9","platforms":{}})")}}}, up_to_date, {1}},
      {"pre-release of the running version", {{"/a", {json(manifest("0.2.0-beta.1"))}}}, up_to_date, {1}},
      {"pre-release of a newer version",
       {{"/a", {json(manifest("0.2.1-beta.1", ""))}}},
       R"({"status":"available","version":"0.2.1-beta.1","notes":""})",
       {1}},
      {"no entry for this machine",
       {{"/a",
         {json(R"({"version":"0.3.0","platforms":{"windows-x86_64":)"
               R"({"url":"https://x.test/p","signature":"s"}}})")}}},
       unavailable,
       {1}},
      {"url without signature", {{"/a", {json(no_signature)}}}, unavailable, {1}},
      {"duplicate key",
       {{"/a", {json(R"({"version":"0.3.0","version":"0.4.0","url":"https://x.test/p","signature":"s"})")}}},
       unavailable,
       {1}},
      {"redirect to https is followed", {{"/a", {redirect_https}}}, kAvailable, {1}},
      {"redirect to http is refused", {{"/a", {redirect_http}}}, unavailable, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by all cases, so the counts have to start from zero each time.
    server->clear_requests();
    std::vector<std::string> urls;
    for (const auto& endpoint : c.endpoints) {
      if (endpoint.path.empty()) {
        urls.push_back(unreachable);
      } else {
        // Cases reuse the paths /a, /b and /c, so each one scripts them anew before its check.
        server->script(endpoint.path, endpoint.responses);
        urls.push_back(server->url(endpoint.path));
      }
    }
    // With a shared state, the first available case would answer all later ones from memory.
    PendingUpdate fresh;
    const auto answer = check_for_update(fresh, hosted(services_for(urls)));
    // Failing to find an update is still a CheckResult; a Rejection is kept for a call that cannot
    // be carried out, such as one without endpoints.
    ASSERT_TRUE(std::holds_alternative<CheckResult>(answer));
    EXPECT_EQ(to_json(std::get<CheckResult>(answer)), c.answer);
    for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
      if (!c.endpoints[i].path.empty()) {
        // Counts the manifest path only, so a request for the .minisig file beside it does not
        // raise the number.
        EXPECT_EQ(server->requests_for(c.endpoints[i].path).size(), c.requests[i]) << c.endpoints[i].path;
      }
    }
    // rfind with position 0 is a starts-with test. A descriptor must be stored exactly when the
    // answer is available: an upToDate, offline or unavailable answer leaves none.
    EXPECT_EQ(fresh.snapshot().descriptor.has_value(), c.answer.rfind(R"({"status":"available")", 0) == 0);
  }
}

TEST_F(CheckAgainstServer, SettingsFileReplacesEndpointsWithPlaceholdersFilled) {
  server->script("/configured.json", ScriptedResponse::with_status(204));
  server->script("/linux/x86_64/0.2.0/appimage/latest.json", ScriptedResponse::ok(manifest("0.3.0")));
  const auto settings = app.app_data_dir().value() / "update-settings.json";
  // The built-in endpoint. It answers 204, so whichever path is asked tells whether the settings
  // file was used.
  const auto services = services_for({server->url("/configured.json")});
  struct Case {
    std::string file;  // "" for no file
    std::string requested;
  };
  // Mixes plain and percent-encoded braces, since both spellings must be filled in. {{target}}
  // becomes linux, %7B%7Barch%7D%7D becomes x86_64, then follow 0.2.0 and appimage, which gives
  // the path scripted above.
  const auto templated =
      server->url("/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}/latest.json");
  // Only the first file is taken. Any flaw drops the whole file and falls back to the built-in
  // endpoint, even when the templated address in it is good: a second endpoint with http, an empty
  // list, a flag of the wrong type or text after the closing brace.
  const Case cases[] = {
      {R"({"endpoints":[")" + templated + R"("],"automatic":true})",
       "/linux/x86_64/0.2.0/appimage/latest.json"},
      {"", "/configured.json"},
      {R"({"endpoints":[")" + templated + R"(","http://127.0.0.1/x.json"]})", "/configured.json"},
      {R"({"endpoints":[]})", "/configured.json"},
      {R"({"endpoints":[")" + templated + R"("],"automatic":"yes"})", "/configured.json"},
      {R"({"endpoints":[")" + templated + R"("]} trailing)", "/configured.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Clears the file of the case before, so that the "no file" case really has none. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(settings);
    if (!c.file.empty()) write_file(settings, c.file);
    server->clear_requests();
    PendingUpdate fresh;
    (void)check_for_update(fresh, hosted(services));
    // Leaves out the signature request, so a case that finds an update and one that gets a 204
    // both count as one.
    const auto requests = manifest_requests(*server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.requested);
  }
}

TEST_F(CheckAgainstServer, NoEndpointAtAllRejectsTheCall) {
  // An empty endpoint list is a rejected call and not an "unavailable" result, and nothing is
  // sent.
  EXPECT_EQ(check(services_for({})), "rejected: Could not check for updates.");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(CheckAgainstServer, TwoChecksStartedTogetherAskOnce) {
  auto slow = ScriptedResponse::ok(manifest("0.3.0"));
  // The delay keeps the first check waiting for its manifest while the second one is started.
  slow.delay = 400ms;
  server->script("/latest.json", slow);
  auto services = services_for({server->url("/latest.json")});
  services.host = host_of(app);

  std::vector<std::future<platform::CallOutcome>> replies;
  for (int i = 0; i < 2; ++i) {
    // Shared with the callback so that the promise outlives this loop pass, since the answer can
    // arrive after it.
    auto promise = std::make_shared<std::promise<platform::CallOutcome>>();
    replies.push_back(promise->get_future());
    handle_command(UpdateCommand::Check, pending, services,
                   [promise](platform::CallOutcome outcome) { promise->set_value(std::move(outcome)); });
  }
  for (auto& reply : replies) {
    // The wait is bounded, so a callback that is never called fails the test; get() on its own
    // would block for good.
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    const auto outcome = reply.get();
    EXPECT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.text(), kAvailable);
  }
  // The second check waited for the first and took its offer from pending.
  EXPECT_EQ(manifest_requests(*server).size(), 1u);
}

TEST_F(CheckAgainstServer, TwoChecksThatFindNothingAskTwice) {
  // A 204 leaves no offer to share, so the second check has to ask for itself. That is the
  // difference from the test above, where one request serves both.
  auto slow = ScriptedResponse::with_status(204);
  slow.delay = 300ms;
  server->script("/latest.json", slow);
  auto services = services_for({server->url("/latest.json")});
  services.host = host_of(app);
  std::vector<std::future<platform::CallOutcome>> replies;
  for (int i = 0; i < 2; ++i) {
    auto promise = std::make_shared<std::promise<platform::CallOutcome>>();
    replies.push_back(promise->get_future());
    handle_command(UpdateCommand::Check, pending, services,
                   [promise](platform::CallOutcome outcome) { promise->set_value(std::move(outcome)); });
  }
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(reply.get().text(), R"({"status":"upToDate"})");
  }
  EXPECT_EQ(manifest_requests(*server).size(), 2u);
}

TEST_F(CheckAgainstServer, ReadyIsAnsweredWithoutARequest) {
  server->script("/latest.json", ScriptedResponse::ok(manifest("0.3.0")));
  auto services = services_for({server->url("/latest.json")});
  services.host = host_of(app);
  auto steps = std::make_shared<ScriptedSteps>();
  // Hands back a finished package without touching the network, so the only requests the server
  // sees come from checks.
  steps->on_download = [](const UpdateDescriptor&, const ProgressSink&) -> DownloadOutcome {
    return Package{"p", 1};
  };
  steps->on_stage = [](const auto&, const auto&, const auto&) { return platform::ok_status(); };
  services.steps = steps;
  EXPECT_EQ(check(services), kAvailable);
  // Works on the offer that the check just above left in pending, so the order of these calls
  // matters.
  EXPECT_EQ(to_json(download_update(pending, services)),
            R"({"status":"ready","version":"0.3.0","notes":"Release notes"})");
  EXPECT_EQ(check(services), R"({"status":"ready","version":"0.3.0","notes":"Release notes"})");
  // One manifest request in all: neither the download nor the second check asked again.
  EXPECT_EQ(manifest_requests(*server).size(), 1u);
}

TEST_F(CheckAgainstServer, FailedCheckLeavesEmptyStateEmptyAndUpToDateClears) {
  server->script("/latest.json", ScriptedResponse::with_status(500));
  auto services = services_for({server->url("/latest.json")});
  services.host = host_of(app);
  EXPECT_EQ(check(services), R"({"status":"unavailable"})");
  // A server error is reported but stores nothing, so the next check below asks the server again.
  EXPECT_FALSE(pending.snapshot().descriptor.has_value());
  server->script("/latest.json", ScriptedResponse::with_status(204));
  EXPECT_EQ(check(services), R"({"status":"upToDate"})");
  // The upToDate answer leaves no version behind in the state.
  EXPECT_EQ(pending.snapshot().version, "");
}

}  // namespace
}  // namespace quorvel::update_flow
