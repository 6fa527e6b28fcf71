// The HTTP client on libcurl: https only (also on redirects), the system trust store plus
// SSL_CERT_FILE, proxies from the environment, the body delivered chunk by chunk.
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/http.hpp"

namespace quorvel::platform {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kSystemCertificateDir = "/etc/ssl/certs";

// What the header callback saw of the response in progress; redirects start it over.
struct Transfer {
  // Borrowed from the caller of get, which blocks until the transfer is over.
  const HttpBodyHandler* handler = nullptr;
  HttpResponseHead head;
  bool block_complete = false;  // the blank line after the headers of the current response arrived
  bool head_delivered = false;
  // Set when the handler itself returned false. libcurl reports that as a plain write error, so
  // get needs this flag to tell the two apart.
  bool aborted = false;
};

// A 3xx without Location, such as 304, is an answer in its own right and not a hop to the next
// one.
bool is_followed_redirect(const HttpResponseHead& head) {
  return head.status >= 300 && head.status <= 399 && find_header(head.headers, "Location") != nullptr;
}

// Also rules out interim 1xx responses, whose header block ends with a blank line like any other.
bool is_final(const Transfer& transfer) {
  return transfer.block_complete && transfer.head.status >= 200 && !is_followed_redirect(transfer.head);
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// libcurl hands over one complete header line per call, without a terminating null, hence the copy
// by length. Returning anything but the full size would abort the transfer.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // Each status line begins a new response, so headers of an earlier redirect or 1xx answer are
    // dropped here.
    transfer.head = {};
    transfer.block_complete = false;
    const auto space = line.find(' ');
    // In "HTTP/1.1 200 OK" the number is read from just after the first space, and atoi stops at
    // the next one.
    if (space != std::string::npos) transfer.head.status = std::atoi(line.c_str() + space + 1);
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    transfer.block_complete = true;
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    transfer.head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

bool deliver_head(Transfer& transfer) {
  if (transfer.head_delivered) return true;
  // Set before the call, so on_head runs at most once per transfer, even when it refuses.
  transfer.head_delivered = true;
  if (transfer.handler->on_head && !transfer.handler->on_head(transfer.head)) {
    transfer.aborted = true;
    return false;
  }
  return true;
}

// The head goes out just before the first body bytes. Returning 0 for a non-empty chunk makes
// libcurl stop; without an on_chunk the bytes count as consumed and are dropped.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (!deliver_head(transfer)) return 0;
  if (length > 0 && transfer.handler->on_chunk &&
      !transfer.handler->on_chunk({reinterpret_cast<const std::uint8_t*>(data), length})) {
    transfer.aborted = true;
    return 0;
  }
  return length;
}

// Name lookup, connection and TLS failures count as Connect. A connection attempt that runs out of
// time is still a Timeout, since libcurl uses one code for all its time limits.
HttpFailureKind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::Timeout;
    default:
      return HttpFailureKind::Other;
  }
}

// libcurl calls this about once a second even while nothing arrives, so a cancelled client
// stops a stalled transfer too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which get reports as
  // Aborted.
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Frees the handle and the header list on every return path of get. The list must outlive the
// transfer because libcurl does not copy it.
struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientLimits limits) : limits_(limits) {
    // Global initialisation happens once per process, however many clients are made and on
    // whichever threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // The flag is never cleared: running transfers stop at their next progress call, and later calls
  // to get fail at once.
  void cancel_all() override { cancelled_.store(true); }

  // Blocks until the transfer ends. Handle and Transfer are local to the call, so concurrent calls
  // share only the limits and the cancel flag.
  HttpResult get(const HttpRequest& request, const HttpBodyHandler& handler) override {
    HttpResult result;
    if (cancelled_.load()) {
      result.failure = HttpFailure{HttpFailureKind::Aborted, "the program is ending"};
      return result;
    }
    EasyHandle easy;
    if (!easy.curl) {
      result.failure = HttpFailure{HttpFailureKind::Other, "the HTTP client could not be created"};
      return result;
    }
    Transfer transfer;
    transfer.handler = &handler;
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* curl = easy.curl;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // A proxy's answer to CONNECT is not the server's response; keep it out of the head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default; without this line on_progress would not run and
    // cancel_all could not stop a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
    // The body is handed over exactly as sent; no transfer decoding is asked for.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // Tests and enterprises add a CA through SSL_CERT_FILE; the system store stays in use.
    if (const char* extra = std::getenv("SSL_CERT_FILE"); extra && *extra) {
      // CAINFO replaces libcurl's default bundle file, so the system directory is named as well.
      // The error_code overload treats a directory that cannot be examined as absent instead of
      // throwing.
      curl_easy_setopt(curl, CURLOPT_CAINFO, extra);
      std::error_code ignored;
      if (std::filesystem::is_directory(kSystemCertificateDir, ignored)) {
        curl_easy_setopt(curl, CURLOPT_CAPATH, kSystemCertificateDir);
      }
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
    // Less than one byte per second for the stall time: the server has stopped answering.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.stall.count()));
    // This limit covers the whole transfer, redirects and body included. Without it a long
    // download may run on as long as data keeps arriving.
    if (request.timeout)
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    // An explicit proxy overrides the environment; an empty string turns proxies off.
    if (request.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy->c_str());

    for (const auto& [name, value] : request.headers) {
      const auto line = name + ": " + value;
      // On failure curl_slist_append returns null and leaves the old list intact, so the pointer
      // is replaced only on success.
      if (auto* grown = curl_slist_append(easy.headers, line.c_str())) easy.headers = grown;
    }
    if (find_header(request.headers, "User-Agent") == nullptr) {
      curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorvel");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      // A response without body reaches the handler here.
      if (!transfer.head_delivered) (void)deliver_head(transfer);
    }
    // The head is also reported when the transfer broke after a final response's headers but
    // before its body. If a redirect's target cannot be reached, there is no head. A 404 is no
    // failure here: it arrives as a head with its status.
    if (transfer.head_delivered || (code != CURLE_OK && is_final(transfer))) result.head = transfer.head;
    // Checked first because a refusal by the handler may come with a write error, or with CURLE_OK
    // when on_head refused a response without body.
    if (transfer.aborted) {
      result.failure = HttpFailure{HttpFailureKind::Aborted, "the transfer was stopped by its reader"};
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
      result.failure = HttpFailure{HttpFailureKind::Aborted, "the program is ending"};
    } else if (code != CURLE_OK) {
      // The buffer holds the more detailed text when libcurl wrote one; otherwise the general text
      // for the code is used.
      std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
      result.failure = HttpFailure{classify(code), std::move(message)};
    }
    return result;
  }

 private:
  HttpClientLimits limits_;
  // Atomic because cancel_all may be called while get is blocked on another thread.
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_http_client(HttpClientLimits limits) {
  return std::make_shared<CurlHttpClient>(limits);
}

// Here the system client is simply the libcurl one.
std::shared_ptr<HttpClient> make_system_http_client(HttpClientLimits limits) {
  return make_curl_http_client(limits);
}

}  // namespace quorvel::platform
