#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <thread>
#include <utility>

namespace quorvel::platform::gtk {

namespace {

std::thread::id main_thread_id;

gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    // Nothing may unwind into the GLib loop; a failed piece of work is dropped.
  }
  return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void invoke_on_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, heap, delete_work);
}

void queue_on_main(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap, delete_work);
}

}  // namespace quorvel::platform::gtk
