/*
 * Chooses the default window icon: the supplied PNG if decode_png can read it, otherwise marks
 * drawn by draw_icon in three sizes. Both helpers return a pixbuf reference the caller must
 * release, or null on failure. GTK takes its own references, so install_default_window_icon drops
 * its own after handing the icons over.
 */
#include "platform/gtk/window_icon.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <initializer_list>

namespace quorvel::platform::gtk {

namespace {

// The program mark: a rounded indigo square with a white ring and tail (a "Q").
GdkPixbuf* draw_icon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  const double r = s * 0.18;
  cairo_new_sub_path(cr);
  // cairo_arc joins each corner to the previous one with a straight edge, clockwise from the top
  // right. At size 256 the radius is 46.08, so this centre is (209.92, 46.08).
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.23, 0.25, 0.62);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, s * 0.1);
  cairo_arc(cr, s * 0.47, s * 0.47, s * 0.24, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, s * 0.6, s * 0.6);
  cairo_line_to(cr, s * 0.78, s * 0.78);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The pixels are copied into the pixbuf, so the surface can be destroyed afterwards.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

GdkPixbuf* decode_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                               png.size(), nullptr) != FALSE;
  // Close comes first in the condition so that it runs even after a failed write; a loader must be
  // closed before its last reference goes.
  if (gdk_pixbuf_loader_close(loader, nullptr) != FALSE && written) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader only lends its pixbuf, so a reference is taken before the loader is released.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void install_default_window_icon(const std::string& png) {
  if (GdkPixbuf* icon = decode_png(png)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    return;
  }
  GList* icons = nullptr;
  for (int size : {256, 128, 32}) {
    if (GdkPixbuf* icon = draw_icon(size)) icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace quorvel::platform::gtk
