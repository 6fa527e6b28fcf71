#include "platform/gtk/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvel::platform::gtk {

namespace {

std::thread::id main_thread_id;

// Every piece of work for the main thread, from every thread, in the order it was handed over:
// an event sent from a worker and one sent later from the main thread reach the page in that
// order. One idle source drains it.
struct OrderedQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool drain_scheduled = false;
};

OrderedQueue& queue() {
  // Never destroyed: work still queued when the process ends may hold engine objects that must
  // not be released after the toolkit has gone.
  static auto* instance = new OrderedQueue;
  return *instance;
}

void run_guarded(const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // Nothing may unwind into the GLib loop; a failed piece of work is dropped.
  }
}

gboolean drain(gpointer) {
  OrderedQueue& q = queue();
  // Only what was queued before this pass runs now; work queued meanwhile waits for the next
  // pass, so a piece of work that queues itself cannot starve the loop.
  std::size_t count = 0;
  {
    std::lock_guard lock(q.mutex);
    count = q.work.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> next;
    {
      std::lock_guard lock(q.mutex);
      if (q.work.empty()) break;
      next = std::move(q.work.front());
      q.work.pop_front();
    }
    run_guarded(next);
  }
  std::lock_guard lock(q.mutex);
  if (!q.work.empty()) return G_SOURCE_CONTINUE;
  q.drain_scheduled = false;
  return G_SOURCE_REMOVE;
}

void enqueue(std::function<void()> work) {
  OrderedQueue& q = queue();
  std::lock_guard lock(q.mutex);
  q.work.push_back(std::move(work));
  if (!q.drain_scheduled) {
    q.drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

}  // namespace

void mark_main_thread() {
  main_thread_id = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread_id;
}

void invoke_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    OrderedQueue& q = queue();
    bool nothing_ahead = false;
    {
      std::lock_guard lock(q.mutex);
      nothing_ahead = q.work.empty();
    }
    // Running at once keeps the order only when nothing handed over earlier still waits.
    if (nothing_ahead) return run_guarded(work);
  }
  enqueue(std::move(work));
}

void queue_on_main(std::function<void()> work) {
  enqueue(std::move(work));
}

}  // namespace quorvel::platform::gtk
