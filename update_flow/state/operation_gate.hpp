// The operation gate: an asynchronous lock with one permit that serves waiters in the order they
// arrived. An update command holds it from its start to its end, so no two commands overlap. A
// waiting command occupies no thread: its continuation is queued and posted to an executor when
// the permit passes to it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "update_flow/state/executor.hpp"

namespace quorvel::update_flow {

class OperationGate {
 public:
  // Ownership of the permit; releasing (destroying) it hands the permit to the next waiter.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    [[nodiscard]] bool held() const { return gate_ != nullptr; }
    void release();

   private:
    friend class OperationGate;
    explicit Permit(OperationGate* gate) : gate_(gate) {}
    OperationGate* gate_ = nullptr;
  };

  OperationGate() = default;
  OperationGate(const OperationGate&) = delete;
  OperationGate& operator=(const OperationGate&) = delete;

  // Takes a place in the queue now. When the permit is free and nobody waits, `then` runs at
  // once on the calling thread; otherwise it is posted to `executor` when its turn comes.
  void acquire(Executor& executor, std::function<void(Permit)> then);

  // Waits on the calling thread for the permit (same queue, same order).
  [[nodiscard]] Permit acquire_blocking();

  // Number of callers waiting behind the holder (for tests and diagnostics).
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct Waiter {
    Executor* executor = nullptr;  // null: a blocking waiter, woken through its continuation
    std::function<void(Permit)> then;
  };
  void release_one();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quorvel::update_flow
