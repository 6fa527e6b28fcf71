// What the display protocol lets a client do. Under Wayland a client can neither place its
// windows nor learn where they are; everything else works as under X11.
#pragma once

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace quorvel::platform::gtk {

inline bool is_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

inline bool positions_available(GdkDisplay* display) {
  return !is_wayland(display);
}

}  // namespace quorvel::platform::gtk
