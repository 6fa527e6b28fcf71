/*
 * Hands closures from other threads to one thread through a locked deque and a message-only
 * window. A post appends a closure and, unless a wake-up is already pending, posts one message;
 * the window procedure then empties the deque. The thread that opens the queue must also pump
 * messages, since Windows delivers a window's messages to the thread that created it.
 */
#include "platform/win32/win32_main_thread.hpp"

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvel::platform::win32 {

namespace {

constexpr UINT kDrainMessage = WM_APP + 1;
constexpr wchar_t kQueueClass[] = L"QuorvelMainQueue";

std::mutex queue_mutex;
std::deque<std::function<void()>> queued;
HWND queue_window = nullptr;  // guarded by queue_mutex
// A drain message is on its way; further posts only append.
bool drain_posted = false;
std::thread::id main_thread;

void drain() {
  for (;;) {
    // Moved out under the lock but run after its release, so an item can itself queue more work.
    // This loop picks that up too, as drain_posted stays true until the deque is found empty.
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex);
      if (queued.empty()) {
        drain_posted = false;
        return;
      }
      work = std::move(queued.front());
      queued.pop_front();
    }
    try {
      work();
    } catch (...) {
      // A failing work item must not unwind into the message loop.
    }
  }
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrainMessage) {
    drain();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool open_main_queue() {
  main_thread = std::this_thread::get_id();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = queue_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kQueueClass;
  RegisterClassExW(&window_class);  // fails harmlessly when registered already
  HWND window = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return false;
  std::lock_guard lock(queue_mutex);
  queue_window = window;
  drain_posted = false;
  return true;
}

void close_main_queue() {
  HWND window = nullptr;
  // Declared outside the locked block so the closures are destroyed after the mutex is released; a
  // destructor that queued work would otherwise lock it twice.
  std::deque<std::function<void()>> discarded;
  {
    std::lock_guard lock(queue_mutex);
    window = queue_window;
    queue_window = nullptr;
    discarded.swap(queued);
  }
  if (window != nullptr) DestroyWindow(window);
}

bool on_main_thread() {
  return std::this_thread::get_id() == main_thread;
}

void queue_on_main(std::function<void()> work) {
  std::lock_guard lock(queue_mutex);
  if (queue_window == nullptr) return;
  queued.push_back(std::move(work));
  // If posting fails the flag stays false and the item stays queued, so the next call tries again.
  if (!drain_posted) drain_posted = PostMessageW(queue_window, kDrainMessage, 0, 0) != 0;
}

void invoke_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  queue_on_main(std::move(work));
}

}  // namespace quorvel::platform::win32
