// All marshalling onto the GTK main thread goes through these two calls. They share one ordered
// queue: work runs in the order it was handed over, whichever thread handed it over.
#pragma once

#include <functional>

namespace quorvel::platform::gtk {

// Runs `work` on the main thread: at once when called there and nothing handed over earlier is
// still waiting, otherwise in its turn in the queue. Any thread.
void invoke_on_main(std::function<void()> work);

// Queues `work` for a later loop iteration, also when called on the main thread. Any thread.
void queue_on_main(std::function<void()> work);

// True on the thread that runs the GTK loop.
bool on_main_thread();

// Records the calling thread as the main thread; called once before the loop starts.
void mark_main_thread();

}  // namespace quorvel::platform::gtk
