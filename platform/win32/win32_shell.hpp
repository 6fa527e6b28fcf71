// The Win32 + WebView2 application: the message loop, windows by label, menus, monitors, paths,
// ending. The counterpart of platform/gtk/gtk_shell, behind the same interfaces.
#pragma once

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/win32/webview2_host.hpp"
#include "platform/win32/win32_window.hpp"

namespace quorvel::platform::win32 {

// One object serves as shell, application and site for its windows; WindowSite is a private base,
// so outside code cannot raise window callbacks. Apart from the sink and the restart flag, its
// changing state has no lock and belongs to the main thread. evaluate_in_page, post_to_main,
// request_exit and request_restart pass work from other threads to that thread.
class Win32Shell final : public DesktopShell, public Application, private WindowSite {
 public:
  Win32Shell();
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // DesktopShell
  Status prepare() override;
  // Calls prepare itself, so a separate call beforehand is optional. Returns after the loop has
  // ended and the windows are gone.
  Result<int> run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) override;

  // Application
  [[nodiscard]] Window* window(const std::string& label) override;
  [[nodiscard]] std::vector<std::string> window_labels() const override;
  // Fails on an empty label, a label in use or an unknown owner. The shell keeps ownership; the
  // returned pointer does not outlive the window.
  Result<Window*> create_window(const WindowDescription& description) override;
  [[nodiscard]] Result<std::vector<Monitor>> monitors() const override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const override;
  Status set_application_menu(const Menu& menu) override;
  void on_menu_event(std::function<void(const std::string& item_id)> handler) override;
  void on_window_created(std::function<void(Window&)> handler) override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;
  void on_exit(std::function<void()> handler) override;
  void evaluate_in_page(const PageRef& page, std::string script) override;
  // False when no sink is set, otherwise whatever the sink returns.
  bool emit(const std::string& event, const std::string& payload_json) override;
  void set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) override;
  void post_to_main(std::function<void()> work) override;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> temp_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> current_exe() const override;
  [[nodiscard]] std::vector<std::string> arguments() const override;
  void request_exit(int code) override;
  void request_restart() override;

 private:
  // WindowSite
  void window_event(const WindowEvent& event) override;
  void close_requested(HostWindow& window) override;
  void page_close_requested(HostWindow& window) override;
  void window_destroyed(const std::string& label) override;
  void menu_command(WORD command) override;
  std::uint64_t next_document_id() override;
  void document_ended(const PageRef& page) override;

  void start(const std::vector<WindowDescription>& configured_windows);
  void fail_setup(const std::string& text);
  void end_loop(int code);
  void finish_loop();
  [[nodiscard]] HostWindow* host(const std::string& label) const;
  [[nodiscard]] HMENU build_menu(const Menu& menu);

  std::vector<std::string> arguments_;
  std::optional<std::filesystem::path> exe_;
  ShellHooks hooks_;
  Engine engine_;
  // True just while run pumps messages; end_loop posts a quit only then.
  bool running_ = false;
  // Set when teardown begins, after which exit requests no longer change the exit code.
  bool finished_ = false;
  std::optional<Status> prepared_;
  std::optional<int> exit_code_;
  // Atomic because request_restart sets it on the calling thread before handing over to the main
  // one.
  std::atomic<bool> restart_requested_{false};
  std::optional<std::string> setup_failure_;

  std::map<std::string, std::unique_ptr<HostWindow>> windows_;
  // May hold labels of destroyed windows; window_labels filters them against windows_.
  std::vector<std::string> creation_order_;
  std::vector<std::unique_ptr<HostWindow>> released_;  // destroyed natively, freed on the next turn
  std::optional<Menu> application_menu_;
  // This map and the next are inverses of each other and grow together; entries are not removed,
  // so a command number stays valid when menus are rebuilt.
  std::map<std::string, WORD> command_of_item_;
  std::map<WORD, std::string> item_of_command_;
  std::uint64_t last_document_id_ = 0;

  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(Window&)>> created_handlers_;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers_;
  std::vector<std::function<void()>> exit_handlers_;
  // Guards sink_ alone; mutable so that const methods could lock it too.
  mutable std::mutex sink_mutex_;
  std::function<bool(const std::string&, const std::string&)> sink_;
};

}  // namespace quorvel::platform::win32
