// PendingUpdate: what the update flow remembers for the life of the process — the offer of the
// last successful check and, once downloaded and verified, its package — and the operation gate
// that keeps the update commands from overlapping.
//
// Lock order is always gate, then state lock. The state lock is held only while fields are read
// or written, never across a network request, a file operation, an event or a wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/state/operation_gate.hpp"

namespace quorvel::update_flow {

// A verified package on disk: the file holding its bytes and their number. The bytes themselves
// are never held in memory as a whole; an installation maps the file when it needs them.
struct Package {
  std::filesystem::path file;
  std::uint64_t size = 0;
  // The signature that vouches for the file when it is not the offer's own: a program file
  // rebuilt from a delta carries the delta's. Empty: the offer's signature.
  std::string signature;
  friend bool operator==(const Package&, const Package&) = default;
};

// A copy of the fields, taken under the state lock.
struct PendingSnapshot {
  std::optional<UpdateDescriptor> descriptor;
  std::string version;
  std::string notes;
  bool has_package = false;
};

// What `take` moves out.
struct TakenUpdate {
  std::optional<UpdateDescriptor> descriptor;
  std::optional<Package> package;
};

class PendingUpdate {
 public:
  PendingUpdate() = default;
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;

  [[nodiscard]] OperationGate& gate() { return gate_; }

  // Descriptor and package absent, version and notes empty.
  void clear();
  // Moves descriptor and package out (both become absent); version and notes stay.
  [[nodiscard]] TakenUpdate take();
  // A new offer: version, notes and descriptor set, package absent.
  void record_offer(std::string version, std::string notes, UpdateDescriptor descriptor);
  // The verified package of the current offer; the descriptor stays.
  void record_package(Package package, std::string version, std::string notes);

  [[nodiscard]] PendingSnapshot snapshot() const;
  // The stored package, if any (for tests).
  [[nodiscard]] std::optional<Package> package_copy() const;

 private:
  OperationGate gate_;
  mutable std::mutex state_;
  std::optional<UpdateDescriptor> descriptor_;
  std::string version_;
  std::string notes_;
  std::optional<Package> package_;
};

}  // namespace quorvel::update_flow
