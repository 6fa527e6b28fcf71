// The WebView2 side of the Win32 shell: the loader, taken at run time from the program's own
// folder; the environment with the two custom schemes (the page origin and the page-call channel)
// declared at its creation; and each window's web view, locked down and contained as on Linux:
// documents and page calls served through WebResourceRequested, navigations off the page origin
// cancelled, new windows and downloads refused, no external drops, no developer tools, context
// menus, host objects or browser keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/win32/webview2_sdk.hpp"

namespace quorvel::platform::win32 {

inline constexpr const wchar_t* kLoaderFile = L"WebView2Loader.dll";
inline constexpr const char* kPageOrigin = "quorvel://localhost";
inline constexpr const char* kCallPrefix = "ipc://localhost/";
// Largest argument text a page call may carry.
inline constexpr std::size_t kMaxCallBody = 4u << 20;
// The longest the start waits for the engine's environment.
inline constexpr DWORD kEnvironmentTimeoutMs = 60'000;

// Why the engine could not be had: shown to the user as it is, before the program ends.
struct EngineFailure {
  std::string what;    // one sentence for the user
  std::string detail;  // the system's text, for standard error
};

// What a web view reports to its window. Calls arrive on the main thread.
class PageSite {
 public:
  virtual ~PageSite() = default;
  // A top-frame navigation to the page origin starts a new document: its id.
  virtual void document_started() = 0;
  virtual void page_close_requested() = 0;
  [[nodiscard]] virtual std::optional<PageRef> current_page() const = 0;
};

class Engine {
 public:
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Loads the loader and creates the environment, running the message loop until it answers.
  [[nodiscard]] std::optional<EngineFailure> start(const std::wstring& user_data_folder);
  [[nodiscard]] ICoreWebView2Environment* environment() const { return environment_.get(); }
  void release();

 private:
  HMODULE loader_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
};

// Everything a web view needs from the shell.
struct PageHooks {
  PageProtocolHandler page_protocol;
  PageCallHandler page_call;
  std::string bootstrap_script;
  std::string page_url;
};

// One window's web view. Created asynchronously: until the controller arrives, script calls are
// dropped and bounds are remembered.
class PageView {
 public:
  PageView(PageSite& site, Engine& engine, PageHooks hooks);
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView();

  // Starts the controller in the window; the page loads when it is ready.
  [[nodiscard]] Status create(HWND parent);
  void set_bounds(RECT bounds);
  void execute_script(const std::string& script);
  void close();

 private:
  void attach(ICoreWebView2Controller* controller);
  HRESULT on_resource_requested(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args);
  void serve_page(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url);
  void serve_call(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args,
                  ICoreWebView2WebResourceRequest* request, const std::string& url);

  PageSite& site_;
  Engine& engine_;
  PageHooks hooks_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::optional<RECT> bounds_;
  // Shared with the controller's completion: a view closed before it arrives ignores it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether a URL lies on the page origin.
[[nodiscard]] bool is_page_origin_url(std::string_view url);
// Whether a call made from this page URL with this engine-set Origin header comes from the
// program's own pages.
[[nodiscard]] bool is_local_caller(std::string_view page_url, std::string_view origin_header);
// The CreateWebResourceResponse header block: "Name: value" lines joined by CR LF.
[[nodiscard]] std::string header_block(const std::vector<std::pair<std::string, std::string>>& headers);
// The bootstrap script, wrapped so that it runs only in the top frame of a page-origin document.
[[nodiscard]] std::string top_frame_only(const std::string& script);

}  // namespace quorvel::platform::win32
