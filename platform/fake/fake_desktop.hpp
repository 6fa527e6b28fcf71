// An in-memory desktop for tests of the shell and bridge logic: windows with their state, scripted
// monitors, every request recorded in order, failures injected per request kind, and the user's
// actions (move, resize, maximise, minimise, close, menu choice) driven by the test.
//
// Deterministic and synchronous: a window request changes the window's state at once and, unless
// echo_events is on, fires no event. Events are fired by the user_* actions or by fire().
// The recording (requests, emitted events, page scripts, posted work) is guarded by a lock, so
// emit, evaluate_in_page and post_to_main may be called from any thread like the real backend.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::platform {

// Every operation of the application and its windows that a test can make fail.
enum class FakeOp {
  // window requests
  SetOuterPosition,
  SetInnerSize,
  Maximize,
  Unminimize,
  Show,
  SetFocus,
  Center,
  RemoveMenu,
  Close,
  // window queries
  InnerSize,
  OuterPosition,
  IsMaximized,
  IsMinimized,
  ScaleFactor,
  // application
  CreateWindow,
  Monitors,
  PrimaryMonitor,
  SetApplicationMenu,
  Emit,
  AppDataDir,
  TempDir,
  CurrentExe,
};

// Name of an operation as it appears in the request log ("set_outer_position", ...).
const char* fake_op_name(FakeOp op);

// One recorded request. `label` is the window's label, empty for application requests.
struct FakeRequest {
  std::string label;
  std::string name;    // fake_op_name, or "request_exit", "request_restart", "evaluate_in_page"
  std::string detail;  // "10,20" for a position, "800x600" for a size, the event name, the exit code
  bool failed = false;
  // "main set_outer_position 10,20", "set_application_menu", "emit menu-soon", "x failed" ...
  [[nodiscard]] std::string text() const;
};

struct FakeEmitted {
  std::string event;
  std::string payload_json;
};

struct FakeScript {
  PageRef page;
  std::string script;
};

class FakeApplication;

// The state of one fake window, readable by tests.
struct FakeWindowState {
  WindowDescription description;
  PhysicalPosition position;
  PhysicalSize inner_size;
  double scale_factor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool visible = false;
  bool focused = false;
  bool menu_removed = false;
  std::uint64_t document_id = 1;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(FakeApplication& app, FakeWindowState state) : app_(app), state_(std::move(state)) {}

  [[nodiscard]] const std::string& label() const override { return state_.description.label; }

  Status set_outer_position(PhysicalPosition position) override;
  Status set_inner_size(PhysicalSize size) override;
  Status maximize() override;
  Status unminimize() override;
  Status show() override;
  Status set_focus() override;
  Status center() override;
  Status remove_menu() override;
  Status close() override;

  [[nodiscard]] Result<PhysicalSize> inner_size() const override;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const override;
  [[nodiscard]] Result<bool> is_maximized() const override;
  [[nodiscard]] Result<bool> is_minimized() const override;
  [[nodiscard]] Result<double> scale_factor() const override;

  [[nodiscard]] FakeWindowState& state() { return state_; }
  [[nodiscard]] const FakeWindowState& state() const { return state_; }
  [[nodiscard]] bool destroyed() const { return destroyed_; }

 private:
  friend class FakeApplication;
  // Records the request and answers the injected failure, or "window is gone" once destroyed.
  Status begin(FakeOp op, std::string detail = {});
  Status query(FakeOp op) const;

  FakeApplication& app_;
  FakeWindowState state_;
  bool destroyed_ = false;
};

class FakeApplication final : public Application {
 public:
  // Paths live in a fresh folder under the system temporary folder, removed on destruction.
  FakeApplication();
  ~FakeApplication() override;
  FakeApplication(const FakeApplication&) = delete;
  FakeApplication& operator=(const FakeApplication&) = delete;

  // ---- Application ----
  [[nodiscard]] Window* window(const std::string& label) override;
  [[nodiscard]] std::vector<std::string> window_labels() const override;
  Result<Window*> create_window(const WindowDescription& description) override;
  [[nodiscard]] Result<std::vector<Monitor>> monitors() const override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const override;
  Status set_application_menu(const Menu& menu) override;
  void on_menu_event(std::function<void(const std::string& item_id)> handler) override;
  void on_window_created(std::function<void(Window&)> handler) override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;
  void on_exit(std::function<void()> handler) override;
  void evaluate_in_page(const PageRef& page, std::string script) override;
  bool emit(const std::string& event, const std::string& payload_json) override;
  void set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) override;
  void post_to_main(std::function<void()> work) override;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> temp_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> current_exe() const override;
  [[nodiscard]] std::vector<std::string> arguments() const override { return arguments_; }
  void request_exit(int code) override;
  void request_restart() override;

  // ---- Scripting the desktop ----
  // Default: one monitor "fake-0" at (0,0), 1920x1080, scale 1, which is also the primary.
  void set_monitors(std::vector<Monitor> monitors) { monitors_ = std::move(monitors); }
  void set_primary_monitor(std::optional<Monitor> primary) { primary_ = std::move(primary); }
  // Both at once: the list, and its first entry as the primary (none when the list is empty).
  void set_screen(std::vector<Monitor> monitors);
  void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Makes the operation fail with "injected failure" for the window `label`, or for every window
  // (and the application-level operations) when `label` is empty.
  void fail(FakeOp op, const std::string& label = {});
  void stop_failing(FakeOp op, const std::string& label = {});
  [[nodiscard]] bool fails(FakeOp op, const std::string& label) const;
  // When on, set_outer_position / set_inner_size fire moved / resized events during the request,
  // like a toolkit that reports configure events synchronously.
  void set_echo_events(bool on) { echo_events_ = on; }

  // ---- The user's actions: change the window and fire the events a real desktop fires ----
  void user_move(const std::string& label, PhysicalPosition position);
  void user_resize(const std::string& label, PhysicalSize size);
  // Maximises the window onto `area` (position and size of the maximised window).
  void user_maximize(const std::string& label, PhysicalPosition position, PhysicalSize size);
  void user_minimize(const std::string& label);
  void user_restore(const std::string& label);
  // The title-bar close button: close requested, then the window and the windows it owns go.
  void user_close(const std::string& label);
  void choose_menu_item(const std::string& item_id);
  // Fires a raw window event to the registered handlers, without changing any window.
  void fire(const WindowEvent& event);
  // Ends the loop: runs the on_exit handlers once (later calls do nothing).
  void run_exit_handlers();
  // Runs posted work on the calling thread until none is left; answers how many ran.
  std::size_t run_posted();
  // The page document in a window starts over (reload): a new document id.
  void reload_page(const std::string& label);

  // ---- What happened ----
  [[nodiscard]] std::vector<FakeRequest> requests() const;
  // FakeRequest::text of each request, optionally only those of one window.
  [[nodiscard]] std::vector<std::string> request_log() const;
  [[nodiscard]] std::vector<std::string> request_log(const std::string& label) const;
  void clear_requests();
  [[nodiscard]] std::vector<FakeEmitted> emitted() const;
  [[nodiscard]] std::vector<FakeScript> scripts() const;
  [[nodiscard]] const std::optional<Menu>& application_menu() const { return application_menu_; }
  // The menu a window shows: its own, else the application menu; nullopt after remove_menu or
  // when neither exists.
  [[nodiscard]] std::optional<Menu> shown_menu(const std::string& label) const;
  [[nodiscard]] FakeWindow* fake_window(const std::string& label);
  [[nodiscard]] std::vector<int> exit_requests() const;
  [[nodiscard]] int restart_requests() const;
  // The code the loop ends with: the first exit or restart request (2147483647), or 0 once the
  // last window has gone; nullopt while the loop would still run.
  [[nodiscard]] std::optional<int> loop_end_code() const;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // Number of windows ever created under a label (destroyed ones included).
  [[nodiscard]] int created_count(const std::string& label) const;

  static constexpr int kRestartCode = kRestartExitCode;

 private:
  friend class FakeWindow;
  void record(FakeRequest request);
  void dispatch(const WindowEvent& event);
  void destroy(const std::string& label);
  [[nodiscard]] Monitor centring_monitor() const;
  [[nodiscard]] PhysicalPosition centred_position(PhysicalSize size) const;

  std::filesystem::path root_;
  std::vector<Monitor> monitors_;
  std::optional<Monitor> primary_;
  std::vector<std::string> arguments_;
  std::set<std::pair<FakeOp, std::string>> failures_;
  bool echo_events_ = false;

  std::vector<std::unique_ptr<FakeWindow>> windows_;    // alive, in creation order
  std::vector<std::unique_ptr<FakeWindow>> graveyard_;  // destroyed, kept so stale pointers stay valid
  std::map<std::string, int> created_counts_;
  std::uint64_t next_document_id_ = 1;

  std::optional<Menu> application_menu_;
  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(Window&)>> created_handlers_;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers_;
  std::vector<std::function<void()>> exit_handlers_;
  bool exit_handlers_ran_ = false;
  bool all_windows_gone_ = false;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<FakeRequest> requests_;
  std::vector<FakeEmitted> emitted_;
  std::vector<FakeScript> scripts_;
  std::deque<std::function<void()>> posted_;
  std::function<bool(const std::string&, const std::string&)> sink_;
  std::vector<int> exit_codes_;
  int restarts_ = 0;
  std::optional<int> end_code_;
};

// A DesktopShell over a FakeApplication: run() calls before_windows, creates the configured
// windows, calls setup, then runs `while_running` (the test's user) and the posted work, and
// ends like the real loop: the on_exit handlers run and the end code is answered.
class FakeDesktopShell final : public DesktopShell {
 public:
  explicit FakeDesktopShell(FakeApplication& app) : app_(app) {}
  void while_running(std::function<void(FakeApplication&)> user) { user_ = std::move(user); }
  // run() answers Error("...") when the loop would not have ended (no exit, restart or last
  // close); a failure to create a configured window or of the setup step has the category Setup.
  Result<int> run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) override;
  [[nodiscard]] const ShellHooks& hooks() const { return hooks_; }

 private:
  FakeApplication& app_;
  std::function<void(FakeApplication&)> user_;
  ShellHooks hooks_;
};

}  // namespace quorvel::platform
