/*
 * Builds one native window around one web view and translates between the Window interface and
 * GTK. The constructor stacks a menu bar and the view in a box, connects the signals and starts
 * the page load; the static handlers then recover the HostWindow from their data pointer and
 * report to the WindowSite. Window operations first check alive(), which turns false once
 * on_destroy has run. Callers speak in physical pixels and GTK in logical ones, so values are
 * divided or multiplied by scale(). Sizes mean the page area, so the height of the menu bar is
 * added on the way in and subtracted on the way out.
 */
#include "platform/gtk/gtk_window.hpp"

#include <cmath>

#include "platform/gtk/display_kind.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/paint_probe.hpp"
#include "platform/gtk/web_view_containment.hpp"

namespace quorvel::platform::gtk {

namespace {

// Rounds to the nearest whole logical pixel but never returns less than 1: 799.5 gives 800, while
// 0.4, a negative value or NaN gives 1.
int to_logical_extent(double value) {
  if (!std::isfinite(value) || value < 1) return 1;
  return static_cast<int>(std::lround(value));
}

// The view comes back with a floating reference, which the box takes over when the constructor
// packs it. The bootstrap script runs in the top frame only, before the document's own scripts,
// and just on pages that match page_origin_patterns().
WebKitWebView* create_web_view(const WebViewSetup& setup) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!setup.bootstrap_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(setup.bootstrap_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_origin_patterns(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference to the script, so the local one is dropped here;
    // the same goes for the manager once the view has it.
    webkit_user_script_unref(script);
  }
  // These properties can be set only while the view is being constructed, hence g_object_new with
  // all three at once.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            setup.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  contain_web_view(view);
  return view;
}

Error gone(const std::string& label) {
  return Error{"window " + label + " no longer exists"};
}

Error no_positions() {
  return Error{"window positions are not available on this display"};
}

}  // namespace

HostWindow::HostWindow(WindowSite& site, const WindowDescription& description, const WebViewSetup& web,
                       GtkWindow* owner)
    : site_(site),
      label_(description.label),
      owner_label_(description.owner_label),
      has_own_menu_(description.own_menu.has_value()),
      minimizable_(description.minimizable),
      maximizable_(description.maximizable),
      resizable_(description.resizable),
      centered_(description.centered) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), description.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), description.closable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), description.focused);

  // Sizes of a window are sizes of its page area, the web view: the menu bar comes on top of
  // them. Limits therefore sit on the view, whose request the window adds the bar to.
  const int width = to_logical_extent(description.inner_size.width);
  const int height = to_logical_extent(description.inner_size.height);
  // Must be set before install_menu_bar runs further down, which hands it to resize_to_page.
  page_size_ = {width, height};
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  if (description.max_inner_size) {
    GdkGeometry hints{};
    hints.max_width = to_logical_extent(description.max_inner_size->width);
    hints.max_height = to_logical_extent(description.max_inner_size->height);
    max_page_size_ = {hints.max_width, hints.max_height};
    // No bar exists yet, so the limit equals the page limit; resize_to_page writes it again with
    // the bar's height added.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  if (owner != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(window_), owner);
    // When the owner is destroyed GTK destroys this window as well, without a delete-event: the
    // site then hears of it through on_destroy and gets no close request.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window_), TRUE);
  }

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  view_ = create_web_view(web);
  if (!description.resizable) {
    // A fixed window is exactly its page: the view asks for that size and the window, which
    // cannot be resized, takes what its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  } else if (description.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), to_logical_extent(description.min_inner_size->width),
                                to_logical_extent(description.min_inner_size->height));
  }
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // The callback keeps a raw this, so the bar must not outlive the HostWindow. As a child of box_
  // it goes down with the native window.
  if (description.own_menu)
    install_menu_bar(
        build_menu_bar(*description.own_menu, [this](const std::string& id) { site_.menu_chosen(id); }));
  // Shows the content only. The window itself stays hidden until show() or set_focus().
  gtk_widget_show_all(box_);
  if (description.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));

  // Passing this as the data pointer is also what lets on_destroy disconnect all of these handlers
  // by data.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state_event), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  watch_first_paint(view_, label_);

  // The result is dropped because a display without window positions is no reason to fail the
  // construction.
  if (description.centered) (void)center();
  // Loading comes last so that on_load_changed is connected in time to give the first document its
  // id.
  webkit_web_view_load_uri(view_, web.page_url.c_str());
}

HostWindow::~HostWindow() {
  destroy();
}

// Runs on_destroy synchronously, so window_ is null on return and a second call, such as the one
// from the destructor, does nothing.
void HostWindow::destroy() {
  if (!alive()) return;
  GtkWidget* window = window_;
  gtk_widget_destroy(window);  // on_destroy reports and clears window_
}

// Takes over bar and destroys the previous one. The window must be alive: there is no check here,
// unlike in the Window operations.
void HostWindow::install_menu_bar(GtkWidget* bar) {
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_bar_ = bar;
  if (bar != nullptr) {
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
    gtk_widget_show_all(bar);
  }
  // Before the window is shown the page keeps its size: the window grows or shrinks by the bar
  // and is centred again with its new size. (A shown window keeps what the user made of it.)
  if (gtk_widget_get_mapped(window_)) return;
  // A fixed window needs no resize, since it follows the size its content requests and that
  // request already includes the bar.
  if (resizable_) resize_to_page(page_size_);
  if (centered_) (void)center();
}

// Uses the allocated height once there is a real one. A widget that has not been laid out yet
// reports 1, so in that case the natural height stands in for it.
int HostWindow::menu_bar_height() const {
  if (menu_bar_ == nullptr) return 0;
  if (gtk_widget_get_realized(menu_bar_)) {
    const int allocated = gtk_widget_get_allocated_height(menu_bar_);
    if (allocated > 1) return allocated;
  }
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_, nullptr, &natural);
  return std::max(natural, 0);
}

// With a bar of 25, a page of 800x600 makes a window of 800x625, and a page limit of 700 in height
// becomes a hint of 725. The hint is renewed before the resize so that the old limit, which lacked
// the bar, cannot cut the new height.
void HostWindow::resize_to_page(LogicalExtent page) {
  page_size_ = page;
  int height = page.height + menu_bar_height();
  if (max_page_size_) {
    // The geometry hints limit the whole content, bar included.
    GdkGeometry hints{};
    hints.max_width = max_page_size_->width;
    hints.max_height = max_page_size_->height + menu_bar_height();
    gtk_window_set_geometry_hints(gtk_window(), nullptr, &hints, GDK_HINT_MAX_SIZE);
  }
  gtk_window_resize(gtk_window(), page.width, height);
}

// Never returns less than 1, so callers can divide by it.
int HostWindow::scale() const {
  const int factor = alive() ? gtk_widget_get_scale_factor(window_) : 1;
  return factor > 0 ? factor : 1;
}

Status HostWindow::set_outer_position(PhysicalPosition position) {
  if (!alive()) return gone(label_);
  if (!positions_available(gtk_widget_get_display(window_))) return no_positions();
  // Integer division drops the remainder: x = 301 at scale 2 moves the window to 150, which
  // outer_position reads back as 300.
  gtk_window_move(gtk_window(), position.x / scale(), position.y / scale());
  return ok_status();
}

Status HostWindow::set_inner_size(PhysicalSize size) {
  if (!alive()) return gone(label_);
  const int width = static_cast<int>(size.width / static_cast<unsigned>(scale()));
  const int height = static_cast<int>(size.height / static_cast<unsigned>(scale()));
  // Checked after the division, so a width of 1 at scale 2, which becomes 0, is refused too.
  if (width <= 0 || height <= 0) return Error{"inner size must not be zero"};
  if (!resizable_) return Error{"window " + label_ + " has a fixed size"};
  resize_to_page({width, height});
  return ok_status();
}

Status HostWindow::maximize() {
  if (!alive()) return gone(label_);
  if (!maximizable_) return Error{"window " + label_ + " cannot be maximised"};
  // This is a request to the window manager, so is_maximized() may still say false right after it.
  gtk_window_maximize(gtk_window());
  return ok_status();
}

Status HostWindow::unminimize() {
  if (!alive()) return gone(label_);
  gtk_window_deiconify(gtk_window());
  return ok_status();
}

Status HostWindow::show() {
  if (!alive()) return gone(label_);
  gtk_widget_show(window_);
  return ok_status();
}

Status HostWindow::set_focus() {
  if (!alive()) return gone(label_);
  // Also shows the window if it is hidden. The grab that follows sends keyboard input to the page
  // and not to the menu bar.
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return ok_status();
}

// Picks the monitor in this order: the window's own if it is mapped, its owner's, the primary one,
// then the first in the list. Only when none is found does it fail.
Status HostWindow::center() {
  if (!alive()) return gone(label_);
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The compositor places the window; an owned window is placed over its owner.
  if (!positions_available(display)) return no_positions();
  GdkMonitor* monitor = nullptr;
  GdkWindow* native = gtk_widget_get_window(window_);
  const bool mapped = native != nullptr && gtk_widget_get_mapped(window_);
  if (mapped) {
    monitor = gdk_display_get_monitor_at_window(display, native);
  } else if (GtkWindow* owner = gtk_window_get_transient_for(gtk_window());
             owner != nullptr && gtk_widget_get_window(GTK_WIDGET(owner)) != nullptr) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(owner)));
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return Error{"no monitor to centre on"};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  // A mapped window is measured with its title bar and borders; before that only the content size
  // is known.
  if (mapped) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(gtk_window(), &width, &height);
  }
  // In a work area of 1920x1040 at 0,0 a window of 800x600 lands at 560,220. One wider than the
  // area gets a negative offset and sticks out equally on both sides.
  gtk_window_move(gtk_window(), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return ok_status();
}

Status HostWindow::remove_menu() {
  if (!alive()) return gone(label_);
  install_menu_bar(nullptr);
  has_own_menu_ = true;  // from now on the window keeps showing no menu
  return ok_status();
}

Status HostWindow::close() {
  if (!alive()) return gone(label_);
  // Success means that the request was passed on, not that the window has closed.
  site_.close_requested(*this);
  return ok_status();
}

Result<PhysicalSize> HostWindow::inner_size() const {
  if (!alive()) return gone(label_);
  // The page area: the window's content without the menu bar.
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  height -= menu_bar_height();
  const auto factor = static_cast<std::uint32_t>(scale());
  // Clamped before the cast, since a negative height would wrap to a huge unsigned one. A window
  // of 800x625 with a bar of 25 at scale 2 gives 1600x1200.
  return PhysicalSize{static_cast<std::uint32_t>(std::max(width, 0)) * factor,
                      static_cast<std::uint32_t>(std::max(height, 0)) * factor};
}

Result<PhysicalPosition> HostWindow::outer_position() const {
  if (!alive()) return gone(label_);
  if (!positions_available(gtk_widget_get_display(window_))) return no_positions();
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<bool> HostWindow::is_maximized() const {
  if (!alive()) return gone(label_);
  return gtk_window_is_maximized(gtk_window()) != FALSE;
}

Result<bool> HostWindow::is_minimized() const {
  if (!alive()) return gone(label_);
  // Read from the flag that on_window_state_event last stored, not asked of GTK.
  return minimized_;
}

Result<double> HostWindow::scale_factor() const {
  if (!alive()) return gone(label_);
  return static_cast<double>(scale());
}

// A configure-event may mean a move, a resize or neither, so both values are compared with the
// last ones reported. The first event reports whatever can be read; where positions are
// unavailable no Moved event is sent.
void HostWindow::report_geometry() {
  auto size = inner_size();
  auto position = outer_position();
  if (size && (!last_size_ || *last_size_ != size.value())) {
    last_size_ = size.value();
    site_.window_event(WindowEvent{WindowEvent::Kind::Resized, label_, size.value(), {}});
  }
  if (position && (!last_position_ || *last_position_ != position.value())) {
    last_position_ = position.value();
    site_.window_event(WindowEvent{WindowEvent::Kind::Moved, label_, {}, position.value()});
  }
}

gboolean HostWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<HostWindow*>(self);
  window->site_.close_requested(*window);
  return TRUE;  // close_requested destroys the window itself
}

// Handlers are disconnected first, while the view still exists, so no later signal can reach a
// freed HostWindow. Clearing window_ next makes calls from the site's callbacks fail with an error
// and not touch a dying widget. The order of reports is Destroyed, then the end of the document,
// then window_destroyed, after which nothing here may use the object.
void HostWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<HostWindow*>(self);
  g_signal_handlers_disconnect_by_data(window->view_, window);
  g_signal_handlers_disconnect_by_data(window->window_, window);
  window->window_ = nullptr;
  window->menu_bar_ = nullptr;
  window->site_.window_event(WindowEvent{WindowEvent::Kind::Destroyed, window->label_, {}, {}});
  if (window->document_id_ != 0) window->site_.document_ended(PageRef{window->label_, window->document_id_});
  window->document_id_ = 0;
  window->site_.window_destroyed(window->label_);
}

gboolean HostWindow::on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<HostWindow*>(self)->report_geometry();
  return FALSE;
}

gboolean HostWindow::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<HostWindow*>(self);
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// The window manager hints need a GdkWindow, which exists only once the widget is realized.
void HostWindow::on_realize(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<HostWindow*>(self);
  // With GDK_FUNC_ALL set, the other bits name what the window manager must not offer.
  int functions = GDK_FUNC_ALL;
  if (!window->minimizable_) functions |= GDK_FUNC_MINIMIZE;
  if (!window->maximizable_) functions |= GDK_FUNC_MAXIMIZE;
  if (!window->resizable_) functions |= GDK_FUNC_RESIZE;
  if (functions != GDK_FUNC_ALL)
    gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

// A commit is the moment a new document replaces the old one. The new id is stored before the old
// one is reported, so document_id() is already current inside document_ended. With ids 7 then 8,
// the second commit reports 7; the first commit has nothing to report.
void HostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<HostWindow*>(self);
  const std::uint64_t ended = window->document_id_;
  window->document_id_ = window->site_.next_document_id();
  if (ended != 0) window->site_.document_ended(PageRef{window->label_, ended});
}

void HostWindow::on_view_close(WebKitWebView*, gpointer self) {
  // A script's window.close() is a page asking to close its window: the same rule as the
  // bridge's close decides, not the engine.
  auto* window = static_cast<HostWindow*>(self);
  window->site_.page_close_requested(*window);
}

}  // namespace quorvel::platform::gtk
