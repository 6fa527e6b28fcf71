// The monitors as GDK reports them, in device pixels with the scale the desktop really uses.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gtk/gtk_shell.hpp"

namespace quorvel::platform::gtk {

namespace {

// The desktop's text scale (GNOME's "text scaling factor", GDK_DPI_SCALE): what the user set
// as a fractional scale where the monitor scale can only be whole. 1 when unknown.
double text_scale(GdkMonitor* monitor) {
  GdkScreen* screen = gdk_display_get_default_screen(gdk_monitor_get_display(monitor));
  const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
  if (!std::isnormal(resolution) || resolution <= 0) return 1;
  return resolution / 96.0;
}

Monitor describe(GdkMonitor* monitor, int index) {
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  const char* model = gdk_monitor_get_model(monitor);
  // Device pixels come from the whole monitor scale; the scale the desktop really uses, for the
  // small-screen rule, is that times the text scale (150 % on a scale-1 monitor: 1.5).
  return Monitor{model != nullptr ? model : "monitor-" + std::to_string(index),
                 PhysicalPosition{geometry.x * scale, geometry.y * scale},
                 PhysicalSize{static_cast<std::uint32_t>(std::max(geometry.width, 0) * scale),
                              static_cast<std::uint32_t>(std::max(geometry.height, 0) * scale)},
                 scale * text_scale(monitor)};
}

}  // namespace

Result<std::vector<Monitor>> GtkShell::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error{"no display"};
  std::vector<Monitor> list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) list.push_back(describe(gdk_display_get_monitor(display, i), i));
  return list;
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return Error{"no display"};
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr) {
    // Wayland names no primary monitor: the one the main window is on stands in, and before
    // it is shown the first one, where the compositor puts a new window without other hints.
    HostWindow* main = host(hooks_.main_window_label);
    GdkWindow* native = main != nullptr ? gtk_widget_get_window(GTK_WIDGET(main->gtk_window())) : nullptr;
    if (native != nullptr && gtk_widget_get_mapped(GTK_WIDGET(main->gtk_window())))
      primary = gdk_display_get_monitor_at_window(display, native);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0)
      primary = gdk_display_get_monitor(display, 0);
  }
  if (primary == nullptr) return std::optional<Monitor>{};
  const int count = gdk_display_get_n_monitors(display);
  int index = 0;
  while (index < count && gdk_display_get_monitor(display, index) != primary) ++index;
  return std::optional<Monitor>{describe(primary, index)};
}

}  // namespace quorvel::platform::gtk
