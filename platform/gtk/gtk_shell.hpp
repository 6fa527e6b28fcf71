// The GTK 3 + WebKitGTK application: event loop, windows by label, menus, monitors, paths, ending.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace quorvel::platform::gtk {

// Brings three roles together in one object: the shell that runs the GTK loop, the Application its
// callers use, and the WindowSite its windows report to. WindowSite is a private base, so outside
// code cannot treat the shell as one, while the shell's own members can pass it to the HostWindows
// they build. Requests come in through the public overrides, and window news comes back through
// the private ones. Windows are owned here by label, and callers receive plain pointers to them.
class GtkShell final : public DesktopShell, public Application, private WindowSite {
 public:
  GtkShell(int argc, char** argv);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // DesktopShell
  Result<int> run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) override;
  [[nodiscard]] const std::string& main_window_label() const { return hooks_.main_window_label; }

  // Application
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
  // PageRef pairs a window label with a document id, so a script meant for a page that has since
  // been replaced can be told apart from one for the current page.
  void evaluate_in_page(const PageRef& page, std::string script) override;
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
  // HostWindow stops GTK's own handling of the close button, so the native window stays until this
  // side destroys it.
  void close_requested(HostWindow& window) override;
  void page_close_requested(HostWindow& window) override;
  void window_destroyed(const std::string& label) override;
  void menu_chosen(const std::string& item_id) override;
  std::uint64_t next_document_id() override;
  void document_ended(const PageRef& page) override;

  void start(const std::vector<WindowDescription>& configured_windows);
  void fail_setup(const std::string& text);
  void end_loop(int code);
  void finish_loop();
  [[nodiscard]] HostWindow* host(const std::string& label) const;
  [[nodiscard]] std::optional<PageRef> caller_of(WebKitWebView* view) const;
  void enable_automation();

  int argc_;
  char** argv_;
  std::vector<std::string> arguments_;
  std::optional<std::filesystem::path> exe_;
  ShellHooks hooks_;
  GObjectPtr<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  bool running_ = false;
  bool finished_ = false;
  // Empty means no code has been set, which a plain int could not tell from exit code 0.
  std::optional<int> exit_code_;
  std::atomic<bool> restart_requested_{false};
  std::optional<std::string> setup_failure_;

  std::map<std::string, std::unique_ptr<HostWindow>> windows_;
  // Kept beside windows_ because a std::map iterates in label order.
  std::vector<std::string> creation_order_;
  // A HostWindow must not be deleted inside window_destroyed: that call comes from its own
  // on_destroy and passes a reference to its own label.
  std::vector<std::unique_ptr<HostWindow>> released_;  // destroyed natively, freed on the next idle
  std::optional<Menu> application_menu_;
  // HostWindow reads id 0 as "no document yet", so the ids handed out must start above it.
  std::uint64_t last_document_id_ = 0;

  std::vector<std::function<void(const std::string&)>> menu_handlers_;
  std::vector<std::function<void(Window&)>> created_handlers_;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers_;
  std::vector<std::function<void()>> exit_handlers_;
  // Mutable so that const methods can lock it too.
  mutable std::mutex sink_mutex_;
  std::function<bool(const std::string&, const std::string&)> sink_;
};

}  // namespace quorvel::platform::gtk
