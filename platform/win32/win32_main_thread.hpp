// The main thread of the Win32 shell and its one ordered queue: work posted from any thread runs
// on the thread that runs the message loop, in the order it was posted. The queue is drained when
// a hidden message-only window receives its private message. Work posted while no queue is open
// (before the loop, after it) is dropped.
#pragma once

#include <functional>

namespace quorvel::platform::win32 {

// Marks the calling thread as the main thread and opens the queue; false when its message-only
// window cannot be made.
[[nodiscard]] bool open_main_queue();
// Closes the queue: later work is dropped, work still queued is discarded.
void close_main_queue();
[[nodiscard]] bool on_main_thread();
// Queues work for the main thread; dropped when the queue is not open.
void queue_on_main(std::function<void()> work);
// Runs the work now on the main thread, else queues it.
void invoke_on_main(std::function<void()> work);

}  // namespace quorvel::platform::win32
