// The update lock: one updater at a time per data folder, across processes. Two copies of the
// program (or the program and quorvel-update-tool) share the download folder, the staged store
// and update-trust.json; each update command and the start-up installation hold an exclusive
// lock on "update.lock" in the data folder for their whole run, so neither ever reads or cuts
// what the other is writing.
//
// Lock order: the operation gate, then this lock, then PendingUpdate's state lock.
//
// A run as root in another user's data folder hands what it created there back to that user when
// it lets the lock go (platform/data_owner.hpp), so the user is never locked out of their own
// updates.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/data_owner.hpp"
#include "platform/file_lock.hpp"
#include "platform/result.hpp"
#include "update_flow/state/failure.hpp"

namespace quorvel::update_flow {

inline constexpr std::string_view kUpdateLockFileName = "update.lock";

// Set once when the update flow ends (shut_down_update_flow); a command waiting for the lock then
// gives up instead of keeping the program's end waiting for another copy.
class StopSignal {
 public:
  void stop() { stopped_.store(true); }
  [[nodiscard]] bool stopped() const { return stopped_.load(); }

 private:
  std::atomic<bool> stopped_{false};
};

// The data folder as the host names it (an error: the process has none).
using DataFolder = platform::Result<std::filesystem::path>;

// The held lock. Without a data folder there is nothing shared to guard, and it holds nothing.
// Destroying it hands root's entries back (see above) and then lets the lock go.
class UpdateLock {
 public:
  UpdateLock() = default;
  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock& operator=(UpdateLock&& other) noexcept;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  ~UpdateLock() { release(); }

  void release();

 private:
  friend platform::Result<UpdateLock, Failure> lock_data_folder(const DataFolder&, const StopSignal*);
  friend std::optional<UpdateLock> try_lock_data_folder(const DataFolder&);
  platform::FileLock lock_;
  std::filesystem::path folder_;
  std::optional<platform::FolderOwner> owner_;
};

// Waits for the data folder's lock (creating the folder when missing), looking again every
// platform::kFileLockPoll, until it is had or `stop` (may be null: wait until had) is set; a
// failure ("other" class) when the wait was stopped. Where the folder or the lock file cannot be
// made (a folder this user may not write, so it writes nothing there either), an UpdateLock that
// holds nothing.
[[nodiscard]] platform::Result<UpdateLock, Failure> lock_data_folder(const DataFolder& data_folder,
                                                                     const StopSignal* stop);

// One attempt without waiting: std::nullopt when another process holds the lock; otherwise as
// lock_data_folder.
[[nodiscard]] std::optional<UpdateLock> try_lock_data_folder(const DataFolder& data_folder);

}  // namespace quorvel::update_flow
