// One top-level Win32 window hosting one web view under a label. Its configured size is the page
// area (the client area), in logical pixels scaled by the DPI of the monitor it appears on.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/win32/webview2_host.hpp"

namespace quorvel::platform::win32 {

class HostWindow;

// What a window tells the application that owns it. All calls arrive on the main thread.
class WindowSite {
 public:
  virtual ~WindowSite() = default;
  virtual void window_event(const WindowEvent& event) = 0;
  // The title-bar close button, WM_CLOSE from anyone, or Window::close().
  virtual void close_requested(HostWindow& window) = 0;
  virtual void page_close_requested(HostWindow& window) = 0;
  // The native window is gone; the HostWindow must be released after this returns.
  virtual void window_destroyed(const std::string& label) = 0;
  virtual void menu_command(WORD command) = 0;
  virtual std::uint64_t next_document_id() = 0;
  virtual void document_ended(const PageRef& page) = 0;
};

inline constexpr const wchar_t* kWindowClass = L"QuorvelWindow";
// The icon group every window shows (the application icon's resource number).
inline constexpr WORD kIconResource = 32512;

// Registers the window class with the program's icon; an error text when the icon cannot serve.
[[nodiscard]] Status register_window_class();

class HostWindow final : public Window, private PageSite {
 public:
  HostWindow(WindowSite& site, const WindowDescription& description, Engine& engine, PageHooks page);
  ~HostWindow() override;
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Makes the native window (hidden) and starts its web view.
  [[nodiscard]] Status create(HWND owner);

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

  static LRESULT CALLBACK procedure_entry(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  [[nodiscard]] HWND handle() const { return window_; }
  [[nodiscard]] std::uint64_t document_id() const { return document_id_; }
  [[nodiscard]] bool has_own_menu() const { return has_own_menu_; }
  [[nodiscard]] const std::optional<std::string>& owner_label() const { return owner_label_; }
  // Replaces the menu bar (nullptr: none) keeping the page area's size.
  void install_menu(HMENU menu);
  void run_script(const std::string& script) { page_.execute_script(script); }
  // Destroys the native window without another close request.
  void destroy();

 private:
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  // PageSite
  void document_started() override;
  void page_close_requested() override;
  [[nodiscard]] std::optional<PageRef> current_page() const override;

  [[nodiscard]] UINT dpi() const;
  // The outer size of a client area of this size, at this window's style, menu and DPI.
  [[nodiscard]] SIZE outer_for(SIZE client, UINT dpi) const;
  [[nodiscard]] SIZE physical(LogicalSize size, UINT dpi) const;
  void report_geometry();

  WindowSite& site_;
  std::string label_;
  std::string title_;
  std::optional<std::string> owner_label_;
  bool has_own_menu_ = false;
  bool closable_ = true;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  LogicalSize inner_;
  std::optional<LogicalSize> min_inner_;
  std::optional<LogicalSize> max_inner_;
  bool centered_ = false;
  bool pending_maximize_ = false;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  PageView page_;
  std::uint64_t document_id_ = 0;
  std::optional<PhysicalSize> last_size_;
  std::optional<PhysicalPosition> last_position_;
};

}  // namespace quorvel::platform::win32
