// Where the update commands run: a small pool of worker threads, apart from the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::update_flow {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `work` later on one of the executor's threads; never inline. After shut_down the work
  // is dropped unrun.
  virtual void post(std::function<void()> work) = 0;
  // Admits no more work, drops what has not started and waits for what has. Callers make the
  // running work short first (a cancelled transfer).
  virtual void shut_down() {}
};

// A fixed number of threads taking work in posting order. shut_down (also run by the destructor)
// drops work not yet started and joins the threads.
class WorkerPool final : public Executor {
 public:
  explicit WorkerPool(std::size_t threads = 2);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> work) override;
  void shut_down() override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorvel::update_flow
