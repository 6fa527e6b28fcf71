// All marshalling onto the GTK main thread goes through these two calls.
#pragma once

#include <functional>

namespace quorvel::platform::gtk {

// Runs `work` on the main context: at once when the caller already owns it, otherwise as soon as
// the loop gets to it (g_main_context_invoke). Any thread.
void invoke_on_main(std::function<void()> work);

// Queues `work` for a later loop iteration, also when called on the main thread. Any thread.
void queue_on_main(std::function<void()> work);

// True on the thread that runs the GTK loop.
bool on_main_thread();

// Records the calling thread as the main thread; called once before the loop starts.
void mark_main_thread();

}  // namespace quorvel::platform::gtk
