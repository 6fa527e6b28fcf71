// The portable half of the file lock: moving a held lock, and waiting by polling the backend's
// attempt without blocking, so that a waiter can be told to stop at any moment.
#include "platform/file_lock.hpp"

#include <thread>
#include <utility>

namespace quorvel::platform {

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Result<std::optional<FileLock>> wait_for_file_lock(const std::filesystem::path& path,
                                                   const std::function<bool()>& keep_waiting,
                                                   std::chrono::milliseconds poll) {
  for (;;) {
    auto attempt = try_lock_file(path);
    if (!attempt || attempt.value()) return attempt;
    if (keep_waiting && !keep_waiting()) return std::optional<FileLock>();
    std::this_thread::sleep_for(poll);
    if (keep_waiting && !keep_waiting()) return std::optional<FileLock>();
  }
}

}  // namespace quorvel::platform
