// The stand-in web engine of the wine layer: a DLL named WebView2Loader.dll whose
// CreateCoreWebView2EnvironmentWithOptions hands the program an environment, controllers and web
// views that implement just what the Win32 shell uses. It has no renderer: it "loads" a document
// by asking the program's WebResourceRequested handler for it and writes down the answer, and it
// makes page calls the way the engine would (a POST to the call scheme with the engine's Origin
// header), writing down the deferred answer.
//
// Its channel, in the folder named by QUORVEL_STANDIN_DIR:
//   events.log    what happened, one line each (appended, flushed per line);
//   commands.txt  what to do, one command a line, read as it grows:
//     navigate <view> <url>             a top-frame navigation (then a load when not cancelled)
//     call <view> <origin> <name> <json> a page call; "-" as origin sends no Origin header
//     new-window <view> <url> | download <view> | page-close <view>
//     menu <item text>                  chooses a menu item of the window that has a menu
//     close <window title>              WM_CLOSE to that window
//     report                            geometry, owner and menu of every program window
// Views are numbered in the order their controllers were made (0 is the main window's).
//
// The objects are C-style COM objects (vtables the SDK declares with CINTERFACE): every slot the
// shell does not use answers E_NOTIMPL.
#define CINTERFACE
#define COBJMACROS
#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include "WebView2.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---- the channel -------------------------------------------------------------------------------

std::wstring channel_dir() {
  wchar_t buffer[MAX_PATH];
  // The call returns the length without the terminator when the value fits, and the size it needs
  // when it does not. A value of 259 characters therefore returns 259 and is used, while one of
  // 260 returns 261 and falls back to the current directory, as an unset or empty variable does.
  const DWORD length = GetEnvironmentVariableW(L"QUORVEL_STANDIN_DIR", buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring(L".");
}

// Converts in two passes: the first only measures, the second fills. The explicit length keeps the
// terminator out of the count, so the result holds just the text. Empty text returns early because
// the API treats a length of zero as an error.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                      nullptr);
  return out;
}

// The reverse of narrow, with the same two passes and the same early return for empty text.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One line, with line breaks and tabs shown as \n and \t.
void record(const std::string& line) {
  std::string escaped;
  for (char c : line) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  // Added after the loop, so that the line's own end is not escaped with the breaks inside the
  // text. One call gives one line in the log.
  escaped += "\n";
  const std::wstring path = channel_dir() + L"\\events.log";
  // The file is opened and closed again for each line. FILE_APPEND_DATA puts every write at the
  // current end, and the share flags let a reader keep the log open meanwhile. If the open fails,
  // the line is dropped and the program goes on.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, escaped.data(), static_cast<DWORD>(escaped.size()), &written, nullptr);
  CloseHandle(file);
}

// Takes ownership of a string that a COM call returned: copies it, then frees it. Null gives an
// empty string, and CoTaskMemFree accepts null too. The pointer must not be used afterwards.
std::string take_co_string(LPWSTR text) {
  std::string out = text != nullptr ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// Makes a string to hand out through a COM out parameter; the receiver frees it with
// CoTaskMemFree, so it has to come from CoTaskMemAlloc. The extra character is the terminator:
// "ab" takes 3 * 2 = 6 bytes.
LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// ---- object plumbing ---------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE not_implemented() {
  return E_NOTIMPL;
}

// Treats the table as an array of pointers and fills every slot, so that a call to a method
// without an implementation returns E_NOTIMPL instead of jumping through garbage. One function
// without parameters can serve all signatures only where the caller cleans up the stack, as on
// x64.
template <typename Vtbl>
Vtbl unimplemented_table() {
  Vtbl table;
  auto** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
    slots[i] = reinterpret_cast<void*>(&not_implemented);
  return table;
}

// The cast makes any function fit any slot, so the compiler does not compare signatures. A
// function's parameters after self must be matched by hand to the slot's declaration in
// WebView2.h.
#define SET(table, name, function) (table).name = reinterpret_cast<decltype((table).name)>(&(function))

// Every object starts with its table (no C++ virtual table may come first), then its count, the
// interfaces it answers to and how it is deleted.
struct Object {
  // Must stay the first member: COM callers read the table pointer from the start of the object,
  // and the casts between these structs and the SDK's interface types rely on that.
  const void* table = nullptr;
  // Starts at 1 for whoever called make; that reference has to be dropped or passed on to another
  // owner.
  LONG refs = 1;
  std::vector<const IID*> interfaces;
  // Object has no virtual destructor, so deleting through an Object pointer would skip the derived
  // destructors that drop held references. This function remembers the real type instead.
  void (*destroy)(Object*) = nullptr;
};

// Creates an object with one reference, owned by the caller. The table is stored by address and
// not copied, which is why the callers pass static tables that outlive the objects.
template <typename T>
T* make(const void* table, std::vector<const IID*> interfaces) {
  T* object = new T;
  object->table = table;
  object->interfaces = std::move(interfaces);
  object->destroy = [](Object* self) { delete static_cast<T*>(self); };
  return object;
}

// Finds the interface in the object's own list and returns the same pointer for each, adding a
// reference for the caller. That works because a later interface's table begins with the slots of
// the earlier ones. An interface left out of the list passed to make is refused, even when the
// table has its slots.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    ++self->refs;
    return S_OK;
  }
  for (const IID* known : self->interfaces) {
    if (IsEqualIID(iid, *known)) {
      *out = self;
      ++self->refs;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) {
  // A plain increment, not an interlocked one, so the count holds only while an object's
  // references are changed from one thread at a time.
  return static_cast<ULONG>(++self->refs);
}
ULONG STDMETHODCALLTYPE release(Object* self) {
  // The new count is kept in a local because self no longer exists once destroy has run.
  const LONG left = --self->refs;
  if (left == 0) self->destroy(self);
  return static_cast<ULONG>(left);
}

// The starting point for every table here: all slots answer E_NOTIMPL except the three of
// IUnknown. Callers then set the methods they support.
template <typename Vtbl>
Vtbl com_table() {
  Vtbl table = unimplemented_table<Vtbl>();
  SET(table, QueryInterface, query);
  SET(table, AddRef, add_ref);
  SET(table, Release, release);
  return table;
}

// Adds a reference through the object's own table, so it works for the program's handlers as well
// as for the objects made here. Null is ignored, as in drop.
template <typename Interface>
void hold(Interface* object) {
  if (object != nullptr) object->lpVtbl->AddRef(object);
}
template <typename Interface>
void drop(Interface* object) {
  if (object != nullptr) object->lpVtbl->Release(object);
}

// Work for the next turn of the program's message loop (the engine answers asynchronously).
std::deque<std::function<void()>> later;
// Queues work for tick, which runs it in order on the timer. Anything the work points to must stay
// alive until then; callers hold a handler before queueing and drop it inside the work.
void run_later(std::function<void()> work) {
  later.push_back(std::move(work));
}

// ---- requests, responses, deferrals ------------------------------------------------------------

struct Response : Object {
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

struct Headers : Object {
  std::vector<std::pair<std::string, std::string>> entries;
};

// Compares names without regard to case, as HTTP header names require, so "origin" finds "Origin".
// The first match wins. A missing header gives a null value and an error code, which is what the
// program sees when a call was made with "-" as its origin.
HRESULT STDMETHODCALLTYPE headers_get(Headers* self, LPCWSTR name, LPWSTR* value) {
  for (const auto& [key, text] : self->entries) {
    if (lstrcmpiW(widen(key).c_str(), name) == 0) {
      *value = co_copy(widen(text));
      return S_OK;
    }
  }
  *value = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

struct Request : Object {
  std::string uri;
  std::string method;
  std::string body;
  // An owned reference: request_resource passes on the one from make, and the destructor drops it.
  Headers* headers = nullptr;
  ~Request() { drop(reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(headers)); }
};

HRESULT STDMETHODCALLTYPE request_uri(Request* self, LPWSTR* uri) {
  *uri = co_copy(widen(self->uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_method(Request* self, LPWSTR* method) {
  *method = co_copy(widen(self->method));
  return S_OK;
}
// Each call makes a new stream with its own copy of the body, positioned at the start and owned by
// the caller. A request other than a POST has no content: the stream is null and the call still
// succeeds.
HRESULT STDMETHODCALLTYPE request_content(Request* self, IStream** content) {
  *content = self->method == "POST" ? SHCreateMemStream(reinterpret_cast<const BYTE*>(self->body.data()),
                                                        static_cast<UINT>(self->body.size()))
                                    : nullptr;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_headers(Request* self, ICoreWebView2HttpRequestHeaders** headers) {
  *headers = reinterpret_cast<ICoreWebView2HttpRequestHeaders*>(self->headers);
  // The caller gets a reference of its own and releases it; the request keeps the one it had.
  hold(*headers);
  return S_OK;
}

struct ResourceArgs;
void finish_resource(ResourceArgs* args);

// One resource request in progress. It owns the request and, once put, the response. The deferred
// flag tells request_resource to leave the answer to the deferral, and finished lets only the
// first completion be written down.
struct ResourceArgs : Object {
  int view = 0;
  Request* request = nullptr;
  Response* response = nullptr;
  bool deferred = false;
  bool finished = false;
  ~ResourceArgs() {
    drop(reinterpret_cast<ICoreWebView2WebResourceRequest*>(request));
    drop(reinterpret_cast<ICoreWebView2WebResourceResponse*>(response));
  }
};

HRESULT STDMETHODCALLTYPE args_request(ResourceArgs* self, ICoreWebView2WebResourceRequest** request) {
  *request = reinterpret_cast<ICoreWebView2WebResourceRequest*>(self->request);
  hold(*request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ResourceArgs* self, ICoreWebView2WebResourceResponse* response) {
  // Held before the old one is dropped, so that putting the same response twice cannot free it in
  // between: its count goes from 1 to 2 and back to 1. Null is allowed and clears the response.
  hold(response);
  drop(reinterpret_cast<ICoreWebView2WebResourceResponse*>(self->response));
  self->response = reinterpret_cast<Response*>(response);
  return S_OK;
}

struct Deferral : Object {
  // An owned reference. It keeps the arguments, and with them the request and response, alive
  // after request_resource has returned and dropped its own.
  ResourceArgs* args = nullptr;
  bool completed = false;
  ~Deferral() { drop(reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args)); }
};

// Writes down the answer that was put by now. A second completion is logged and refused. A
// deferral that is released without being completed leaves no response line in the log.
HRESULT STDMETHODCALLTYPE deferral_complete(Deferral* self) {
  if (self->completed) {
    record("deferral-completed-twice view=" + std::to_string(self->args->view));
    return E_UNEXPECTED;
  }
  self->completed = true;
  finish_resource(self->args);
  return S_OK;
}

// Gives the caller a deferral it must complete and release. Setting the flag stops
// request_resource from recording the answer as soon as the handlers return, when a response may
// not have been put yet.
HRESULT STDMETHODCALLTYPE args_deferral(ResourceArgs* self, ICoreWebView2Deferral** deferral) {
  static auto table = com_table<ICoreWebView2DeferralVtbl>();
  SET(table, Complete, deferral_complete);
  auto* made = make<Deferral>(&table, {&IID_ICoreWebView2Deferral});
  made->args = self;
  hold(reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(self));
  self->deferred = true;
  *deferral = reinterpret_cast<ICoreWebView2Deferral*>(made);
  return S_OK;
}

// Writes the outcome to the log, called either by request_resource after the handlers or by a
// deferral's completion. The response line comes first, then one line for each header, then the
// body for a POST. For other methods only the body's size is logged.
void finish_resource(ResourceArgs* args) {
  if (args->finished) return;
  args->finished = true;
  const std::string view = std::to_string(args->view);
  if (args->response == nullptr) {
    record("response view=" + view + " uri=" + args->request->uri + " none");
    return;
  }
  const Response& response = *args->response;
  record("response view=" + view + " uri=" + args->request->uri +
         " status=" + std::to_string(response.status) + " reason=" + response.reason +
         " bytes=" + std::to_string(response.body.size()));
  // Splits the header text at each CR LF. For "A: 1\r\nB: 2" the first end is 4 and the next start
  // 6; the second search finds nothing, so the rest runs to the size. The start then passes the
  // size and the loop ends, which also covers text that finishes with a break.
  std::size_t start = 0;
  while (start < response.headers.size()) {
    std::size_t end = response.headers.find("\r\n", start);
    if (end == std::string::npos) end = response.headers.size();
    record("  header " + response.headers.substr(start, end - start));
    start = end + 2;
  }
  if (args->request->method == "POST") record("  body " + response.body);
}

// ---- events -------------------------------------------------------------------------------------

struct CancelArgs : Object {
  std::string uri;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};
HRESULT STDMETHODCALLTYPE cancel_uri(CancelArgs* self, LPWSTR* uri) {
  *uri = co_copy(widen(self->uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE cancel_put(CancelArgs* self, BOOL value) {
  self->cancel = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE cancel_get(CancelArgs* self, BOOL* value) {
  *value = self->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE handled_put(CancelArgs* self, BOOL value) {
  self->handled = value;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE handled_get(CancelArgs* self, BOOL* value) {
  *value = self->handled;
  return S_OK;
}
// Answers FALSE to the questions about a user's action or a redirect, so the program sees each
// event as started without either.
HRESULT STDMETHODCALLTYPE false_flag(CancelArgs*, BOOL* value) {
  *value = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE zero_id(CancelArgs*, UINT64* value) {
  *value = 1;
  return S_OK;
}

// ---- settings ------------------------------------------------------------------------------------

struct Settings : Object {
  int view = 0;
};
// Defines one setter for each setting, because a table slot carries no name that a shared function
// could log. The value is written down and not kept, and it has no effect on how the view behaves.
#define SETTING(name, label)                                                                      \
  HRESULT STDMETHODCALLTYPE name(Settings* self, BOOL value) {                                    \
    record("setting view=" + std::to_string(self->view) + " " label "=" + std::to_string(value)); \
    return S_OK;                                                                                  \
  }
SETTING(set_dev_tools, "dev-tools")
SETTING(set_context_menus, "context-menus")
SETTING(set_status_bar, "status-bar")
SETTING(set_zoom_control, "zoom-control")
SETTING(set_host_objects, "host-objects")
SETTING(set_web_messages, "web-messages")
SETTING(set_accelerator_keys, "browser-accelerator-keys")

// ---- the web view and its controller ---------------------------------------------------------------

struct View : Object {
  // The index in the views list, which is also how commands name the view.
  int number = 0;
  HWND parent = nullptr;
  std::string source;
  // The handlers in these lists are held when added and not dropped again, in keeping with views
  // that live until the process ends.
  std::vector<ICoreWebView2NavigationStartingEventHandler*> navigation_handlers;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> new_window_handlers;
  std::vector<ICoreWebView2DownloadStartingEventHandler*> download_handlers;
  std::vector<ICoreWebView2WindowCloseRequestedEventHandler*> close_handlers;
  std::vector<ICoreWebView2WebResourceRequestedEventHandler*> resource_handlers;
  // Filter texts as the program gave them; filtered interprets them for each request.
  std::vector<std::string> filters;
  // Set by the controller's Close. From then on perform answers commands for this view with a
  // no-view line.
  bool closed = false;
};

std::vector<View*> views;  // never released: commands may name a view after its window went

ICoreWebView2* as_view(View* view) {
  return reinterpret_cast<ICoreWebView2*>(view);
}

// Keeps a reference to the handler and returns its 1-based place as the token. The slots for
// removing handlers are not set, so the list only grows and a place is not given out twice.
template <typename Handler>
HRESULT add_handler(std::vector<Handler*>& list, Handler* handler, EventRegistrationToken* token) {
  hold(handler);
  list.push_back(handler);
  if (token != nullptr) token->value = static_cast<INT64>(list.size());
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_add_navigation(View* self,
                                              ICoreWebView2NavigationStartingEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_handler(self->navigation_handlers, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_new_window(View* self,
                                              ICoreWebView2NewWindowRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_handler(self->new_window_handlers, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_download(View* self, ICoreWebView2DownloadStartingEventHandler* handler,
                                            EventRegistrationToken* token) {
  return add_handler(self->download_handlers, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_close(View* self, ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                         EventRegistrationToken* token) {
  return add_handler(self->close_handlers, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_resource(View* self,
                                            ICoreWebView2WebResourceRequestedEventHandler* handler,
                                            EventRegistrationToken* token) {
  return add_handler(self->resource_handlers, handler, token);
}
// The context is only logged: matching in filtered looks at the address alone.
HRESULT STDMETHODCALLTYPE view_add_filter(View* self, LPCWSTR uri,
                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  self->filters.push_back(narrow(uri));
  record("filter view=" + std::to_string(self->number) + " uri=" + narrow(uri) +
         " context=" + std::to_string(static_cast<int>(context)));
  return S_OK;
}
// The script is not run. Its size and first line go to the log, enough to tell scripts apart, and
// the handler is called before this returns, with the same id "1" for each script.
HRESULT STDMETHODCALLTYPE view_add_script(
    View* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  const std::string text = narrow(script);
  record("document-script view=" + std::to_string(self->number) + " bytes=" + std::to_string(text.size()) +
         " starts=" + text.substr(0, text.find('\n')));
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, S_OK, L"1");
  return S_OK;
}
// Logs at most the first 300 bytes of the script and runs nothing. The handler is told of success
// with "null", the JSON text for a script without a result.
HRESULT STDMETHODCALLTYPE view_execute(View* self, LPCWSTR script,
                                       ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  record("execute-script view=" + std::to_string(self->number) + " " + narrow(script).substr(0, 300));
  if (handler != nullptr) handler->lpVtbl->Invoke(handler, S_OK, L"null");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_source(View* self, LPWSTR* uri) {
  *uri = co_copy(widen(self->source));
  return S_OK;
}

bool filtered(const View& view, const std::string& uri) {
  for (const std::string& filter : view.filters) {
    const std::string prefix = filter.substr(0, filter.find('*'));
    if (uri.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// A request through the program's WebResourceRequested handlers, as the engine makes it.
void request_resource(View* view, const std::string& uri, const std::string& method, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> headers) {
  // Without a matching filter the handlers are not asked, as in the real engine. The log line
  // tells this case from a request that was handled without a response.
  if (!filtered(*view, uri)) {
    record("unfiltered view=" + std::to_string(view->number) + " uri=" + uri);
    return;
  }
  static auto request_table = [] {
    auto table = com_table<ICoreWebView2WebResourceRequestVtbl>();
    SET(table, get_Uri, request_uri);
    SET(table, get_Method, request_method);
    SET(table, get_Content, request_content);
    SET(table, get_Headers, request_headers);
    return table;
  }();
  static auto headers_table = [] {
    auto table = com_table<ICoreWebView2HttpRequestHeadersVtbl>();
    SET(table, GetHeader, headers_get);
    return table;
  }();
  static auto args_table = [] {
    auto table = com_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    SET(table, get_Request, args_request);
    SET(table, put_Response, args_put_response);
    SET(table, GetDeferral, args_deferral);
    return table;
  }();
  // Ownership forms a chain: the request takes the headers' first reference and the arguments take
  // the request's. Dropping the arguments at the end therefore frees all three, unless the program
  // or a deferral still holds some of them.
  auto* header_object = make<Headers>(&headers_table, {&IID_ICoreWebView2HttpRequestHeaders});
  header_object->entries = std::move(headers);
  auto* request = make<Request>(&request_table, {&IID_ICoreWebView2WebResourceRequest});
  request->uri = uri;
  request->method = method;
  request->body = body;
  request->headers = header_object;
  auto* args = make<ResourceArgs>(&args_table, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
  args->view = view->number;
  args->request = request;
  auto* args_interface = reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args);
  // Handlers run one after another on the same arguments, so a later one can replace an earlier
  // one's response.
  for (auto* handler : view->resource_handlers)
    handler->lpVtbl->Invoke(handler, as_view(view), args_interface);
  // With a deferral taken, the answer is recorded when it is completed, which may already have
  // happened inside a handler.
  if (!args->deferred) finish_resource(args);
  // Gives up the reference from make. A deferral's reference can keep the arguments alive beyond
  // this point.
  drop(args_interface);
}

// Makes the arguments of a navigation event, with one reference for the caller. The table is built
// on the first call and shared by all later ones.
CancelArgs* cancel_args(const std::string& uri) {
  static auto table = [] {
    auto made = com_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
    SET(made, get_Uri, cancel_uri);
    SET(made, get_IsUserInitiated, false_flag);
    SET(made, get_IsRedirected, false_flag);
    SET(made, get_Cancel, cancel_get);
    SET(made, put_Cancel, cancel_put);
    SET(made, get_NavigationId, zero_id);
    return made;
  }();
  auto* args = make<CancelArgs>(&table, {&IID_ICoreWebView2NavigationStartingEventArgs});
  args->uri = uri;
  return args;
}

// Asks the navigation handlers first and loads the document only if none of them left the event
// cancelled. A cancelled navigation leaves the view's source as it was and makes no resource
// request.
void navigate(View* view, const std::string& uri) {
  CancelArgs* args = cancel_args(uri);
  auto* args_interface = reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args);
  for (auto* handler : view->navigation_handlers)
    handler->lpVtbl->Invoke(handler, as_view(view), args_interface);
  record("navigation view=" + std::to_string(view->number) + " uri=" + uri +
         " cancelled=" + std::to_string(args->cancel));
  // Read before the arguments are dropped, since that may free them.
  const bool go = args->cancel == FALSE;
  drop(args_interface);
  if (!go) return;
  // Set before the request, so a resource handler that asks for the view's source already gets the
  // new address.
  view->source = uri;
  request_resource(view, uri, "GET", "", {});
}

HRESULT STDMETHODCALLTYPE view_navigate(View* self, LPCWSTR uri) {
  // Returns before anything is loaded; the next tick does the work. The address is copied into the
  // lambda because the caller's string may be gone by then, while the bare view pointer stays
  // valid because views are not released.
  run_later([self, target = narrow(uri)] { navigate(self, target); });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_settings(View* self, ICoreWebView2Settings** settings) {
  static auto table = [] {
    auto made = com_table<ICoreWebView2Settings3Vtbl>();
    SET(made, put_AreDevToolsEnabled, set_dev_tools);
    SET(made, put_AreDefaultContextMenusEnabled, set_context_menus);
    SET(made, put_IsStatusBarEnabled, set_status_bar);
    SET(made, put_IsZoomControlEnabled, set_zoom_control);
    SET(made, put_AreHostObjectsAllowed, set_host_objects);
    SET(made, put_IsWebMessageEnabled, set_web_messages);
    SET(made, put_AreBrowserAcceleratorKeysEnabled, set_accelerator_keys);
    return made;
  }();
  // Each call makes a new object that the caller owns. This loses nothing, since the setters only
  // write to the log. All three interfaces are listed so that the program can query for the later
  // ones.
  auto* made = make<Settings>(
      &table, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3});
  made->view = self->number;
  *settings = reinterpret_cast<ICoreWebView2Settings*>(made);
  return S_OK;
}

// Has no destructor, so the reference counted for its view is not given back when the controller
// goes. The view stays usable by number after that.
struct Controller : Object {
  View* view = nullptr;
};

HRESULT STDMETHODCALLTYPE controller_view(Controller* self, ICoreWebView2** view) {
  *view = as_view(self->view);
  hold(*view);
  return S_OK;
}
// Bounds and visibility are accepted without a log line: there is nothing to draw, but leaving the
// slots unset would make the program's calls fail with E_NOTIMPL.
HRESULT STDMETHODCALLTYPE controller_bounds(Controller*, RECT) {
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_visible(Controller*, BOOL) {
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_drop(Controller* self, BOOL value) {
  record("external-drop view=" + std::to_string(self->view->number) + " allowed=" + std::to_string(value));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(Controller* self) {
  // The check keeps repeated closing to a single line in the log. The view itself stays in the
  // list, so the numbers of the other views do not shift.
  if (!self->view->closed) record("closed view=" + std::to_string(self->view->number));
  self->view->closed = true;
  return S_OK;
}

// Cuts titles at 255 characters. The log and the close command both use this form, so a title
// copied from a report finds its window.
std::string window_title(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return narrow(title);
}

// ---- the environment ---------------------------------------------------------------------------------

struct Environment : Object {};

HRESULT STDMETHODCALLTYPE environment_controller(
    Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  static auto view_table = [] {
    auto made = com_table<ICoreWebView2_4Vtbl>();
    SET(made, get_Settings, view_settings);
    SET(made, get_Source, view_source);
    SET(made, Navigate, view_navigate);
    SET(made, add_NavigationStarting, view_add_navigation);
    SET(made, add_NewWindowRequested, view_add_new_window);
    SET(made, add_DownloadStarting, view_add_download);
    SET(made, add_WindowCloseRequested, view_add_close);
    SET(made, add_WebResourceRequested, view_add_resource);
    SET(made, AddWebResourceRequestedFilter, view_add_filter);
    SET(made, AddScriptToExecuteOnDocumentCreated, view_add_script);
    SET(made, ExecuteScript, view_execute);
    return made;
  }();
  static auto controller_table = [] {
    auto made = com_table<ICoreWebView2Controller4Vtbl>();
    SET(made, get_CoreWebView2, controller_view);
    SET(made, put_Bounds, controller_bounds);
    SET(made, put_IsVisible, controller_visible);
    SET(made, put_AllowExternalDrop, controller_drop);
    SET(made, Close, controller_close);
    return made;
  }();
  auto* view = make<View>(
      &view_table, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4});
  // Taken before the view is added, so the number equals its index: 0 for an empty list, then 1.
  view->number = static_cast<int>(views.size());
  view->parent = parent;
  view->refs = 2;  // the list's and the controller's
  views.push_back(view);
  auto* controller =
      make<Controller>(&controller_table, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                                           &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
  controller->view = view;
  record("controller view=" + std::to_string(view->number) + " title=" + window_title(parent));
  // The handler is called after this function has returned, so it needs a reference of its own
  // until the queued work has run.
  hold(handler);
  run_later([handler, controller] {
    auto* made = reinterpret_cast<ICoreWebView2Controller*>(controller);
    handler->lpVtbl->Invoke(handler, S_OK, made);
    // Gives up the reference from make. The controller lives on only if the program added one
    // during the call.
    drop(made);
    drop(handler);
  });
  return S_OK;
}

// Copies everything the program passes in, including the whole stream from its current position.
// The response therefore does not depend on the stream or the strings afterwards, and later
// changes to them do not show in the log.
HRESULT STDMETHODCALLTYPE environment_response(Environment*, IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers, ICoreWebView2WebResourceResponse** response) {
  static auto table = com_table<ICoreWebView2WebResourceResponseVtbl>();
  auto* made = make<Response>(&table, {&IID_ICoreWebView2WebResourceResponse});
  made->status = status;
  made->reason = reason != nullptr ? narrow(reason) : "";
  made->headers = headers != nullptr ? narrow(headers) : "";
  if (content != nullptr) {
    char chunk[8192];
    ULONG count = 0;
    // A read at the end of a stream can still count as success, with S_FALSE or zero bytes, so the
    // count is what ends the loop.
    while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &count)) && count > 0) {
      made->body.append(chunk, count);
    }
  }
  *response = reinterpret_cast<ICoreWebView2WebResourceResponse*>(made);
  return S_OK;
}

// ---- commands ---------------------------------------------------------------------------------------------

View* view_number(const std::string& text) {
  // Text that does not start with a number reads as 0, which is the first view. Numbers outside
  // the list give null, and perform then logs a no-view line.
  const int number = std::atoi(text.c_str());
  return number >= 0 && number < static_cast<int>(views.size()) ? views[static_cast<std::size_t>(number)]
                                                                : nullptr;
}

std::vector<HWND> program_windows() {
  std::vector<HWND> found;
  // Looks at the current thread only, which is the program's window thread because tick is called
  // from its message loop. The callback cannot capture, so the list travels through the LPARAM.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        // Leaves out other top-level windows of the thread, such as helper windows made by the
        // system.
        if (lstrcmpW(name, L"QuorvelWindow") == 0)
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Lists a menu's texts in order, with a submenu's items in brackets after its own text. File with
// Open and Quit, followed by Help, gives "File(Open|Quit)|Help". The texts are those stored in the
// menu, including any & marks.
std::string menu_texts(HMENU menu) {
  std::string texts;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    if (!texts.empty()) texts += "|";
    texts += narrow(text);
    if (HMENU sub = GetSubMenu(menu, i)) texts += "(" + menu_texts(sub) + ")";
  }
  return texts;
}

// Searches depth first and returns the id of the first item whose whole text is equal, & marks and
// shortcut text included. An entry that opens a submenu is searched but does not match itself,
// since it has no command id to send.
std::optional<UINT> find_item(HMENU menu, const std::wstring& text) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if (HMENU sub = GetSubMenu(menu, i)) {
      if (auto found = find_item(sub, text)) return found;
      continue;
    }
    wchar_t item[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), item, 128, MF_BYPOSITION);
    if (text == item) return GetMenuItemID(menu, i);
  }
  return std::nullopt;
}

void report() {
  for (HWND window : program_windows()) {
    RECT client{};
    RECT outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    HWND owner = GetWindow(window, GW_OWNER);
    HMENU menu = GetMenu(window);
    // A client rectangle starts at 0,0, so its right and bottom are the width and height. The
    // outer rectangle is in screen coordinates, so its size has to be calculated: left 100 and
    // right 900 give 800.
    record("window title=" + window_title(window) + " client=" + std::to_string(client.right) + "x" +
           std::to_string(client.bottom) + " outer=" + std::to_string(outer.left) + "," +
           std::to_string(outer.top) + "," + std::to_string(outer.right - outer.left) + "x" +
           std::to_string(outer.bottom - outer.top) +
           " visible=" + std::to_string(IsWindowVisible(window) ? 1 : 0) +
           " maximized=" + std::to_string(IsZoomed(window) ? 1 : 0) +
           " owner=" + (owner != nullptr ? window_title(owner) : std::string("-")) +
           " menu=" + (menu != nullptr ? menu_texts(menu) : std::string("-")));
  }
  // Written even when there are no windows, so a reader of the log knows when the report is
  // complete.
  record("report-end");
}

// The same struct as for a navigation, but with this event's own table, whose slots stand in a
// different order. Using the other table would send the program's calls to the wrong functions.
CancelArgs* new_window_args(const std::string& uri) {
  static auto table = [] {
    auto made = com_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    SET(made, get_Uri, cancel_uri);
    SET(made, put_Handled, handled_put);
    SET(made, get_Handled, handled_get);
    SET(made, get_IsUserInitiated, false_flag);
    return made;
  }();
  auto* args = make<CancelArgs>(&table, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
  args->uri = uri;
  return args;
}

// Offers only the two flags; the address given with a download command is not passed to the
// handlers.
CancelArgs* download_args() {
  static auto table = [] {
    auto made = com_table<ICoreWebView2DownloadStartingEventArgsVtbl>();
    SET(made, put_Cancel, cancel_put);
    SET(made, get_Cancel, cancel_get);
    SET(made, put_Handled, handled_put);
    SET(made, get_Handled, handled_get);
    return made;
  }();
  auto* args = make<CancelArgs>(&table, {&IID_ICoreWebView2DownloadStartingEventArgs});
  return args;
}

// Raises one of the three events that lead to nothing further here: no window opens and no
// download starts. The log line shows what the handlers decided.
void fire_simple(View* view, const std::string& kind, const std::string& uri) {
  // A page-close event has no arguments, but an object is made for it too, so the log line and the
  // drop below work for all three kinds. Its flags then read 0.
  CancelArgs* args = kind == "new-window" ? new_window_args(uri) : download_args();
  if (kind == "new-window") {
    for (auto* handler : view->new_window_handlers)
      handler->lpVtbl->Invoke(handler, as_view(view),
                              reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  } else if (kind == "download") {
    for (auto* handler : view->download_handlers)
      handler->lpVtbl->Invoke(handler, as_view(view),
                              reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
  } else {
    for (auto* handler : view->close_handlers) handler->lpVtbl->Invoke(handler, as_view(view), nullptr);
  }
  record(kind + " view=" + std::to_string(view->number) + " handled=" + std::to_string(args->handled) +
         " cancelled=" + std::to_string(args->cancel));
  // Release sits in the same slot of every COM table, so the IUnknown type fits whichever table
  // the object has.
  drop(reinterpret_cast<IUnknown*>(args));
}

void perform(const std::string& line) {
  // For a call, the words are the command, view, origin, name and JSON. "call 0 - greet {"a": 1}"
  // gives "call", "0", "-", "greet" and {"a": 1}, with the space inside the JSON kept.
  std::vector<std::string> words;
  std::size_t start = 0;
  // The fourth space ends the splitting: a call's arguments keep theirs.
  while (start <= line.size() && words.size() < 4) {
    const std::size_t end = line.find(' ', start);
    if (end == std::string::npos) {
      words.push_back(line.substr(start));
      // Moves past the end to mark that nothing is left; otherwise the check after the loop would
      // add the last word again.
      start = line.size() + 1;
      break;
    }
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  // After a fourth word that ended in a space, the rest becomes the fifth, even when it is empty.
  // "call 0 - greet " is thus a call with an empty body, while without the last space it has four
  // words and counts as unknown.
  if (start <= line.size()) words.push_back(line.substr(start));
  if (words.empty()) return;
  const std::string& command = words[0];
  // Menu texts and window titles may contain spaces, so they are taken from the whole line and not
  // from the split words.
  auto rest_after = [&line](const std::string& prefix) { return line.substr(prefix.size()); };
  if (command == "report") return report();
  if (command == "menu") {
    const std::wstring text = widen(rest_after("menu "));
    for (HWND window : program_windows()) {
      if (HMENU menu = GetMenu(window)) {
        if (auto id = find_item(menu, text)) {
          // Posted, not sent: the program handles the choice from its message loop after this
          // command is done, as with a real click. The zero in the high word marks the message as
          // coming from a menu.
          PostMessageW(window, WM_COMMAND, MAKEWPARAM(*id, 0), 0);
          record("menu-chosen " + narrow(text));
          return;
        }
      }
    }
    record("menu-missing " + narrow(text));
    return;
  }
  if (command == "close") {
    const std::string title = rest_after("close ");
    for (HWND window : program_windows()) {
      // Every window with this title gets the message. Posting it keeps windows from being
      // destroyed while the list is being walked.
      if (window_title(window) == title) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return;
  }
  View* view = words.size() > 1 ? view_number(words[1]) : nullptr;
  // The commands from here on need an open view. A missing number, an unknown one and a closed
  // view all end in the same log line.
  if (view == nullptr || view->closed) {
    record("no-view " + line);
    return;
  }
  if (command == "navigate" && words.size() > 2) return navigate(view, words[2]);
  if (command == "call" && words.size() > 4) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    if (words[2] != "-") headers.emplace_back("Origin", words[2]);
    // The address goes through the same filter check as a document, so the program must have added
    // a filter that covers it. Otherwise the call is logged as unfiltered and no handler sees it.
    return request_resource(view, "ipc://localhost/" + words[3], "POST", words[4], std::move(headers));
  }
  if (command == "new-window" || command == "download" || command == "page-close")
    return fire_simple(view, command, words.size() > 2 ? words[2] : "");
  // Also reached by a known command with too few words, such as navigate without an address.
  record("unknown-command " + line);
}

// The byte offset in commands.txt up to which lines have been taken. The file is read from the
// start on each tick and continued from here, so commands must be appended; rewriting earlier text
// would shift the position.
std::size_t commands_read = 0;

void read_commands() {
  const std::wstring path = channel_dir() + L"\\commands.txt";
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text;
  char chunk[4096];
  DWORD count = 0;
  while (ReadFile(file, chunk, sizeof chunk, &count, nullptr) != 0 && count > 0) text.append(chunk, count);
  CloseHandle(file);
  // Whole lines only: a line still being written waits for its end.
  while (commands_read < text.size()) {
    const std::size_t end = text.find('\n', commands_read);
    if (end == std::string::npos) break;
    std::string line = text.substr(commands_read, end - commands_read);
    // Moved on before the command runs: if the command lets the message loop run and tick is
    // entered again, the same line is not performed twice.
    commands_read = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) perform(line);
  }
}

// Called by the timer on the thread that created the environment. Queued work goes first, so a
// controller or navigation the program has already asked for exists before the next commands are
// read.
void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
  while (!later.empty()) {
    auto work = std::move(later.front());
    // Removed before it runs, because the work may queue more or re-enter this function through a
    // nested message loop. Work added meanwhile is done in the same tick.
    later.pop_front();
    work();
  }
  read_commands();
}

// Logs the custom schemes the program registered in its options. Options that are null or lack the
// interface for schemes give "schemes none"; an empty list gives no line at all.
void record_schemes(ICoreWebView2EnvironmentOptions* options) {
  ICoreWebView2EnvironmentOptions4* schemes_options = nullptr;
  if (options == nullptr ||
      FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                             reinterpret_cast<void**>(&schemes_options)))) {
    record("schemes none");
    return;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  // The array, each registration in it and the strings they return belong to this function, which
  // frees or releases them one by one below.
  schemes_options->lpVtbl->GetCustomSchemeRegistrations(schemes_options, &count, &list);
  for (UINT32 i = 0; i < count; ++i) {
    ICoreWebView2CustomSchemeRegistration* scheme = list[i];
    LPWSTR name = nullptr;
    BOOL secure = FALSE;
    BOOL authority = FALSE;
    UINT32 origin_count = 0;
    LPWSTR* origins = nullptr;
    scheme->lpVtbl->get_SchemeName(scheme, &name);
    scheme->lpVtbl->get_TreatAsSecure(scheme, &secure);
    scheme->lpVtbl->get_HasAuthorityComponent(scheme, &authority);
    scheme->lpVtbl->GetAllowedOrigins(scheme, &origin_count, &origins);
    std::string allowed;
    for (UINT32 j = 0; j < origin_count; ++j) allowed += (j > 0 ? "," : "") + take_co_string(origins[j]);
    CoTaskMemFree(origins);
    record("scheme name=" + take_co_string(name) + " secure=" + std::to_string(secure) +
           " authority=" + std::to_string(authority) + " origins=" + allowed);
    drop(scheme);
  }
  CoTaskMemFree(list);
  drop(schemes_options);
}

}  // namespace

// The program's way into the engine. It logs the request, starts the timer that drives everything
// else and reports the environment through the handler on a later tick, so S_OK here means only
// that the request was accepted. The calling thread must run a message loop, or the timer is not
// delivered and the handler not called.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)browser_folder;
  if (handler == nullptr) return E_POINTER;
  record("environment user-data=" +
         (user_data_folder != nullptr ? narrow(user_data_folder) : std::string("-")));
  record_schemes(options);
  wchar_t refuse[16] = {};
  // Any value that is not empty turns this on, "0" included. One too long for the buffer counts
  // too, since the call then returns the size it needs; the text itself is not looked at.
  if (GetEnvironmentVariableW(L"QUORVEL_STANDIN_REFUSE", refuse, 16) > 0) {
    // A runtime that is there but fails to start.
    hold(handler);
    // The timer is needed here as well: without it the queued failure would not reach the handler.
    SetTimer(nullptr, 0, 50, tick);
    run_later([handler] {
      handler->lpVtbl->Invoke(handler, HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE), nullptr);
      drop(handler);
    });
    return S_OK;
  }
  static auto table = [] {
    auto made = com_table<ICoreWebView2EnvironmentVtbl>();
    SET(made, CreateCoreWebView2Controller, environment_controller);
    SET(made, CreateWebResourceResponse, environment_response);
    return made;
  }();
  auto* environment = make<Environment>(&table, {&IID_ICoreWebView2Environment});
  // Held until the queued work has called it, because the program may release its own reference as
  // soon as this function returns.
  hold(handler);
  SetTimer(nullptr, 0, 50, tick);
  run_later([handler, environment] {
    auto* made = reinterpret_cast<ICoreWebView2Environment*>(environment);
    handler->lpVtbl->Invoke(handler, S_OK, made);
    // Drops the reference from make, so the environment survives only if the program took its own
    // during the call.
    drop(made);
    drop(handler);
  });
  return S_OK;
}
