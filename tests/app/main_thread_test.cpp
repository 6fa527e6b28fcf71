// Work handed to the GTK main thread runs in hand-over order, whichever thread handed it over:
// workers queue while the main thread hands over work of its own in between.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/main_thread.hpp"

namespace quorvel::platform::gtk {
namespace {

TEST(MainThreadQueue, RunsWorkInHandOverOrderFromEveryThread) {
  constexpr int kWorkers = 4;
  constexpr int kPerWorker = 300;
  constexpr int kFromMain = 300;
  constexpr int kTotal = kWorkers * kPerWorker + kFromMain;

  mark_main_thread();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::mutex hand_over;  // taking a number and handing over happen as one step
  int next_number = 0;
  std::vector<int> ran;  // main thread only

  std::function<void(bool)> hand = [&](bool queued) {
    std::lock_guard lock(hand_over);
    const int number = next_number++;
    auto work = [&ran, &loop, number] {
      EXPECT_TRUE(on_main_thread());
      ran.push_back(number);
      if (static_cast<int>(ran.size()) == kTotal) g_main_loop_quit(loop);
    };
    if (queued) {
      queue_on_main(work);
    } else {
      invoke_on_main(work);
    }
  };

  // The main thread's own hand-overs, one per loop iteration, between the workers' ones.
  struct MainSide {
    std::function<void(bool)>* give;
    int left;
  } main_side{&hand, kFromMain};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* side = static_cast<MainSide*>(data);
        (*side->give)(side->left % 3 == 0);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return --side->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &main_side);

  std::vector<std::thread> workers;
  std::atomic<bool> go{false};
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kPerWorker; ++i) {
        hand((i + w) % 2 == 0);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  go = true;
  g_main_loop_run(loop);
  for (auto& worker : workers) worker.join();
  g_main_loop_unref(loop);

  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kTotal));
  for (int i = 0; i < kTotal; ++i) ASSERT_EQ(ran[i], i) << "work " << ran[i] << " ran in place " << i;
}

}  // namespace
}  // namespace quorvel::platform::gtk
