// The HTTP client the update flow uses: one GET at a time, headers in, status and headers out,
// the body handed over chunk by chunk as it arrives so that a caller can stop early.
//
// Only https is spoken, also on redirects. Certificates are checked against the system's trust
// store (plus the file named by SSL_CERT_FILE when that variable is set) and the usual proxy
// variables are honoured. Failures come back as one of three classes, because the update flow
// turns "could not connect" and "timed out" into a different status than anything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HttpHeaders headers;
  // No overall time-out when absent: the request lasts as long as the transfer keeps moving
  // (see HttpClientLimits).
  std::optional<std::chrono::milliseconds> timeout;
  // Explicit proxy URL; when absent the environment decides (https_proxy, all_proxy, no_proxy).
  std::optional<std::string> proxy;
};

// Status line and headers of the final response (after redirects). Header names keep the case
// the server sent; use find_header for a case-insensitive lookup.
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
};

// How a request failed, as far as the caller's decisions go.
enum class HttpFailureKind {
  Connect,  // name resolution, connection, proxy or TLS handshake failed
  Timeout,  // the configured time-out passed
  Aborted,  // the caller's body handler asked to stop
  Other,    // anything else: protocol errors, a lost connection, a refused redirect
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  std::string message;
};

// Outcome of one request. `head` is set once a status line and headers arrived, so a failure
// with a head means the body was cut short; a failure without one means no answer came.
struct HttpResult {
  std::optional<HttpResponseHead> head;
  std::optional<HttpFailure> failure;
  [[nodiscard]] bool ok() const { return !failure.has_value(); }
};

// Called once with the final response head, then with each body chunk in arrival order.
// Returning false from either stops the transfer; the result then fails with Aborted.
struct HttpBodyHandler {
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the transfer ends. Safe to call from several threads at once.
  [[nodiscard]] virtual HttpResult get(const HttpRequest& request, const HttpBodyHandler& handler) = 0;
  // For the end of the program: every transfer in progress stops within about a second, also one
  // whose server has gone quiet, and every later request fails at once; both with Aborted.
  // Callable from any thread.
  virtual void cancel_all() {}
};

// Case-insensitive header lookup; the first match wins.
[[nodiscard]] const std::string* find_header(const HttpHeaders& headers, const std::string& name);

// What the client waits for before it gives up with a time-out, whatever the request's own
// `timeout`: a connection (with its TLS handshake) that takes longer than `connect`, and a server
// that sends nothing at all for `stall` — before its answer or in the middle of a body. A slow
// transfer that keeps moving is never cut.
struct HttpClientLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  std::chrono::seconds stall{60};
};

// The libcurl client (platform/curl).
std::shared_ptr<HttpClient> make_curl_http_client(HttpClientLimits limits = {});

// The client of this operating system: libcurl on Linux, WinHTTP on Windows (platform/win32).
std::shared_ptr<HttpClient> make_system_http_client(HttpClientLimits limits = {});

}  // namespace quorvel::platform
