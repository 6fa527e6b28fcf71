/*
 * Registers the page and call schemes on a web context and turns their requests into handler
 * calls. A page request is answered in one go: on_page_request runs the handler and passes its
 * response to finish. A page call is first checked by on_call_request, which refuses bad ones
 * directly; after that a shared PendingCall owns the answer, which may come later and from another
 * thread. Its answer goes back to the main thread and through finish_call to finish, where both
 * schemes meet. The handlers live on the heap and belong to the context, which frees them through
 * the delete functions.
 */
#include "platform/gtk/webkit_schemes.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <utility>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/main_thread.hpp"

namespace quorvel::platform::gtk {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, const std::string& body) {
  // g_bytes_new copies the body, so the caller's string may go away while WebKit is still reading
  // the stream.
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        soup_status_get_phrase(static_cast<guint>(status)));
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // WebKit takes the content type through its own setter, so this header is set there as well as
    // in the list; the comparison ignores case, and with duplicates the last one wins in the
    // setter.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_call(WebKitURISchemeRequest* request, const CallOutcome& outcome) {
  const Headers headers{{"Access-Control-Allow-Origin", kPageOrigin},
                        {"Content-Type", outcome.ok() ? "application/json" : "text/plain; charset=utf-8"}};
  finish(request, outcome.ok() ? 200 : 400, headers, outcome.text());
}

// ---- page origin -------------------------------------------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<PageProtocolHandler*>(data);
  PageResponse response;
  try {
    response = handler(to_string(webkit_uri_scheme_request_get_uri(request)));
  } catch (const std::exception& error) {
    response = PageResponse{
        500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", kPageOrigin}}, error.what()};
  }
  finish(request, response.status, response.headers, response.body);
}

void delete_page_handler(gpointer data) {
  delete static_cast<PageProtocolHandler*>(data);
}

// ---- page calls --------------------------------------------------------------------------------

struct CallChannel {
  PageCallHandler handler;
  CallerLookup lookup;
};

void delete_call_channel(gpointer data) {
  delete static_cast<CallChannel*>(data);
}

// One page call waiting for its outcome. The reply may come from any thread and must come once;
// a call whose every reply handle is dropped unanswered is answered with a rejection, so the
// page's promise never hangs. The request object is only ever released on the main thread.
class PendingCall {
 public:
  explicit PendingCall(WebKitURISchemeRequest* request) : request_(retain(request)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // After a normal answer this does nothing, because answered_ is already set.
  ~PendingCall() { answer(CallOutcome::rejected("the call ended without an answer")); }

  void answer(CallOutcome outcome) {
    // The exchange lets exactly one caller through, even when two threads answer together, so only
    // that caller touches request_ and later answers are dropped.
    if (answered_.exchange(true)) return;
    // The reference leaves the smart pointer here and is adopted again inside the main-thread
    // task, so destroying this object on another thread releases nothing.
    auto* request = request_.release();
    invoke_on_main([request, outcome = std::move(outcome)] {
      auto owned = adopt(request);
      finish_call(owned.get(), outcome);
    });
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::atomic<bool> answered_{false};
};

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  // A request without a body stream is valid and yields empty text; nullopt is kept for read
  // errors and oversized bodies.
  if (!stream) return body;
  char chunk[16384];
  for (;;) {
    GError* raw_error = nullptr;
    const gssize count = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (count < 0) return std::nullopt;
    if (count == 0) return body;
    body.append(chunk, static_cast<std::size_t>(count));
    // Checked after each chunk, so the text held exceeds the limit by at most one chunk: 4194304
    // bytes pass, 4194305 are refused, and a longer body is not read to its end.
    if (body.size() > kMaxCallBody) return std::nullopt;
  }
}

// The path without its leading slash, percent-decoded: "/save%20file" gives "save file". A bare
// "/" and a broken escape such as "%zz" give nullopt.
std::optional<std::string> operation_name(WebKitURISchemeRequest* request) {
  const std::string path = to_string(webkit_uri_scheme_request_get_path(request));
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  GCharPtr decoded(g_uri_unescape_string(path.c_str() + 1, nullptr));
  if (!decoded) return std::nullopt;
  return std::string(decoded.get());
}

void on_call_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& channel = *static_cast<CallChannel*>(data);
  auto refuse = [request](const std::string& text) { finish_call(request, CallOutcome::rejected(text)); };

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // The page is looked up before anything else, so a view without a known page is refused before
  // its body is read.
  const std::optional<PageRef> page = view != nullptr ? channel.lookup(view) : std::nullopt;
  if (!page) return refuse("call from an unknown page");
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    return refuse("page calls must be POST requests");
  }
  if (to_string(webkit_uri_scheme_request_get_uri(request)).rfind("ipc://localhost/", 0) != 0) {
    return refuse("page calls go to ipc://localhost/");
  }
  const std::optional<std::string> name = operation_name(request);
  if (!name) return refuse("malformed operation name");
  const std::optional<std::string> body = read_body(request);
  if (!body) return refuse("unreadable or oversized arguments");
  if (!channel.handler) return refuse("no page calls are served");

  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const std::string origin_header =
      headers != nullptr ? to_string(soup_message_headers_get_one(headers, "Origin")) : "";
  // A call that is not local is not refused here; the verdict travels to the handler together with
  // the page.
  const CallOrigin origin{*page, is_local_caller(to_string(webkit_web_view_get_uri(view)), origin_header)};

  // From here on answers must go through pending, not refuse, or the request could be finished
  // twice. This local reference also keeps the rejection in the destructor from firing before the
  // handler returns.
  auto pending = std::make_shared<PendingCall>(request);
  CallReply reply = [pending](CallOutcome outcome) { pending->answer(std::move(outcome)); };
  try {
    channel.handler(origin, *name, *body, std::move(reply));
  } catch (const std::exception& error) {
    // If the handler had already replied before it threw, this second answer is ignored.
    pending->answer(CallOutcome::rejected(error.what()));
  }
}

}  // namespace

std::string page_url(const std::string& asset_path) {
  std::string url = std::string(kPageOrigin) + "/";
  url += (!asset_path.empty() && asset_path[0] == '/') ? asset_path.substr(1) : asset_path;
  return url;
}

bool is_local_caller(const std::string& page_uri, const std::string& origin_header) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  // The page URI needs the slash after the host, whereas an Origin header carries no path and must
  // equal the origin exactly.
  return page_uri.rfind(prefix, 0) == 0 && origin_header == kPageOrigin;
}

void register_page_scheme(WebKitWebContext* context, PageProtocolHandler handler) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  // Lets pages of other origins address this scheme under the CORS rules, which is why the answers
  // name an allowed origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request,
                                         new PageProtocolHandler(std::move(handler)), delete_page_handler);
}

void register_call_scheme(WebKitWebContext* context, PageCallHandler handler, CallerLookup lookup) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCallScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCallScheme);
  webkit_web_context_register_uri_scheme(context, kCallScheme, on_call_request,
                                         new CallChannel{std::move(handler), std::move(lookup)},
                                         delete_call_channel);
}

}  // namespace quorvel::platform::gtk
