/*
 * Runs a top-level window around a web view and turns its window messages into calls on a
 * WindowSite. The window class must be registered before create, which makes the window hidden and
 * then starts the page in it. Apart from remove_menu, requests and queries return an error once
 * window_ is null. Size, position and closing come back as messages through procedure_entry and
 * handle_message. Teardown ends in WM_DESTROY, which clears window_, ends the current document and
 * tells the site last.
 */
#include "platform/win32/win32_window.hpp"

#include <shellscalingapi.h>

#include <cmath>
#include <optional>

#include "platform/win32/win32_text.hpp"

namespace quorvel::platform::win32 {

namespace {

constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

HICON program_icon(int size) {
  // LR_SHARED leaves the icon owned by the system, so the callers must not destroy the handle.
  // They do have to expect null when the load fails.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

UINT dpi_of_monitor(HMONITOR monitor) {
  UINT x = kDefaultDpi;
  UINT y = kDefaultDpi;
  // A failed query or a zero result falls back to the default DPI, so scaling never works with 0.
  if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0)
    return kDefaultDpi;
  return x;
}

Status last_error(const std::string& what) {
  return Error{what + ": " + system_message(GetLastError())};
}

}  // namespace

Status register_window_class() {
  HICON icon = program_icon(GetSystemMetrics(SM_CXICON));
  HICON small_icon = program_icon(GetSystemMetrics(SM_CXSMICON));
  // Only the large icon is required. With a null hIconSm, Windows looks for a small image in the
  // icon behind hIcon.
  if (icon == nullptr) return Error{"the program has no icon group " + std::to_string(kIconResource)};
  ICONINFO info{};
  if (GetIconInfo(icon, &info) == 0) return last_error("cannot read the program icon");
  // GetIconInfo leaves hbmColor null for a black-and-white icon. The answer is kept in a flag
  // because both bitmaps are copies that this function owns and deletes before it can return.
  const bool colourless = info.hbmColor == nullptr;
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  if (colourless) return Error{"monochrome icons are not supported"};

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &HostWindow::procedure_entry;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour stands in for a brush here, and the API wants its index plus one so that index
  // 0 differs from "no brush".
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kWindowClass;
  // A class that is already registered counts as success, so a second call does no harm.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return last_error("cannot register the window class");
  return ok_status();
}

// Stores the description and works out the window style; no native window exists until create.
// WS_VISIBLE is left out of both styles, so the window stays hidden until it is shown.
HostWindow::HostWindow(WindowSite& site, const WindowDescription& description, Engine& engine, PageHooks page)
    : site_(site),
      label_(description.label),
      title_(description.title),
      owner_label_(description.owner_label),
      has_own_menu_(description.own_menu.has_value()),
      closable_(description.closable),
      inner_(description.inner_size),
      min_inner_(description.min_inner_size),
      max_inner_(description.max_inner_size),
      centered_(description.centered),
      page_(static_cast<PageSite&>(*this), engine, std::move(page)) {
  if (description.decorations) {
    style_ = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    // A fixed-size window loses its maximise box as well, even when the description says it is
    // maximizable, since maximising would change its size.
    if (!description.resizable) style_ &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!description.minimizable) style_ &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    if (!description.maximizable) style_ &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  } else {
    // Without decorations there is no caption to carry buttons, so minimizable and maximizable
    // have no effect on this style.
    style_ = WS_POPUP | WS_CLIPCHILDREN;
    if (description.resizable) style_ |= WS_THICKFRAME;
  }
}

HostWindow::~HostWindow() {
  destroy();
}

// Asks the window itself once it exists, so the answer follows it from monitor to monitor. Before
// that, as in create, the primary monitor's value is used.
UINT HostWindow::dpi() const {
  if (window_ != nullptr) {
    const UINT value = GetDpiForWindow(window_);
    if (value != 0) return value;
  }
  return dpi_of_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

SIZE HostWindow::physical(LogicalSize size, UINT dpi_value) const {
  // At 144 DPI the scale is 144 / 96 = 1.5, so a logical 800 x 600 becomes 1200 x 900 physical
  // pixels.
  const double scale = static_cast<double>(dpi_value) / kDefaultDpi;
  return SIZE{static_cast<LONG>(std::lround(size.width * scale)),
              static_cast<LONG>(std::lround(size.height * scale))};
}

SIZE HostWindow::outer_for(SIZE client, UINT dpi_value) const {
  RECT rect{0, 0, client.cx, client.cy};
  // The result depends on menu_, so a caller that changes the menu must set menu_ before asking
  // for the new outer size.
  AdjustWindowRectExForDpi(&rect, style_, menu_ != nullptr ? TRUE : FALSE, ex_style_, dpi_value);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

Status HostWindow::create(HWND owner) {
  const UINT initial_dpi = dpi();
  const SIZE outer = outer_for(physical(inner_, initial_dpi), initial_dpi);
  // Passing this as the creation parameter lets procedure_entry set window_ during the call, so
  // messages sent while the window is being created already reach this object.
  window_ =
      CreateWindowExW(ex_style_, kWindowClass, widen(title_).c_str(), style_, CW_USEDEFAULT, CW_USEDEFAULT,
                      outer.cx, outer.cy, owner, nullptr, GetModuleHandleW(nullptr), this);
  if (window_ == nullptr) return last_error("cannot create the window " + label_);
  if (!closable_) {
    // Removing the system menu entry also disables the title-bar button. WM_CLOSE can still arrive
    // from elsewhere, for example through close().
    if (HMENU system_menu = GetSystemMenu(window_, FALSE)) DeleteMenu(system_menu, SC_CLOSE, MF_BYCOMMAND);
  }
  // Icons of both sizes, beside the class icon, for the task switcher and the title bar.
  if (HICON big = program_icon(GetSystemMetrics(SM_CXICON)))
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (HICON small_icon = program_icon(GetSystemMetrics(SM_CXSMICON)))
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  if (centered_) (void)center();
  RECT client{};
  GetClientRect(window_, &client);
  // The page gets its bounds before it is created, so it starts at the size of the client area.
  page_.set_bounds(client);
  return page_.create(window_);
}

// Ends the page first, while its parent window still exists. No member is touched after
// DestroyWindow, because handling WM_DESTROY may already have released this object.
void HostWindow::destroy() {
  page_.close();
  if (window_ != nullptr) {
    HWND window = window_;
    DestroyWindow(window);  // WM_DESTROY reports and clears window_
  }
}

// ---- requests ------------------------------------------------------------------------------------

Status HostWindow::set_outer_position(PhysicalPosition position) {
  if (window_ == nullptr) return Error{"the window is gone"};
  // A maximised or minimised window is restored first, so that the new position applies to its
  // normal placement.
  if (IsZoomed(window_) || IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  if (SetWindowPos(window_, nullptr, position.x, position.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) == 0)
    return last_error("cannot move the window");
  return ok_status();
}

Status HostWindow::set_inner_size(PhysicalSize size) {
  if (window_ == nullptr) return Error{"the window is gone"};
  // The caller gives the page area, while SetWindowPos takes the whole window, so frame and menu
  // are added at the current DPI.
  const SIZE outer = outer_for(SIZE{static_cast<LONG>(size.width), static_cast<LONG>(size.height)}, dpi());
  if (SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ==
      0)
    return last_error("cannot resize the window");
  return ok_status();
}

Status HostWindow::maximize() {
  if (window_ == nullptr) return Error{"the window is gone"};
  // A hidden window keeps the request for show(), so position, size, maximise, show holds.
  if (!IsWindowVisible(window_)) {
    pending_maximize_ = true;
    return ok_status();
  }
  ShowWindow(window_, SW_MAXIMIZE);
  return ok_status();
}

Status HostWindow::unminimize() {
  if (window_ == nullptr) return Error{"the window is gone"};
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return ok_status();
}

Status HostWindow::show() {
  if (window_ == nullptr) return Error{"the window is gone"};
  // Uses up a request that maximize() left while the window was hidden. The flag is then cleared,
  // so a later hide and show does not maximise again.
  ShowWindow(window_, pending_maximize_ ? SW_SHOWMAXIMIZED : SW_SHOW);
  pending_maximize_ = false;
  UpdateWindow(window_);
  return ok_status();
}

Status HostWindow::set_focus() {
  if (window_ == nullptr) return Error{"the window is gone"};
  // Windows may refuse to bring a window to the foreground. The result is not checked, so success
  // here means that the request was made.
  SetForegroundWindow(window_);
  SetFocus(window_);
  return ok_status();
}

Status HostWindow::center() {
  if (window_ == nullptr) return Error{"the window is gone"};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &info) == 0)
    return last_error("cannot read the monitor");
  RECT outer{};
  GetWindowRect(window_, &outer);
  const RECT& area = info.rcWork;
  // Centres in the work area, which leaves out the taskbar. With a work area of 1920 x 1040
  // starting at 0, 0, an 800 x 600 window goes to x = 560, y = 220. Adding left and top keeps this
  // right on a monitor that does not start at the origin.
  const LONG x = area.left + ((area.right - area.left) - (outer.right - outer.left)) / 2;
  const LONG y = area.top + ((area.bottom - area.top) - (outer.bottom - outer.top)) / 2;
  SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return ok_status();
}

Status HostWindow::remove_menu() {
  install_menu(nullptr);
  return ok_status();
}

Status HostWindow::close() {
  if (window_ == nullptr) return Error{"the window is gone"};
  // Posted rather than sent, so this returns before the site hears of it in close_requested. The
  // window is still open at that point.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  return ok_status();
}

// Takes ownership of the menu: it is destroyed at once when there is no window, otherwise when it
// is replaced or the window ends.
void HostWindow::install_menu(HMENU menu) {
  if (window_ == nullptr) {
    if (menu != nullptr) DestroyMenu(menu);
    return;
  }
  RECT client{};
  // Measured before SetMenu, which changes the client area. This is the page size to be restored
  // below.
  GetClientRect(window_, &client);
  HMENU old = menu_;
  menu_ = menu;
  SetMenu(window_, menu);
  // The old menu is destroyed only after SetMenu has detached it from the window.
  if (old != nullptr) DestroyMenu(old);
  DrawMenuBar(window_);
  // The menu bar takes its height from the window, not from the page.
  if (!IsZoomed(window_) && !IsIconic(window_)) {
    const SIZE outer = outer_for(SIZE{client.right - client.left, client.bottom - client.top}, dpi());
    SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A centred window not shown yet stays centred with its new height.
    if (centered_ && !IsWindowVisible(window_)) (void)center();
  }
}

// ---- queries ---------------------------------------------------------------------------------------

Result<PhysicalSize> HostWindow::inner_size() const {
  RECT client{};
  if (window_ == nullptr || GetClientRect(window_, &client) == 0) return Error{"the window is gone"};
  return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                      static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<PhysicalPosition> HostWindow::outer_position() const {
  RECT outer{};
  if (window_ == nullptr || GetWindowRect(window_, &outer) == 0) return Error{"the window is gone"};
  return PhysicalPosition{outer.left, outer.top};
}

Result<bool> HostWindow::is_maximized() const {
  if (window_ == nullptr) return Error{"the window is gone"};
  return IsZoomed(window_) != 0;
}

Result<bool> HostWindow::is_minimized() const {
  if (window_ == nullptr) return Error{"the window is gone"};
  return IsIconic(window_) != 0;
}

Result<double> HostWindow::scale_factor() const {
  if (window_ == nullptr) return Error{"the window is gone"};
  return static_cast<double>(dpi()) / kDefaultDpi;
}

// ---- pages -------------------------------------------------------------------------------------------

void HostWindow::document_started() {
  // Id 0 means that no document is loaded. A new document in the same window first ends the
  // previous one, so the site gets an end for the old id before it is asked for the next.
  if (document_id_ != 0) site_.document_ended(PageRef{label_, document_id_});
  document_id_ = site_.next_document_id();
}

void HostWindow::page_close_requested() {
  site_.page_close_requested(*this);
}

std::optional<PageRef> HostWindow::current_page() const {
  if (document_id_ == 0) return std::nullopt;
  return PageRef{label_, document_id_};
}

// ---- messages ------------------------------------------------------------------------------------------

LRESULT CALLBACK HostWindow::procedure_entry(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages that come before WM_NCCREATE find no object in the user data and get default
  // handling. From WM_NCCREATE on, the stored pointer leads each message to its HostWindow until
  // WM_DESTROY clears it.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<HostWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

void HostWindow::report_geometry() {
  // A minimised window has no useful size or position, so the last reported values stay in force.
  if (window_ == nullptr || IsIconic(window_)) return;
  // last_size_ starts empty and an empty optional differs from every value, so the first size is
  // always reported. Later calls report real changes only, which lets several messages ask for a
  // report without repeated events.
  if (auto size = inner_size(); size && last_size_ != size.value()) {
    last_size_ = size.value();
    site_.window_event(WindowEvent{WindowEvent::Kind::Resized, label_, size.value(), {}});
  }
  if (auto position = outer_position(); position && last_position_ != position.value()) {
    last_position_ = position.value();
    site_.window_event(WindowEvent{WindowEvent::Kind::Moved, label_, {}, position.value()});
  }
}

LRESULT HostWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = window_;
  switch (message) {
    case WM_SIZE: {
      RECT client{};
      GetClientRect(window, &client);
      // The page follows the client area even while the window is hidden; only the report to the
      // site waits until it is visible.
      page_.set_bounds(client);
      if (wparam != SIZE_MINIMIZED && IsWindowVisible(window)) report_geometry();
      return 0;
    }
    case WM_MOVE:
      if (IsWindowVisible(window)) report_geometry();
      return 0;
    case WM_SHOWWINDOW:
      if (wparam != 0) PostMessageW(window, WM_APP, 0, 0);  // reported once shown and placed
      break;
    case WM_APP:
      report_geometry();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // Read afresh for each message, so the limits follow the window to a monitor with another
      // DPI. They are set as outer sizes, and a limit that is not configured keeps the system's
      // default.
      const UINT current = dpi();
      if (min_inner_) {
        const SIZE outer = outer_for(physical(*min_inner_, current), current);
        limits->ptMinTrackSize = POINT{outer.cx, outer.cy};
      }
      if (max_inner_) {
        const SIZE outer = outer_for(physical(*max_inner_, current), current);
        limits->ptMaxTrackSize = POINT{outer.cx, outer.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The suggested rectangle keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // This resize brings its own WM_SIZE, which fits the page to the new client area.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      // Both are zero for a menu choice. An accelerator has 1 in the high word, and a control
      // passes its handle in lparam.
      if (HIWORD(wparam) == 0 && lparam == 0) {
        site_.menu_command(LOWORD(wparam));
        return 0;
      }
      break;
    case WM_CLOSE:
      // Default handling would destroy the window here. Returning 0 leaves that decision to the
      // site.
      site_.close_requested(*this);
      return 0;
    case WM_DESTROY: {
      // destroy() has already closed the page when it started this, but the window can also end
      // another way, for example together with its owner. PageView::close is therefore called
      // twice on the first path.
      page_.close();
      // Windows destroys a menu that is still attached along with its window, so it is detached
      // before being destroyed here.
      if (menu_ != nullptr && GetMenu(window) == menu_) SetMenu(window, nullptr);
      if (menu_ != nullptr) DestroyMenu(menu_);
      menu_ = nullptr;
      // Messages that follow, such as WM_NCDESTROY, then go to default handling and not to an
      // object that may be gone.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      window_ = nullptr;
      if (document_id_ != 0) site_.document_ended(PageRef{label_, document_id_});
      document_id_ = 0;
      site_.window_event(WindowEvent{WindowEvent::Kind::Destroyed, label_, {}, {}});
      site_.window_destroyed(label_);  // may release this object: nothing after it
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quorvel::platform::win32
