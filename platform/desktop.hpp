// The desktop application shell as the portable core sees it: windows hosting one page each, the
// event loop, menus, monitors, paths, exit and restart, the page origin and the page-call channel.
//
// The core (config, hosting, bridge, update_flow, shell) talks to the operating system and the
// GUI toolkit only through these interfaces. Backends live in platform/<name>/ (gtk, fake) and
// include no core header: the composition root hands them the page protocol handler and the
// bridge's call handler as callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/page_call.hpp"
#include "platform/result.hpp"

namespace quorvel::platform {

// ---- Geometry --------------------------------------------------------------------------------

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// A monitor's rectangle in physical pixels and its scale factor (1.0 = 100 %).
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

// ---- Menus -----------------------------------------------------------------------------------

struct MenuItem {
  enum class Kind { Command, Separator };
  Kind kind = Kind::Command;
  std::string id;    // empty for a separator
  std::string text;  // shown as is: no accelerator or access-key parsing
  bool enabled = true;
};

struct Submenu {
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;
};

// A menu bar: submenus in display order. An empty menu (no submenus) shows no menu bar.
struct Menu {
  std::vector<Submenu> submenus;
};

// ---- Windows ---------------------------------------------------------------------------------

struct WindowDescription {
  std::string label;
  std::string page;  // asset path on the page origin, e.g. "index.html"
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool visible = false;
  bool focused = true;
  bool decorations = true;
  bool centered = true;
  // A window with its own menu does not receive the application-wide menu. An empty Menu here
  // means "own menu, shows nothing"; std::nullopt means "take the application-wide menu".
  std::optional<Menu> own_menu;
  // Label of the owner: the window stays above it, hides while it is minimised and is destroyed
  // with it.
  std::optional<std::string> owner_label;
};

// Window requests are fire-and-forget and carried out in the order requested. Queries answer
// the window's present state. All calls are made on the main thread.
class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;

  virtual Status set_outer_position(PhysicalPosition position) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status maximize() = 0;
  virtual Status unminimize() = 0;
  virtual Status show() = 0;
  virtual Status set_focus() = 0;
  virtual Status center() = 0;
  virtual Status remove_menu() = 0;
  // Same path as the title-bar close button: close-requested is observed, then the window goes.
  virtual Status close() = 0;

  [[nodiscard]] virtual Result<PhysicalSize> inner_size() const = 0;
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position() const = 0;
  [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
  [[nodiscard]] virtual Result<double> scale_factor() const = 0;
};

// Events a window reports to whoever tracks it (the geometry facility).
struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed };
  Kind kind;
  std::string label;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
};

// ---- Pages and the page-shell channel ----------------------------------------------------------

// A loaded page document in a window. The backend assigns a new id each time a window's web view
// starts a new document (load, reload, navigation), so subscriptions of an old document can be
// dropped.
struct PageRef {
  std::string label;
  std::uint64_t document_id = 0;
  friend bool operator==(const PageRef&, const PageRef&) = default;
};

// What the backend alone knows about a call: which window's page made it, and whether that page
// was served from the program's page origin. Never taken from anything the page sends.
struct CallOrigin {
  PageRef page;
  bool local = false;
};

// A page's request to the native side: operation name and JSON argument text.
using PageCallHandler = std::function<void(const CallOrigin& origin, const std::string& name,
                                           const std::string& args_json, CallReply reply)>;

// Tells the bridge that a page document ended (reload, navigation, window destroyed).
using PageGoneHandler = std::function<void(const PageRef& page)>;

// Answer of the page origin for one request URL.
struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using PageProtocolHandler = std::function<PageResponse(const std::string& url)>;

// ---- The application ---------------------------------------------------------------------------

// The running application as the shell presents it to the setup step, the menu handler and the
// commands. Unless a method says otherwise it is called on the main thread.
class Application {
 public:
  virtual ~Application() = default;

  // Windows by label; nullptr when no such window exists.
  [[nodiscard]] virtual Window* window(const std::string& label) = 0;
  [[nodiscard]] virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<Window*> create_window(const WindowDescription& description) = 0;

  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors() const = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

  // Installs the application-wide menu on every window without a menu of its own, now and later.
  virtual Status set_application_menu(const Menu& menu) = 0;
  virtual void on_menu_event(std::function<void(const std::string& item_id)> handler) = 0;

  // Window events of every window, for the geometry facility; window-created is reported
  // before the window is first shown.
  virtual void on_window_created(std::function<void(Window&)> handler) = 0;
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
  // Called once when the event loop has ended, before the process exits or restarts.
  virtual void on_exit(std::function<void()> handler) = 0;

  // Runs a script in one page (a call into the page-side bridge object). Any thread; the
  // backend posts to the main thread and drops it when the page is gone.
  virtual void evaluate_in_page(const PageRef& page, std::string script) = 0;

  // Broadcast of an event to every subscribed page; any thread. Implemented by the sink the
  // composition root installs (the bridge), so commands need not know the bridge.
  virtual bool emit(const std::string& event, const std::string& payload_json) = 0;
  virtual void set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) = 0;

  // Runs work on the main thread (any thread may call).
  virtual void post_to_main(std::function<void()> work) = 0;

  // Paths.
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> temp_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> current_exe() const = 0;
  [[nodiscard]] virtual std::vector<std::string> arguments() const = 0;  // without program name

  // Ending. exit: the loop ends and the process exits with the code. restart: the loop ends
  // with the restart code, then the program's own executable starts again with the same
  // arguments and this process exits with 0. A request that cannot be delivered acts at once.
  virtual void request_exit(int code) = 0;
  virtual void request_restart() = 0;
};

// Everything the core hands a backend before the loop starts.
struct ShellHooks {
  PageProtocolHandler page_protocol;
  PageCallHandler page_call;
  PageGoneHandler page_gone;
  // A page asked the engine to close its window (a script's window.close()); decided by the
  // same rule as the page's close call. Without it such requests are refused.
  std::function<void(const CallOrigin& origin)> page_close_request;
  // Script injected at document start into the top frame of every page; receives the window
  // label through the placeholder the backend fills.
  std::function<std::string(const std::string& label)> page_bootstrap_script;
  // Called once the loop runs, before the configured windows are created: facilities that
  // observe window creation (the geometry facility) register here.
  std::function<void(Application&)> before_windows;
  // Called once the loop runs and the configured windows exist; an error text is fatal.
  std::function<std::optional<std::string>(Application&)> setup;
  // The application identifier ("app.quorvel"): the name under which desktops know the program
  // and match its windows to its desktop entry. Empty leaves the backend's default.
  std::string application_id;
  // PNG bytes of the default icon of every window; empty leaves the backend's own.
  std::string window_icon_png;
  // The label of the main window: where a backend without a primary monitor looks for one, and
  // the web view an automation session drives.
  std::string main_window_label;
};

// Exit code of a loop that a restart request ended.
inline constexpr int kRestartExitCode = 2147483647;

// Backend entry: creates the configured windows, runs the event loop until exit or restart and
// answers the process exit code (the restart code when a restart ended the loop; the caller then
// re-executes). Errors before the loop runs are returned as Error.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Starts what must work before anything is shown, written or installed: the web engine, where
  // it is a runtime of its own that may be missing (its failure is reported to the user here).
  // Once per shell; run() calls it when the caller has not, and ends with the same error.
  virtual Status prepare() { return ok_status(); }
  virtual Result<int> run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) = 0;
};

// Factory of the real backend (defined by platform/gtk on Linux).
std::unique_ptr<DesktopShell> make_desktop_shell(int argc, char** argv);

}  // namespace quorvel::platform
