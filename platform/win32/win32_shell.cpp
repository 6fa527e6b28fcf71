/*
 * Runs the desktop application on one thread: run prepares OLE, the work queue, the web engine and
 * the window class, queues the startup sequence and pumps messages until a quit is posted. Windows
 * live in a map by label and report back through the WindowSite callbacks, which pass events on to
 * handlers and hooks. A destroyed window moves from the map to released_ and is freed on a later
 * queue turn. Ending goes through end_loop, which records the exit code; finish_loop then tears
 * down windows and engine while the queue is still open, and run chooses the result.
 */
#include "platform/win32/win32_shell.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "platform/app_identity.hpp"
#include "platform/paths.hpp"
#include "platform/startup_sequence.hpp"
#include "platform/win32/win32_main_thread.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform::win32 {

namespace {

// The first command id of menu items; lower ones belong to the system.
constexpr WORD kFirstCommand = 100;

// Calls the handlers in the order they were registered. One that is added during the round is not
// in the copy and first hears the next notification.
template <typename Handlers, typename... Args>
void notify_all(const Handlers& handlers, Args&... args) {
  const Handlers copy = handlers;  // a handler may register another one
  for (const auto& handler : copy) {
    try {
      handler(args...);
    } catch (...) {
      // A failing observer must not stop the others or unwind into the message loop.
    }
  }
}

// The arguments as the system keeps them (UTF-16), never the narrow argv of the C runtime.
std::vector<std::string> command_line_arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return arguments;
  // Entry 0 is the program name, so it is skipped. The list is a single allocation, which is why
  // one LocalFree releases the strings as well.
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(list[i]));
  LocalFree(list);
  return arguments;
}

// A failure becomes an empty value here and turns into an error when current_exe is asked.
std::optional<std::filesystem::path> read_program_file() {
  auto file = program_file();
  if (!file) return std::nullopt;
  return file.value();
}

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = std::filesystem::path(path);
  // The buffer has to be freed whether or not the lookup succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return folder;
}

// Menu texts are shown as they are: an ampersand is no access key.
std::wstring menu_text(const std::string& text) {
  std::wstring shown;
  for (wchar_t c : widen(text)) {
    shown += c;
    // A menu takes a single ampersand as the mark of an access key and a double one as the
    // character itself, so "Cut & Paste" is passed as "Cut && Paste".
    if (c == L'&') shown += L'&';
  }
  return shown;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& found = *reinterpret_cast<std::vector<std::pair<Monitor, bool>>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // Returning TRUE skips this monitor and lets the enumeration go on; FALSE would end it.
  if (GetMonitorInfoW(monitor, &info) == 0) return TRUE;
  UINT x = USER_DEFAULT_SCREEN_DPI;
  UINT y = USER_DEFAULT_SCREEN_DPI;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) x = USER_DEFAULT_SCREEN_DPI;
  Monitor entry;
  entry.name = narrow(info.szDevice);
  entry.position = PhysicalPosition{info.rcMonitor.left, info.rcMonitor.top};
  // Size comes from the edges, as coordinates can be negative: a monitor left of the primary one
  // with left -1920 and right 0 has position -1920 and width 1920.
  entry.size = PhysicalSize{static_cast<std::uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
                            static_cast<std::uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  // The default is 96 DPI, so 144 gives a scale of 1.5; a failed DPI query was set to 96 above and
  // gives 1.0.
  entry.scale_factor = static_cast<double>(x) / USER_DEFAULT_SCREEN_DPI;
  found.emplace_back(std::move(entry), (info.dwFlags & MONITORINFOF_PRIMARY) != 0);
  return TRUE;
}

std::vector<std::pair<Monitor, bool>> all_monitors() {
  std::vector<std::pair<Monitor, bool>> found;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&found));
  return found;
}

void show_engine_failure(const EngineFailure& failure) {
  std::fprintf(stderr, "%s\n%s\n", failure.what.c_str(), failure.detail.c_str());
  MessageBoxW(nullptr, widen(failure.what).c_str(), L"Quorvel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

Win32Shell::Win32Shell() : arguments_(command_line_arguments()), exe_(read_program_file()) {}

Win32Shell::~Win32Shell() {
  windows_.clear();
  released_.clear();
  engine_.release();
}

Status Win32Shell::prepare() {
  if (prepared_) return *prepared_;
  // The outcome is kept, failure included, so the steps run once and a later call, such as the one
  // in run, gets the same answer.
  prepared_ = [this]() -> Status {
    // WebView2 lives in a single-threaded apartment.
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole)) return Error{"cannot initialise OLE"};
    if (!open_main_queue()) return Error{"cannot create the main thread's message window"};

    // The engine first: without it nothing is shown, written or installed.
    const std::optional<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
    const std::filesystem::path user_data =
        local ? *local / std::string(kAppIdentifier) / "EBWebView" : std::filesystem::path();
    if (auto failure = engine_.start(user_data.wstring())) {
      show_engine_failure(*failure);
      close_main_queue();
      return Error{failure->what + " (" + failure->detail + ")"};
    }
    if (Status registered = register_window_class(); !registered) {
      close_main_queue();
      return registered.error();
    }
    return ok_status();
  }();
  return *prepared_;
}

Result<int> Win32Shell::run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) {
  hooks_ = std::move(hooks);
  if (Status ready = prepare(); !ready) return ready.error();

  // Queued rather than called, so startup runs inside the message loop with running_ already true;
  // a setup failure can then end the loop through PostQuitMessage. The descriptions are copied
  // into the closure.
  queue_on_main([this, configured_windows] { start(configured_windows); });
  running_ = true;
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both leave the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  running_ = false;
  // The queue closes after this step because the message pump in finish_loop still runs queued
  // work, such as the freeing of released windows.
  finish_loop();
  close_main_queue();
  // A setup failure outranks a restart, and a restart outranks an exit code: after request_restart
  // and then request_exit(3), the result is kRestartExitCode.
  if (setup_failure_) {
    Error error{*setup_failure_};
    error.category = ErrorCategory::Setup;
    return error;
  }
  if (restart_requested_.load()) return kRestartExitCode;
  return exit_code_.value_or(0);
}

void Win32Shell::start(const std::vector<WindowDescription>& configured_windows) {
  if (auto failure = run_startup_sequence(*this, configured_windows, hooks_)) fail_setup(*failure);
}

void Win32Shell::fail_setup(const std::string& text) {
  setup_failure_ = text;
  end_loop(1);
}

// A later call overwrites the code until run reads it. The value given to PostQuitMessage is not
// used, and outside the loop no quit is posted, so none is left in the thread's queue.
void Win32Shell::end_loop(int code) {
  exit_code_ = code;
  if (running_) PostQuitMessage(0);
}

// Exit handlers run first, while the windows still exist. The engine is released last, after the
// window objects that were built on it are freed.
void Win32Shell::finish_loop() {
  if (finished_) return;
  finished_ = true;
  notify_all(exit_handlers_);
  std::vector<std::string> labels = creation_order_;
  // Newest first, so an owned window goes before its owner, which had to exist when it was
  // created. Labels of windows already gone are still in the list; host returns null for them.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    if (HostWindow* window = host(*it)) window->destroy();
  }
  released_.clear();
  // Let the engine hand back what the closed views held before the process goes.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    // A leftover quit message must not cut the pump short, as other messages may still be waiting
    // behind it.
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  released_.clear();
  windows_.clear();
  engine_.release();
}

// ---- windows -----------------------------------------------------------------------------------

HostWindow* Win32Shell::host(const std::string& label) const {
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

Window* Win32Shell::window(const std::string& label) {
  return host(label);
}

std::vector<std::string> Win32Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const std::string& label : creation_order_) {
    if (windows_.count(label) != 0) labels.push_back(label);
  }
  return labels;
}

Result<Window*> Win32Shell::create_window(const WindowDescription& description) {
  if (description.label.empty()) return Error{"a window needs a label"};
  if (windows_.count(description.label) != 0)
    return Error{"a window labelled " + description.label + " exists"};
  HWND owner = nullptr;
  // An owner has to be created before the windows that name it; an unknown label is an error, not
  // a window without owner.
  if (description.owner_label) {
    HostWindow* owner_window = host(*description.owner_label);
    if (owner_window == nullptr) return Error{"owner window " + *description.owner_label + " does not exist"};
    owner = owner_window->handle();
  }
  PageHooks page;
  page.page_protocol = hooks_.page_protocol;
  if (!page.page_protocol) {
    page.page_protocol = [](const std::string&) {
      return PageResponse{500, {{"Content-Type", "text/plain"}}, "no page protocol is installed"};
    };
  }
  page.page_call = hooks_.page_call;
  if (hooks_.page_bootstrap_script) page.bootstrap_script = hooks_.page_bootstrap_script(description.label);
  std::string asset = description.page;
  // One leading slash is dropped because the next line adds its own: "/index.html" and
  // "index.html" give the same address.
  if (!asset.empty() && asset[0] == '/') asset.erase(0, 1);
  page.page_url = std::string(kPageOrigin) + "/" + asset;

  auto created =
      std::make_unique<HostWindow>(static_cast<WindowSite&>(*this), description, engine_, std::move(page));
  HostWindow* window = created.get();
  // Entered in the map before the native window is made, so a lookup by label during creation
  // finds it; a failed creation takes the entry out again.
  windows_.emplace(description.label, std::move(created));
  if (Status made = window->create(owner); !made) {
    windows_.erase(description.label);
    return made.error();
  }
  // window_destroyed leaves the label in this list. Removing the old entry keeps a label that is
  // used again from appearing twice and puts it at the end, as the newest.
  creation_order_.erase(std::remove(creation_order_.begin(), creation_order_.end(), description.label),
                        creation_order_.end());
  creation_order_.push_back(description.label);
  if (description.own_menu) {
    // An own menu without submenus means no menu bar at all: the application menu is not used in
    // its place.
    if (!description.own_menu->submenus.empty()) window->install_menu(build_menu(*description.own_menu));
  } else if (application_menu_) {
    window->install_menu(build_menu(*application_menu_));
  }
  notify_all(created_handlers_, static_cast<Window&>(*window));
  // A created handler may have closed the window, so it is shown only if the label still leads to
  // this same object.
  if (description.visible && host(description.label) == window) (void)window->show();
  return static_cast<Window*>(window);
}

void Win32Shell::window_event(const WindowEvent& event) {
  notify_all(event_handlers_, event);
}

// Reports the request, then closes owned windows depth first, then destroys this one. If A owns B
// and B owns C, the events come as A, B, C and the windows are destroyed as C, B, A.
void Win32Shell::close_requested(HostWindow& window) {
  // Copied because handlers may destroy the window; from here on windows are looked up by label
  // again before use.
  const std::string label = window.label();
  window_event(WindowEvent{WindowEvent::Kind::CloseRequested, label, {}, {}});
  // Owned windows close with their owner, each through its own close request.
  for (const std::string& other : window_labels()) {
    HostWindow* owned = host(other);
    if (owned != nullptr && owned->owner_label() == label) close_requested(*owned);
  }
  if (HostWindow* still_there = host(label)) still_there->destroy();
}

void Win32Shell::page_close_requested(HostWindow& window) {
  if (!hooks_.page_close_request || window.document_id() == 0) return;
  try {
    hooks_.page_close_request(CallOrigin{PageRef{window.label(), window.document_id()}, true});
  } catch (...) {
  }
}

void Win32Shell::window_destroyed(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // The call may come from inside a method of this very window, so the object is kept alive and
  // freed by a queued item once the present one has returned.
  released_.push_back(std::move(found->second));
  windows_.erase(found);
  queue_on_main([this] { released_.clear(); });
  // The last window ends the program with code 0, unless an exit code has been recorded or the
  // loop has already stopped.
  if (windows_.empty() && running_ && !exit_code_) end_loop(0);
}

std::uint64_t Win32Shell::next_document_id() {
  // Incremented before use, so the first id is 1 and 0 remains free to mean that a window has no
  // document.
  return ++last_document_id_;
}

void Win32Shell::document_ended(const PageRef& page) {
  if (!hooks_.page_gone) return;
  try {
    hooks_.page_gone(page);
  } catch (...) {
  }
}

// ---- monitors ----------------------------------------------------------------------------------------

Result<std::vector<Monitor>> Win32Shell::monitors() const {
  std::vector<Monitor> list;
  for (auto& [monitor, primary] : all_monitors()) list.push_back(monitor);
  if (list.empty()) return Error{"no monitors"};
  return list;
}

Result<std::optional<Monitor>> Win32Shell::primary_monitor() const {
  for (auto& [monitor, primary] : all_monitors()) {
    if (primary) return std::optional<Monitor>(monitor);
  }
  return std::optional<Monitor>();
}

// ---- menus ---------------------------------------------------------------------------------------------

HMENU Win32Shell::build_menu(const Menu& menu) {
  HMENU bar = CreateMenu();
  for (const Submenu& submenu : menu.submenus) {
    HMENU popup = CreatePopupMenu();
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
        continue;
      }
      // An item id keeps its command number across menus and rebuilds, so one id in several
      // windows leads to the same event. The first new id gets 100, the second 101.
      auto [found, added] = command_of_item_.try_emplace(item.id, 0);
      if (added) {
        found->second = static_cast<WORD>(kFirstCommand + item_of_command_.size());
        item_of_command_[found->second] = item.id;
      }
      AppendMenuW(popup, MF_STRING | (item.enabled ? 0u : static_cast<UINT>(MF_GRAYED)), found->second,
                  menu_text(item.text).c_str());
    }
    AppendMenuW(bar, MF_POPUP | (submenu.enabled ? 0u : static_cast<UINT>(MF_GRAYED)),
                reinterpret_cast<UINT_PTR>(popup), menu_text(submenu.text).c_str());
  }
  return bar;
}

Status Win32Shell::set_application_menu(const Menu& menu) {
  application_menu_ = menu;
  for (const auto& [label, window] : windows_) {
    // A menu handle can belong to just one window, so the bar is built anew for every window that
    // takes it.
    if (!window->has_own_menu()) window->install_menu(menu.submenus.empty() ? nullptr : build_menu(menu));
  }
  return ok_status();
}

void Win32Shell::menu_command(WORD command) {
  auto found = item_of_command_.find(command);
  if (found == item_of_command_.end()) return;
  const std::string item = found->second;
  notify_all(menu_handlers_, item);
}

void Win32Shell::on_menu_event(std::function<void(const std::string&)> handler) {
  menu_handlers_.push_back(std::move(handler));
}
void Win32Shell::on_window_created(std::function<void(Window&)> handler) {
  created_handlers_.push_back(std::move(handler));
}
void Win32Shell::on_window_event(std::function<void(const WindowEvent&)> handler) {
  event_handlers_.push_back(std::move(handler));
}
void Win32Shell::on_exit(std::function<void()> handler) {
  exit_handlers_.push_back(std::move(handler));
}

// ---- pages and events --------------------------------------------------------------------------

void Win32Shell::evaluate_in_page(const PageRef& page, std::string script) {
  invoke_on_main([this, page, script = std::move(script)] {
    HostWindow* window = host(page.label);
    // The document may have changed between the request and this turn of the queue; the id check
    // keeps a script from running in the page that replaced it.
    if (window == nullptr || window->document_id() != page.document_id) return;  // that page is gone
    window->run_script(script);
  });
}

bool Win32Shell::emit(const std::string& event, const std::string& payload_json) {
  std::function<bool(const std::string&, const std::string&)> sink;
  {
    // The sink is copied under the lock and called after its release, so it may call emit or
    // set_event_sink itself without a deadlock.
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  return sink ? sink(event, payload_json) : false;
}

void Win32Shell::set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void Win32Shell::post_to_main(std::function<void()> work) {
  queue_on_main(std::move(work));
}

// ---- paths ---------------------------------------------------------------------------------------------

Result<std::filesystem::path> Win32Shell::app_data_dir() const {
  return app_data_dir_of(kAppIdentifier);
}

Result<std::filesystem::path> Win32Shell::temp_dir() const {
  return temporary_dir();
}

Result<std::filesystem::path> Win32Shell::current_exe() const {
  if (!exe_) return Error{"cannot read the program's own path"};
  return *exe_;
}

std::vector<std::string> Win32Shell::arguments() const {
  return arguments_;
}

// ---- ending ------------------------------------------------------------------------------------

void Win32Shell::request_exit(int code) {
  // Window and loop state belongs to the main thread, so a call from elsewhere is repeated there.
  if (!on_main_thread()) return queue_on_main([this, code] { request_exit(code); });
  if (finished_) return;
  end_loop(code);
}

void Win32Shell::request_restart() {
  // Kept at once, from any thread: the loop may end before the queued request is carried out.
  restart_requested_.store(true);
  if (!on_main_thread()) return queue_on_main([this] { request_restart(); });
  if (finished_) return;
  end_loop(kRestartExitCode);
}

}  // namespace quorvel::platform::win32

namespace quorvel::platform {

// The parameters are ignored, as the shell reads its own UTF-16 command line.
std::unique_ptr<DesktopShell> make_desktop_shell(int, char**) {
  return std::make_unique<win32::Win32Shell>();
}

}  // namespace quorvel::platform
