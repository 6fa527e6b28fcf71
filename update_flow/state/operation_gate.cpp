/*
 * Hands one permit from holder to holder in arrival order. Both ways of acquiring take a free gate
 * or join the same queue, and releasing a Permit passes it to the front waiter or, with nobody
 * waiting, frees the gate. The mutex guards the held flag and the queue, while continuations run
 * outside it.
 */
#include "update_flow/state/operation_gate.hpp"

#include <future>
#include <memory>

namespace quorvel::update_flow {

OperationGate::Permit& OperationGate::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void OperationGate::Permit::release() {
  // Clearing the pointer first makes a second release, or destruction after one, do nothing.
  if (auto* gate = std::exchange(gate_, nullptr)) gate->release_one();
}

void OperationGate::acquire(Executor& executor, std::function<void(Permit)> then) {
  {
    std::lock_guard lock(mutex_);
    if (held_ || !waiters_.empty()) {
      waiters_.push_back({&executor, std::move(then)});
      return;
    }
    held_ = true;
  }
  // Called after the lock is dropped: `then` may release the permit on this thread, which locks
  // the same non-recursive mutex again.
  then(Permit(this));
}

OperationGate::Permit OperationGate::acquire_blocking() {
  std::promise<Permit> granted;
  auto future = granted.get_future();
  {
    std::unique_lock lock(mutex_);
    if (!held_ && waiters_.empty()) {
      held_ = true;
      return Permit(this);
    }
    // The continuation runs on the releasing thread and only hands the permit over.
    auto shared = std::make_shared<std::promise<Permit>>(std::move(granted));
    waiters_.push_back({nullptr, [shared](Permit permit) { shared->set_value(std::move(permit)); }});
  }
  return future.get();
}

std::size_t OperationGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void OperationGate::release_one() {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The permit passes directly to the first waiter; the gate stays held throughout, so a
    // newcomer cannot slip in between.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  if (next.executor == nullptr) {
    next.then(Permit(this));
    return;
  }
  auto then = std::make_shared<std::function<void(Permit)>>(std::move(next.then));
  // A std::function needs a copyable callable and Permit is move-only, so the task creates the
  // permit when it runs.
  next.executor->post([this, then] { (*then)(Permit(this)); });
}

}  // namespace quorvel::update_flow
