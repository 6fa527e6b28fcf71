/*
 * Runs the WebView2 engine and one web view per PageView, and answers the page's requests from
 * inside the program. Engine::start must succeed first, because PageView::create needs its
 * environment; the controller then arrives later, through the message loop, and attach sets up the
 * view and navigates. From there each matching request enters on_resource_requested, which sends
 * it to serve_page for content or to serve_call for an operation. A page call is held open by a
 * deferral inside a PendingCall until its reply is queued back to the main thread.
 */
#include "platform/win32/webview2_host.hpp"

#include <shlwapi.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32/com_objects.hpp"
#include "platform/win32/win32_main_thread.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform::win32 {

namespace {

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Joins the system's message with the code in hexadecimal. When the system has no text for E_FAIL,
// the result is "error (0x80004005)".
std::string hresult_text(HRESULT result) {
  std::string text = system_message(static_cast<DWORD>(result));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return (text.empty() ? std::string("error") : text) + " (" + code + ")";
}

// Answers the folder of the running executable, or an empty path when its name cannot be read.
std::filesystem::path program_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A name that does not fit is cut off and the returned length equals the buffer size, so only
    // a smaller length proves the name complete. Otherwise the buffer doubles, from 260 to 520
    // characters and so on, and the call is repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A status outside this list goes out with an empty phrase; the number still reaches the page.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

// Answers a web resource request with a status, headers and body.
HRESULT respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                int status, const std::vector<std::pair<std::string, std::string>>& headers,
                const std::string& body) {
  // The stream gets its own copy of the bytes, so body need not outlive this call.
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  if (!stream) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made =
      environment->CreateWebResourceResponse(stream.get(), status, widen(reason_phrase(status)).c_str(),
                                             widen(header_block(headers)).c_str(), response.put());
  if (FAILED(made)) return made;
  return args->put_Response(response.get());
}

// The status tells the page which kind of text it got: 200 carries the JSON result, 400 the plain
// rejection text. The page and the call address have different origins, so the page may read the
// answer only because of the Access-Control-Allow-Origin header.
HRESULT respond_to_call(ICoreWebView2Environment* environment,
                        ICoreWebView2WebResourceRequestedEventArgs* args, const CallOutcome& outcome) {
  return respond(environment, args, outcome.ok() ? 200 : 400,
                 {{"Access-Control-Allow-Origin", kPageOrigin},
                  {"Content-Type", outcome.ok() ? "application/json" : "text/plain; charset=utf-8"}},
                 outcome.text());
}

// Reads the whole stream. A null stream is a request without a body and gives an empty string;
// std::nullopt means a failed read or a body above kMaxCallBody.
std::optional<std::string> read_stream(IStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char chunk[16384];
  for (;;) {
    ULONG count = 0;
    const HRESULT read = stream->Read(chunk, sizeof chunk, &count);
    if (FAILED(read)) return std::nullopt;
    body.append(chunk, count);
    // Checked after each chunk, so an oversized body is given up at most one chunk, 16384 bytes,
    // past the limit.
    if (body.size() > kMaxCallBody) return std::nullopt;
    // A short read alone does not end the loop; S_FALSE or a count of 0 does.
    if (read == S_FALSE || count == 0) return body;
  }
}

// "%xx" escapes of an operation name.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // Both digits must exist: in "a%2" the escape starts at 1, and 1 + 2 reaches the size 3, so
    // the name is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "a%2Fb" the digits are 2 and 15, and 2 * 16 + 15 = 47 is '/'. The index then skips the
    // two digits, giving "a/b".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// One page call waiting for its outcome. The reply may come from any thread and must come once;
// a call whose every reply handle is dropped unanswered is answered with a rejection, so the
// page's promise never hangs. The engine's objects are only ever touched on the main thread.
class PendingCall {
 public:
  // Retains all three objects, because the event handler that received them returns before the
  // answer is known.
  PendingCall(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
              ICoreWebView2Deferral* deferral)
      : environment_(ComPtr<ICoreWebView2Environment>::retain(environment)),
        args_(ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args)),
        deferral_(ComPtr<ICoreWebView2Deferral>::retain(deferral)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  // Has an effect only when no reply was given; otherwise answered_ is already true and answer
  // returns at once.
  ~PendingCall() { answer(CallOutcome::rejected("the call ended without an answer")); }

  void answer(CallOutcome outcome) {
    // The exchange is atomic, so when two threads reply together exactly one passes and the later
    // reply is dropped.
    if (answered_.exchange(true)) return;
    // The closure holds its own references and never this: the destructor calls answer too, and
    // the object is gone by the time the main thread runs the closure.
    auto finish = [environment = environment_, args = args_, deferral = deferral_,
                   outcome = std::move(outcome)] {
      (void)respond_to_call(environment.get(), args.get(), outcome);
      // Completing the deferral releases the request to the engine, so the response must be set
      // before it. It is completed even when setting the response failed, so the request does not
      // stay open.
      deferral->Complete();
    };
    queue_on_main(std::move(finish));
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  std::atomic<bool> answered_{false};
};

// Gives an empty string when the address cannot be read, which on_resource_requested then hands to
// serve_page.
std::string request_uri(ICoreWebView2WebResourceRequest* request) {
  CoString uri;
  if (FAILED(request->get_Uri(uri.put()))) return {};
  return narrow(uri.view());
}

}  // namespace

// ---- free rules --------------------------------------------------------------------------------

bool is_page_origin_url(std::string_view url) {
  // The closing slash rejects an address whose origin merely begins with the same text, such as
  // the page origin followed by "x/". The bare origin without a slash does not match either.
  const std::string prefix = std::string(kPageOrigin) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

// Both facts are needed. The page address describes the top document, while the Origin header
// describes the frame that sent the request, so a foreign frame inside the local page meets only
// the first condition.
bool is_local_caller(std::string_view page_url, std::string_view origin_header) {
  return is_page_origin_url(page_url) && origin_header == kPageOrigin;
}

// Writes the pairs as "name: value" lines with a break between them and none at the end. A pair
// that would break the format is left out whole: A=1, B="2\n3" and C=4 become "A: 1\r\nC: 4". A
// colon is refused in names only, since values may contain one.
std::string header_block(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string block;
  for (const auto& [name, value] : headers) {
    // A line break inside a value would start a header of its own.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      continue;
    if (!block.empty()) block += "\r\n";
    block += name + ": " + value;
  }
  return block;
}

// WebView2 runs start-up scripts in child frames too, so the script is wrapped in a test for the
// top frame and the page origin. The line break before the closing brace keeps a final // comment
// in the script from swallowing it. Being inside a block, the script's let and const names are not
// visible to the page.
std::string top_frame_only(const std::string& script) {
  return std::string("if (window.top === window && location.origin === \"") + kPageOrigin + "\") {\n" +
         script + "\n}\n";
}

// ---- the environment -------------------------------------------------------------------------------

Engine::~Engine() {
  release();
}

// Afterwards environment() is null, and PageView::create refuses to make further views.
void Engine::release() {
  environment_.reset();
  // The loader stays loaded: the engine's threads may still run code of it.
}

// Loads the loader DLL, creates the environment and waits for it, pumping messages on the calling
// thread meanwhile. Answers std::nullopt on success, otherwise a text for the user together with
// the technical detail.
std::optional<EngineFailure> Engine::start(const std::wstring& user_data_folder) {
  const std::filesystem::path loader_path = program_folder() / kLoaderFile;
  loader_ = LoadLibraryW(loader_path.c_str());
  if (loader_ == nullptr) {
    return EngineFailure{"The file WebView2Loader.dll is missing beside Quorvel (" +
                             narrow(loader_path.wstring()) + "). Install Quorvel again.",
                         system_message(GetLastError())};
  }
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    return EngineFailure{"The file WebView2Loader.dll beside Quorvel is damaged. Install Quorvel again.",
                         "no CreateCoreWebView2EnvironmentWithOptions in " + narrow(loader_path.wstring())};
  }

  const std::wstring origin = widen(kPageOrigin);
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes;
  // Custom schemes must be known before the environment exists; they cannot be added later. Each
  // one allows requests from the page origin alone.
  for (const wchar_t* scheme : {L"quorvel", L"ipc"}) {
    schemes.push_back(
        ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration(scheme, {origin})));
  }
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(std::move(schemes))));

  struct Outcome {
    bool done = false;
    HRESULT result = E_FAIL;
  };
  // The handler shares ownership of the outcome, so a completion after the wait has timed out does
  // not write into a stack frame that is gone.
  auto outcome = std::make_shared<Outcome>();
  auto completed = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, outcome](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        outcome->done = true;
        outcome->result = result;
        if (SUCCEEDED(result) && environment != nullptr)
          environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
        return S_OK;
      });
  // A null browser folder selects the WebView2 Runtime installed on the computer. A failure
  // returned here means the handler is not waited for.
  HRESULT started = create(nullptr, user_data_folder.c_str(), options.get(), completed.get());
  // The environment answers through the message loop; run it until then.
  const ULONGLONG deadline = GetTickCount64() + kEnvironmentTimeoutMs;
  while (SUCCEEDED(started) && !outcome->done && GetTickCount64() < deadline) {
    MSG message;
    // With no handles to wait for, WAIT_OBJECT_0 means that messages have arrived. The 100 ms
    // limit lets the loop look at the deadline even when none come.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) {
      // The queue is emptied each time, because the wait wakes for new messages only and would
      // sleep over ones already seen and left behind.
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  // started passes through three stages: the result of the call itself, a timeout when no
  // completion came, and last the result the completion reported. Success also needs an
  // environment to be present.
  if (SUCCEEDED(started) && !outcome->done) started = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  if (SUCCEEDED(started)) started = outcome->result;
  if (SUCCEEDED(started) && environment_) return std::nullopt;
  environment_.reset();
  return EngineFailure{
      "Quorvel needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer or "
      "could not be started.\n\nInstall the Evergreen WebView2 Runtime from Microsoft "
      "(https://developer.microsoft.com/microsoft-edge/webview2/), then start Quorvel again.",
      hresult_text(started)};
}

// ---- a window's web view -----------------------------------------------------------------------------

PageView::PageView(PageSite& site, Engine& engine, PageHooks hooks)
    : site_(site), engine_(engine), hooks_(std::move(hooks)) {}

PageView::~PageView() {
  close();
}

// Success means only that creation has begun. The controller comes later through the message loop,
// and until attach has run the view has neither a controller nor a page.
Status PageView::create(HWND parent) {
  if (engine_.environment() == nullptr) return Error{"the web engine is not running"};
  auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive = alive_](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        // The flag is tested before anything touches this: close sets it to false, and the
        // PageView may be destroyed by the time the engine answers. The handler's own copy of
        // alive_ keeps the flag itself readable.
        if (!*alive || FAILED(result) || controller == nullptr) return S_OK;
        attach(controller);
        return S_OK;
      });
  const HRESULT started = engine_.environment()->CreateCoreWebView2Controller(parent, completed.get());
  if (FAILED(started)) return Error{"cannot create the web view: " + hresult_text(started)};
  return ok_status();
}

// Prepares the view in an order that matters: settings, event handlers, request filters and the
// bootstrap script all come before Navigate, or the first document could load without them.
void PageView::attach(ICoreWebView2Controller* controller) {
  controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
  if (FAILED(controller->get_CoreWebView2(view_.put())) || !view_) {
    controller_.reset();
    return;
  }
  // Applies a size that set_bounds received before there was a controller.
  if (bounds_) controller_->put_Bounds(*bounds_);
  // Later interfaces are asked for by query, and their settings are skipped when the installed
  // runtime does not offer them.
  if (auto drops = controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    drops->put_AllowExternalDrop(FALSE);
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // Page calls travel as web requests, so host objects and web messages, the engine's other two
    // ways from page to program, are switched off.
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      // Turns off browser keys such as F5 for reload and Ctrl+P for print; editing keys like
      // Ctrl+C keep working.
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }

  // Each registration overwrites this token. None is removed singly; the handlers stay for the
  // life of the view.
  EventRegistrationToken token{};
  view_->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            CoString uri;
            args->get_Uri(uri.put());
            // An address that cannot be read is empty, fails the test and is cancelled as well.
            // The site hears of a new document only when the navigation may go ahead.
            if (!is_page_origin_url(narrow(uri.view()))) return args->put_Cancel(TRUE);
            site_.document_started();
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without a new view: the page gets null.
            return args->put_Handled(TRUE);
          })
          .get(),
      &token);
  if (auto downloads = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    downloads->add_DownloadStarting(
        make_handler<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
              // Handled hides the engine's download window, and Cancel stops the transfer itself.
              args->put_Handled(TRUE);
              return args->put_Cancel(TRUE);
            })
            .get(),
        &token);
  }
  view_->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                      IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                      [this](ICoreWebView2*, IUnknown*) -> HRESULT {
                                        // The script's window.close() closes nothing by itself;
                                        // the site is told and decides.
                                        site_.page_close_requested();
                                        return S_OK;
                                      })
                                      .get(),
                                  &token);
  // The engine raises WebResourceRequested only for addresses that match a filter, so both the
  // page's files and the page calls need one.
  for (const std::string& prefix : {std::string(kPageOrigin) + "/*", std::string(kCallPrefix) + "*"}) {
    view_->AddWebResourceRequestedFilter(widen(prefix).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  view_->add_WebResourceRequested(
      make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [this](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_requested(sender, args);
          })
          .get(),
      &token);
  if (!hooks_.bootstrap_script.empty()) {
    view_->AddScriptToExecuteOnDocumentCreated(widen(top_frame_only(hooks_.bootstrap_script)).c_str(),
                                               nullptr);
  }
  controller_->put_IsVisible(TRUE);
  view_->Navigate(widen(hooks_.page_url).c_str());
}

HRESULT PageView::on_resource_requested(ICoreWebView2* sender,
                                        ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (args == nullptr || FAILED(args->get_Request(request.put())) || !request) return E_INVALIDARG;
  const std::string url = request_uri(request.get());
  // An ipc: address outside the call prefix goes to serve_call too, where it is refused with a
  // reason instead of being looked up as a page file.
  if (url.rfind(kCallPrefix, 0) == 0 || url.rfind("ipc:", 0) == 0) {
    serve_call(sender, args, request.get(), url);
  } else {
    serve_page(args, url);
  }
  return S_OK;
}

// Answers at once, without a deferral. A missing protocol hook is thrown as an error so that it
// takes the same way as a failing one: a 500 response with the error's text.
void PageView::serve_page(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url) {
  PageResponse response;
  try {
    if (!hooks_.page_protocol) throw std::runtime_error("no page protocol is installed");
    response = hooks_.page_protocol(url);
  } catch (const std::exception& error) {
    response = PageResponse{
        500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", kPageOrigin}}, error.what()};
  }
  (void)respond(engine_.environment(), args, response.status, response.headers, response.body);
}

// Checks the call step by step and answers each refusal immediately with a rejection. Only a call
// that passes is deferred and handed to the page_call hook, which may reply later and from another
// thread.
void PageView::serve_call(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args,
                          ICoreWebView2WebResourceRequest* request, const std::string& url) {
  ICoreWebView2Environment* environment = engine_.environment();
  auto refuse = [&](const std::string& text) {
    (void)respond_to_call(environment, args, CallOutcome::rejected(text));
  };
  const std::optional<PageRef> page = sender == view_.get() ? site_.current_page() : std::nullopt;
  if (!page) return refuse("call from an unknown page");
  CoString method;
  request->get_Method(method.put());
  if (method.view() != L"POST") return refuse("page calls must be POST requests");
  if (url.rfind(kCallPrefix, 0) != 0) return refuse("page calls go to ipc://localhost/");
  std::string_view name_part(url);
  name_part.remove_prefix(std::string_view(kCallPrefix).size());
  // The query or fragment is cut off before unescaping, so an escaped "%3F" stays part of the
  // name. With the prefix gone, "save%20all?x=1" becomes "save%20all" and then "save all".
  name_part = name_part.substr(0, name_part.find_first_of("?#"));
  const std::optional<std::string> name = unescape(name_part);
  if (!name || name->empty()) return refuse("malformed operation name");
  ComPtr<IStream> content;
  request->get_Content(content.put());
  const std::optional<std::string> body = read_stream(content.get());
  if (!body) return refuse("unreadable or oversized arguments");
  if (!hooks_.page_call) return refuse("no page calls are served");

  // Without an Origin header this stays empty and the caller does not count as local. The call is
  // not refused for that; the hook receives the answer in CallOrigin.
  std::string origin_header;
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    CoString value;
    if (SUCCEEDED(headers->GetHeader(L"Origin", value.put()))) origin_header = narrow(value.view());
  }
  CoString source;
  view_->get_Source(source.put());
  const CallOrigin origin{*page, is_local_caller(narrow(source.view()), origin_header)};

  ComPtr<ICoreWebView2Deferral> deferral;
  // The deferral keeps the request open after this handler returns. Without it the engine would go
  // on before a later reply could set the response.
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral)
    return refuse("the engine cannot defer the answer");
  // The reply and its copies share this object. When the last of them goes unanswered, the
  // destructor sends the rejection.
  auto pending = std::make_shared<PendingCall>(environment, args, deferral.get());
  CallReply reply = [pending](CallOutcome outcome) { pending->answer(std::move(outcome)); };
  try {
    hooks_.page_call(origin, *name, *body, std::move(reply));
  } catch (const std::exception& error) {
    // The local pending keeps the object alive for this answer even though reply was moved away.
    // If the hook replied before it threw, that first reply stands.
    pending->answer(CallOutcome::rejected(error.what()));
  }
}

// Remembers the size in any case, since the controller may not exist yet; attach applies it then.
void PageView::set_bounds(RECT bounds) {
  bounds_ = bounds;
  if (controller_) controller_->put_Bounds(bounds);
}

// A script sent before the view exists or after close is dropped, not queued.
void PageView::execute_script(const std::string& script) {
  if (view_) view_->ExecuteScript(widen(script).c_str(), nullptr);
}

// Clears the shared flag first, so that a controller arriving later is ignored. The controller is
// closed before its reference is dropped, and the empty pointers make a second call, such as the
// destructor's, do nothing more.
void PageView::close() {
  *alive_ = false;
  if (controller_) controller_->Close();
  view_.reset();
  controller_.reset();
}

}  // namespace quorvel::platform::win32
