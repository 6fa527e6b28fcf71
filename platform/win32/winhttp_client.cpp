// The HTTP client on WinHTTP: https only, also on redirects (which this client follows itself so
// that it sees every target); certificates checked against the Windows trust store; the proxy the
// user configured for the system (automatic detection, a configuration script or a named proxy,
// else the machine-wide WinHTTP setting); the body delivered chunk by chunk.
#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {
namespace {

constexpr int kMaxRedirects = 10;
// The most bytes that one read asks for, and so the largest chunk a handler receives.
constexpr DWORD kReadBuffer = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it at the end of its scope. WinHTTP reports failure with
// null, so null is the only empty state.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  // The source is emptied, otherwise both objects would close the same handle.
  InternetHandle(InternetHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  ~InternetHandle() {
    if (handle_ != nullptr) WinHttpCloseHandle(handle_);
  }
  [[nodiscard]] HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_ = nullptr;
};

// Sorts error codes into the kinds a caller can act on. Name lookup, certificate and proxy script
// failures count as Connect along with a refused connection. Codes not listed fall to Other.
HttpFailureKind classify(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return HttpFailureKind::Connect;
    case ERROR_WINHTTP_TIMEOUT:
      return HttpFailureKind::Timeout;
    default:
      return HttpFailureKind::Other;
  }
}

HttpFailure failure_of(const std::string& what) {
  // Read before the text is put together and the module looked up, since those calls may overwrite
  // the thread's last error.
  const DWORD code = GetLastError();
  // WinHTTP's own codes have their text in winhttp.dll, not in the system's message table.
  return HttpFailure{classify(code),
                     what + ": " + win32::system_message(code, GetModuleHandleW(L"winhttp.dll"))};
}

// The parts of an absolute URL that a request needs.
struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

bool crack(const std::wstring& url, Target& target) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer into url itself instead of a copy. The
  // parts are therefore not terminated and are copied below by pointer and length, while url is
  // still alive.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra part holds query and fragment together. Path "/a" with extra "?b=1#top" is joined to
  // "/a?b=1#top" and cut to "/a?b=1" below.
  target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The fragment never goes to the server.
  if (const auto hash = target.path.find(L'#'); hash != std::wstring::npos) target.path.resize(hash);
  if (target.path.empty()) target.path = L"/";
  return !target.host.empty();
}

// A Location value made absolute against the URL it answered.
std::wstring resolve_location(const std::wstring& base, const std::wstring& location) {
  const auto scheme_end = location.find(L"://");
  const auto first_special = location.find_first_of(L"/?#");
  // "://" marks a scheme only when it comes before the first slash, question mark or hash. A path
  // that carries a whole URL in its query is thus still taken as relative.
  if (scheme_end != std::wstring::npos &&
      (first_special == std::wstring::npos || scheme_end < first_special)) {
    return location;
  }
  const auto base_scheme_end = base.find(L"://");
  const auto authority_end = base.find_first_of(L"/?#", base_scheme_end + 3);
  const std::wstring origin = base.substr(0, authority_end);
  // Two slashes name a new host and keep only the base's scheme. This must be tested before the
  // single slash, which would match as well.
  if (location.rfind(L"//", 0) == 0) return base.substr(0, base_scheme_end + 1) + location;
  if (!location.empty() && location[0] == L'/') return origin + location;
  std::wstring path = authority_end == std::wstring::npos ? L"/" : base.substr(authority_end);
  path = path.substr(0, path.find_first_of(L"?#"));
  if (!location.empty() && location[0] == L'?') return origin + path + location;
  return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

// Applies the proxy the user set for this system to one request. Errors leave the session's
// own choice (the machine-wide WinHTTP setting) in place.
void apply_user_proxy(HINTERNET session, HINTERNET request, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return;
  WINHTTP_PROXY_INFO chosen{};
  bool have = false;
  if (user.fAutoDetect || user.lpszAutoConfigUrl != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS automatic{};
    // A configured script address takes precedence over detection; detection over DHCP and DNS is
    // used only when there is none.
    if (user.lpszAutoConfigUrl != nullptr) {
      automatic.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      automatic.lpszAutoConfigUrl = user.lpszAutoConfigUrl;
    } else {
      automatic.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      automatic.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    automatic.fAutoLogonIfChallenged = TRUE;
    // An answer that says to connect directly also counts as an answer, so the named proxy below
    // is then not used.
    have = WinHttpGetProxyForUrl(session, url.c_str(), &automatic, &chosen) != 0;
  }
  // Reached without an automatic answer, either because none was configured or because the lookup
  // failed.
  if (!have && user.lpszProxy != nullptr) {
    chosen.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    chosen.lpszProxy = user.lpszProxy;
    chosen.lpszProxyBypass = user.lpszProxyBypass;
    have = true;
    user.lpszProxy = nullptr;  // now owned by `chosen`
    user.lpszProxyBypass = nullptr;
  }
  if (have) WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &chosen, sizeof chosen);
  // These strings were allocated for the caller and are freed only after the option has been set.
  // The ones moved to chosen are null in user by now, so none is freed twice.
  for (auto* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass, chosen.lpszProxy,
                     chosen.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
}

// Collects status and headers once a response has arrived. A failed status query leaves 0, and
// failing to read the headers leaves the list empty; neither is reported as an error.
HttpResponseHead read_head(HINTERNET request) {
  HttpResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  size = 0;
  // Called without a buffer just to learn the needed size, which comes back in bytes. 200 bytes
  // make a buffer of 200 / 2 + 1 = 101 characters.
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                           &size, WINHTTP_NO_HEADER_INDEX)) {
    return head;
  }
  // After success the size no longer counts the terminator, so this trims the string to the header
  // text itself.
  raw.resize(size / sizeof(wchar_t));
  const std::string text = win32::narrow(raw);
  std::size_t start = text.find("\r\n");  // the status line is skipped
  // start sits on the line break before the next header. The blank line that ends the block has no
  // colon and adds nothing.
  while (start != std::string::npos && start + 2 < text.size()) {
    start += 2;
    const auto end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto colon = line.find(':');
    if (colon != std::string::npos && colon > 0) {
      auto value = line.substr(colon + 1);
      // A value made only of blanks becomes empty: the first erase removes everything, and the
      // second then starts at npos + 1, which is 0.
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t") + 1);
      // Repeated headers stay separate entries in the order they arrived.
      head.headers.emplace_back(line.substr(0, colon), value);
    }
    start = end;
  }
  return head;
}

// Opens a new session for each get and keeps nothing between calls but its limits. A status such
// as 404 is a normal result here; failure is set only when the transfer itself goes wrong or is
// stopped.
class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(HttpClientLimits limits) : limits_(limits) {}

  HttpResult get(const HttpRequest& request, const HttpBodyHandler& handler) override {
    HttpResult result;
    // Taken once, before the first request, so redirects and the body share a single overall
    // time-out.
    const auto started = Clock::now();
    const std::wstring agent =
        win32::widen(find_header(request.headers, "User-Agent") ? *find_header(request.headers, "User-Agent")
                                                                : std::string("quorvel"));
    const std::wstring proxy = request.proxy ? win32::widen(*request.proxy) : std::wstring();
    // A proxy named in the request applies to the whole session. Otherwise the session starts with
    // the machine-wide setting, and apply_user_proxy may override it for each request.
    InternetHandle session(WinHttpOpen(
        agent.c_str(), request.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
        request.proxy ? proxy.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      result.failure = failure_of("the HTTP client could not be created");
      return result;
    }
    const int connect_ms = static_cast<int>(limits_.connect.count());
    const int stall_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limits_.stall).count());
    // Name lookup and connecting each get the connect limit, sending and receiving the stall
    // limit. A slow transfer may go on for longer than the stall limit as long as data keeps
    // coming.
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);

    std::wstring url = win32::widen(request.url);
    // Each turn makes one request, and url holds its target.
    for (int redirects = 0;; ++redirects) {
      Target target;
      if (!crack(url, target)) {
        result.failure = HttpFailure{HttpFailureKind::Other, "not an absolute URL: " + win32::narrow(url)};
        return result;
      }
      // Checked on every turn before a connection is opened, so a redirect to plain http ends the
      // transfer.
      if (!target.https) {
        result.failure = HttpFailure{HttpFailureKind::Other, "only https is allowed: " + win32::narrow(url)};
        return result;
      }
      // This only records host and port. Network traffic starts with WinHttpSendRequest, which is
      // where an unreachable host shows up.
      InternetHandle connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
      if (!connection) {
        result.failure = failure_of("cannot connect to " + win32::narrow(target.host));
        return result;
      }
      // Declared after connection and session, so it is closed first, then the connection, and the
      // session last.
      InternetHandle call(WinHttpOpenRequest(connection.get(), L"GET", target.path.c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             WINHTTP_FLAG_SECURE));
      if (!call) {
        result.failure = failure_of("cannot prepare the request");
        return result;
      }
      // Redirects are followed below, where their target's scheme is checked.
      DWORD disable = WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
      // Done on every turn because a configuration script may choose a different proxy for each
      // URL.
      if (!request.proxy) apply_user_proxy(session.get(), call.get(), url);
      for (const auto& [name, value] : request.headers) {
        // The agent was already given to the session.
        if (name == "User-Agent") continue;
        const std::wstring line = win32::widen(name + ": " + value);
        // Replaces a header of the same name or adds it if there is none, so the last of several
        // equal names wins.
        WinHttpAddRequestHeaders(call.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                 WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
      }
      if (!within_deadline(request, started, call.get())) return timed_out(result);
      if (!WinHttpSendRequest(call.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                              0) ||
          !WinHttpReceiveResponse(call.get(), nullptr)) {
        result.failure = failure_of("no answer from " + win32::narrow(target.host));
        return result;
      }
      HttpResponseHead head = read_head(call.get());
      const std::string* location = find_header(head.headers, "Location");
      // A 3xx answer without a Location, such as 304, goes to the handler like any other answer.
      if (head.status >= 300 && head.status <= 399 && location != nullptr) {
        // Ten redirects are followed, with redirects running from 0 to 9. The eleventh arrives
        // with redirects at 10 and is refused, so at most 11 requests are sent.
        if (redirects >= kMaxRedirects) {
          result.failure = HttpFailure{HttpFailureKind::Other, "too many redirects"};
          return result;
        }
        // Resolved against the URL that gave this answer, not the first one. The handler sees
        // neither head nor body of a redirect.
        url = resolve_location(url, win32::widen(*location));
        continue;
      }
      // Stored before the handler is asked, so a result stopped by on_head still carries the head.
      // A missing callback counts as agreement.
      result.head = head;
      if (handler.on_head && !handler.on_head(head)) return aborted(result);
      return read_body(request, started, call.get(), handler, result);
    }
  }

 private:
  static HttpResult& timed_out(HttpResult& result) {
    result.failure = HttpFailure{HttpFailureKind::Timeout, "the request's time-out passed"};
    return result;
  }
  static HttpResult& aborted(HttpResult& result) {
    result.failure = HttpFailure{HttpFailureKind::Aborted, "the transfer was stopped by its reader"};
    return result;
  }

  // With an overall time-out, no wait may last beyond it: the receive time-out is cut to what is
  // left of it.
  bool within_deadline(const HttpRequest& request, Clock::time_point started, HINTERNET call) const {
    if (!request.timeout) return true;
    const auto left =
        *request.timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // Nothing left means failure here, before the cast below could turn a negative count into a
    // huge wait.
    if (left.count() <= 0) return false;
    const auto stall = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.stall);
    // With a 30000 ms time-out, 29400 ms gone and a stall limit of 20000 ms, the wait becomes 600
    // ms.
    DWORD wait = static_cast<DWORD>(std::min(left, stall).count());
    // One option covers reading the body, the other waiting for the response headers; get needs
    // the second and read_body the first.
    WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_TIMEOUT, &wait, sizeof wait);
    WinHttpSetOption(call, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    return true;
  }

  HttpResult read_body(const HttpRequest& request, Clock::time_point started, HINTERNET call,
                       const HttpBodyHandler& handler, HttpResult& result) const {
    // Reused for each read, so a handler must copy what it wants to keep beyond its call.
    std::vector<std::uint8_t> buffer(kReadBuffer);
    for (;;) {
      // Repeated before each read, since the time left shrinks as the body comes in.
      if (!within_deadline(request, started, call)) return timed_out(result);
      DWORD read = 0;
      if (!WinHttpReadData(call, buffer.data(), kReadBuffer, &read)) {
        // Chunks delivered earlier are not taken back, so the caller must look at failure before
        // treating the body as complete.
        result.failure = failure_of("the answer was cut short");
        return result;
      }
      // A successful read of 0 bytes marks the end of the body.
      if (read == 0) return result;
      if (handler.on_chunk && !handler.on_chunk({buffer.data(), read})) return aborted(result);
    }
  }

  HttpClientLimits limits_;
};

}  // namespace

std::shared_ptr<HttpClient> make_system_http_client(HttpClientLimits limits) {
  return std::make_shared<WinHttpClient>(limits);
}

}  // namespace quorvel::platform
