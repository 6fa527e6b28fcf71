// An exclusive lock on a file, shared by every process that opens the same file: whoever holds it
// keeps all others out until it is released or the holder ends (the system drops the lock of a
// process that dies, so a killed holder never blocks anyone for ever). POSIX: flock; Windows:
// LockFileEx. Advisory only: it guards against programs that ask for it, not against others.
//
// The lock file is created when missing and is never written or removed; an existing lock file
// that this user may only read (left by another user) still serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/result.hpp"

namespace quorvel::platform {

// How often a waiting attempt looks again: short enough that a released lock is taken at once as
// far as a person can tell, long enough to cost nothing.
inline constexpr std::chrono::milliseconds kFileLockPoll{100};

// A held lock; released when destroyed (or by release()). Movable, not copyable.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  [[nodiscard]] bool held() const { return handle_ != kNoHandle; }
  void release();

 private:
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);
  static constexpr std::intptr_t kNoHandle = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNoHandle;  // a descriptor (POSIX) or a HANDLE (Windows)
};

// One attempt without waiting: the lock, or std::nullopt when someone else holds it. An error
// when the file can be neither created nor opened, or the system refuses the lock otherwise.
[[nodiscard]] Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path);

// Tries every `poll` until the lock is had; before each new attempt asks `keep_waiting`, and
// answers std::nullopt as soon as it says no. Errors as try_lock_file.
[[nodiscard]] Result<std::optional<FileLock>> wait_for_file_lock(
    const std::filesystem::path& path, const std::function<bool()>& keep_waiting,
    std::chrono::milliseconds poll = kFileLockPoll);

}  // namespace quorvel::platform
