#include "update_flow/state/pending_update.hpp"

#include <utility>

namespace quorvel::update_flow {

// std::mutex has no poisoned state: a task that failed while holding it cannot leave it unusable
// for the next one, so no command fails because another one did.

void PendingUpdate::clear() {
  std::lock_guard lock(state_);
  descriptor_.reset();
  package_.reset();
  version_.clear();
  notes_.clear();
}

TakenUpdate PendingUpdate::take() {
  std::lock_guard lock(state_);
  TakenUpdate taken{std::move(descriptor_), std::move(package_)};
  descriptor_.reset();
  package_.reset();
  return taken;
}

void PendingUpdate::record_offer(std::string version, std::string notes, UpdateDescriptor descriptor) {
  std::lock_guard lock(state_);
  version_ = std::move(version);
  notes_ = std::move(notes);
  descriptor_ = std::move(descriptor);
  package_.reset();
}

void PendingUpdate::record_package(Package package, std::string version, std::string notes) {
  std::lock_guard lock(state_);
  package_ = std::move(package);
  version_ = std::move(version);
  notes_ = std::move(notes);
}

PendingSnapshot PendingUpdate::snapshot() const {
  std::lock_guard lock(state_);
  return {descriptor_, version_, notes_, package_.has_value()};
}

std::optional<Package> PendingUpdate::package_copy() const {
  std::lock_guard lock(state_);
  return package_;
}

}  // namespace quorvel::update_flow
