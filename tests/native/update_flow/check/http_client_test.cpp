// The libcurl client against the loopback server: what reaches the body handler, and how each
// way of failing is classed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/http.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;

// Sends requests through the libcurl client to a loopback HTTPS server and checks both what the
// body handler is given and how each failure is classed. get() makes a new client, installs a
// handler that counts its calls and gathers the body, and returns this record, so a test can
// compare the client's own result with what the handler saw. Each test has its own server. The
// certificate and proxy tests change environment variables of the whole process around single
// requests, so the order of their steps matters.
struct Received {
  HttpResult result;
  std::string body;
  int heads = 0;
  std::size_t chunks = 0;
};

// The given url replaces the one in request. The chunk handler returns false once the body has
// reached stop_after bytes, which asks the client to stop; the chunk that reaches the limit is
// still kept. With 1, the first chunk that holds data ends the transfer, and the default is too
// large to be reached.
Received get(const std::string& url, HttpRequest request = {}, std::size_t stop_after = SIZE_MAX) {
  Received received;
  request.url = url;
  HttpBodyHandler handler;
  handler.on_head = [&](const HttpResponseHead&) {
    ++received.heads;
    return true;
  };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    ++received.chunks;
    received.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return received.body.size() < stop_after;
  };
  received.result = make_curl_http_client()->get(request, handler);
  return received;
}

class CurlClient : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_START_SERVER(server); }
  std::unique_ptr<test::HttpsServer> server;
};

TEST_F(CurlClient, DeliversHeadAndBodyInChunksAndSendsTheRequestHeaders) {
  // The odd 17 bytes keep the size from being a multiple of a buffer size. The pattern below
  // repeats every 251 bytes, a prime, so a lost, doubled or swapped chunk would not line up with
  // it.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  auto response = ScriptedResponse::ok(big, "application/octet-stream");
  response.headers.emplace_back("X-Release", "0.3.0");
  server->script("/p.bin", response);

  HttpRequest request;
  request.headers = {
      {"Accept", "application/octet-stream"}, {"User-Agent", "quorvel-updater/0.2.0"}, {"X-Extra", "1"}};
  const auto received = get(server->url("/p.bin"), request);
  ASSERT_TRUE(received.result.ok()) << received.result.failure->message;
  ASSERT_TRUE(received.result.head.has_value());
  EXPECT_EQ(received.result.head->status, 200);
  // Sent as X-Release and looked up in lower case: header names match whatever their case.
  EXPECT_EQ(*find_header(received.result.head->headers, "x-release"), "0.3.0");
  EXPECT_EQ(received.heads, 1);
  // Several chunks show that the body is passed on as it arrives and not collected first.
  EXPECT_GT(received.chunks, 1u);
  EXPECT_EQ(received.body, big);

  const auto recorded = server->requests_for("/p.bin");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(recorded[0].header("user-agent"), "quorvel-updater/0.2.0");
  EXPECT_EQ(recorded[0].header("x-extra"), "1");
}

TEST_F(CurlClient, FailureClasses) {
  ScriptedResponse drop_before;
  drop_before.drop = ScriptedResponse::Drop::BeforeStatus;
  auto drop_mid = ScriptedResponse::ok(std::string(10000, 'x'));
  drop_mid.drop = ScriptedResponse::Drop::MidBody;
  auto slow = ScriptedResponse::ok("late");
  // Far longer than the 500 ms limit used for this path below, so the timeout is sure to come
  // first.
  slow.delay = 3s;
  auto stalled = ScriptedResponse::ok(std::string(1000, 'y'));
  stalled.stall = 3s;
  server->script("/drop-before", drop_before);
  server->script("/drop-mid", drop_mid);
  server->script("/slow", slow);
  server->script("/stalled", stalled);
  auto to_http = ScriptedResponse::with_status(302);
  to_http.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server->port()) + "/ok"}};
  server->script("/to-http", to_http);

  test::HttpsServer gone(*test::TestCertificates::shared());
  // The address is taken while the server runs; once it has stopped, connecting to it is refused.
  const auto refused_url = gone.url("/x");
  gone.stop();

  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    HttpFailureKind kind;
    bool head;
  };
  // The last column tells whether a response head is reported along with the failure. A body cut
  // off or stalled midway has one, since its headers had arrived. A refused redirect has none,
  // although the server did answer with 302.
  const Case cases[] = {
      {refused_url, std::nullopt, HttpFailureKind::Connect, false},
      {server->url("/drop-before"), std::nullopt, HttpFailureKind::Other, false},
      {server->url("/drop-mid"), std::nullopt, HttpFailureKind::Other, true},
      {server->url("/slow"), 500ms, HttpFailureKind::Timeout, false},
      {server->url("/stalled"), 500ms, HttpFailureKind::Timeout, true},
      {server->url("/to-http"), std::nullopt, HttpFailureKind::Other, false},
      {"http://127.0.0.1:" + std::to_string(server->port()) + "/plain", std::nullopt, HttpFailureKind::Other,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest request;
    request.timeout = c.timeout;
    const auto received = get(c.url, request);
    ASSERT_FALSE(received.result.ok());
    EXPECT_EQ(received.result.failure->kind, c.kind) << received.result.failure->message;
    EXPECT_EQ(received.result.head.has_value(), c.head);
  }
  EXPECT_TRUE(server->requests_for("/plain").empty());
  EXPECT_TRUE(server->requests_for("/ok").empty());
}

TEST_F(CurlClient, ReaderCanStopAndStallsAreWaitedOut) {
  server->script("/big", ScriptedResponse::ok(std::string(2 * 1024 * 1024, 'z')));
  // The reader stops at the first data, which is classed as Aborted, apart from network failures.
  const auto stopped = get(server->url("/big"), {}, 1);
  ASSERT_FALSE(stopped.result.ok());
  EXPECT_EQ(stopped.result.failure->kind, HttpFailureKind::Aborted);
  EXPECT_TRUE(stopped.result.head.has_value());
  // Less than the full 2 MiB proves that the rest was not delivered after the stop.
  EXPECT_LT(stopped.body.size(), 2u * 1024 * 1024);

  auto stalled = ScriptedResponse::ok("first half|second half");
  // "first half|" is 11 bytes long, so the pause falls between the halves. No timeout is set, so
  // the client waits the 300 ms out and the body arrives whole.
  stalled.split_at = 11;
  stalled.stall = 300ms;
  server->script("/stalled", stalled);
  const auto waited = get(server->url("/stalled"));
  ASSERT_TRUE(waited.result.ok());
  EXPECT_EQ(waited.body, "first half|second half");
}

TEST_F(CurlClient, CertificateMustChainToTheSystemStoreOrSslCertFile) {
  server->script("/ok", ScriptedResponse::ok("{}"));
  // Copied into a string because the pointer from getenv may no longer be valid after unsetenv,
  // and the value is needed to restore the variable.
  const std::string ca = std::getenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_FILE");
  const auto untrusted = get(server->url("/ok"));
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  ASSERT_FALSE(untrusted.result.ok());
  // A certificate that does not check out counts as a failure to connect. It ends the handshake,
  // so no request reaches the server.
  EXPECT_EQ(untrusted.result.failure->kind, HttpFailureKind::Connect);
  EXPECT_TRUE(server->requests_for("/ok").empty());

  // The same address works once the variable is back, so the missing certificate file alone caused
  // the failure above.
  EXPECT_TRUE(get(server->url("/ok")).result.ok());
  // The certificate names 127.0.0.1 and localhost, nothing else.
  EXPECT_TRUE(get("https://localhost:" + std::to_string(server->port()) + "/ok").result.ok());
}

TEST_F(CurlClient, ProxyVariablesAreHonoured) {
  server->script("/ok", ScriptedResponse::ok("{}"));
  test::HttpsServer gone(*test::TestCertificates::shared());
  // The port of a server that is stopped on the next line, so nothing answers there as a proxy.
  const auto proxy = "http://127.0.0.1:" + std::to_string(gone.port());
  gone.stop();

  // Through a proxy that does not answer, the request fails to connect and never arrives.
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  ::setenv("https_proxy", proxy.c_str(), 1);
  // Both spellings of the exemption variable were cleared first; a value inherited from the
  // environment could send this request direct.
  const auto proxied = get(server->url("/ok"));
  // With the server's address exempted, it goes direct again.
  ::setenv("no_proxy", "127.0.0.1", 1);
  const auto exempted = get(server->url("/ok"));
  ::unsetenv("https_proxy");

  // The expectations come after https_proxy is unset, so a failed ASSERT, which leaves the test at
  // once, cannot pass the dead proxy on to later tests.
  ASSERT_FALSE(proxied.result.ok());
  EXPECT_EQ(proxied.result.failure->kind, HttpFailureKind::Connect);
  EXPECT_TRUE(exempted.result.ok());
  // Only the exempted request arrived; the proxied one did not fall back to a direct connection.
  EXPECT_EQ(server->requests_for("/ok").size(), 1u);
}

}  // namespace
}  // namespace quorvel::platform
