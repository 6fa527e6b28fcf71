/*
 * Writes timing marks to stderr for a web view when QUORVEL_PAINT_MARKS is set. The load and draw
 * handlers share one Probe, whose flags let each mark appear once per view, so later navigations
 * add none.
 */
#include "platform/gtk/paint_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace quorvel::platform::gtk {

namespace {

struct Probe {
  std::string label;
  bool committed = false;
  bool painted = false;
  bool finished = false;
};

void mark(const Probe& probe, const char* what) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The time is one monotonic nanosecond count: 2 s and 5 ns print as 2000000005.
  std::fprintf(stderr, "quorvel-mark %s %s %lld\n", probe.label.c_str(), what,
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stderr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event == WEBKIT_LOAD_COMMITTED && !probe->committed) {
    probe->committed = true;
    mark(*probe, "committed");
  } else if (event == WEBKIT_LOAD_FINISHED && !probe->finished) {
    probe->finished = true;
    mark(*probe, "finished");
  }
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // Draws before the commit do not show the loaded page, so they are not counted.
  if (probe->committed && !probe->painted) {
    probe->painted = true;
    mark(*probe, "first-paint");
  }
  return FALSE;
}

void free_probe(gpointer data, GClosure*) {
  delete static_cast<Probe*>(data);
}

}  // namespace

void watch_first_paint(WebKitWebView* view, const std::string& label) {
  static const bool enabled = std::getenv("QUORVEL_PAINT_MARKS") != nullptr;
  if (!enabled) return;
  auto* probe = new Probe{label};
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), probe, nullptr, GConnectFlags(0));
  // Only this connection carries free_probe, so the shared Probe is deleted once.
  g_signal_connect_data(view, "draw", G_CALLBACK(on_draw), probe, free_probe, G_CONNECT_AFTER);
}

}  // namespace quorvel::platform::gtk
