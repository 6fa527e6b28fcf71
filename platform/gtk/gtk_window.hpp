// One top-level GTK window hosting one web view under a label.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::platform::gtk {

class HostWindow;

// What a window tells the application that owns it. All calls arrive on the main thread.
class WindowSite {
 public:
  virtual ~WindowSite() = default;
  virtual void window_event(const WindowEvent& event) = 0;
  // The title-bar close button, the page's own close request, or Window::close().
  virtual void close_requested(HostWindow& window) = 0;
  // The page asked the engine to close its window (window.close()).
  virtual void page_close_requested(HostWindow& window) = 0;
  // The native window is gone; the HostWindow must be released after this returns.
  virtual void window_destroyed(const std::string& label) = 0;
  virtual void menu_chosen(const std::string& item_id) = 0;
  virtual std::uint64_t next_document_id() = 0;
  virtual void document_ended(const PageRef& page) = 0;
};

struct WebViewSetup {
  WebKitWebContext* context = nullptr;
  std::string bootstrap_script;
  bool controlled_by_automation = false;
  std::string page_url;
};

class HostWindow final : public Window {
 public:
  HostWindow(WindowSite& site, const WindowDescription& description, const WebViewSetup& web,
             GtkWindow* owner);
  ~HostWindow() override;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  [[nodiscard]] const std::string& label() const override { return label_; }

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

  // Backend-side access.
  [[nodiscard]] GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }
  [[nodiscard]] std::uint64_t document_id() const { return document_id_; }
  [[nodiscard]] bool has_own_menu() const { return has_own_menu_; }
  [[nodiscard]] const std::optional<std::string>& owner_label() const { return owner_label_; }
  // Replaces the menu bar (nullptr: none). Used for the application-wide menu.
  void install_menu_bar(GtkWidget* bar);
  // Destroys the native window without another close request.
  void destroy();

 private:
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  struct LogicalExtent {
    int width = 0;
    int height = 0;
  };
  [[nodiscard]] int scale() const;
  [[nodiscard]] int menu_bar_height() const;
  void resize_to_page(LogicalExtent page);
  [[nodiscard]] bool alive() const { return window_ != nullptr; }
  void report_geometry();

  WindowSite& site_;
  std::string label_;
  std::optional<std::string> owner_label_;
  bool has_own_menu_ = false;
  bool minimizable_ = true;
  bool maximizable_ = true;
  bool resizable_ = true;
  bool centered_ = false;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::uint64_t document_id_ = 0;
  bool minimized_ = false;
  LogicalExtent page_size_;
  std::optional<LogicalExtent> max_page_size_;
  std::optional<PhysicalSize> last_size_;
  std::optional<PhysicalPosition> last_position_;
};

}  // namespace quorvel::platform::gtk
