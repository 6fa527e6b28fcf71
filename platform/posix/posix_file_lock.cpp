// The file lock on POSIX: flock on a descriptor of the lock file. The lock belongs to the open
// file, so it is released when the descriptor is closed, and by the system when the process ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file_lock.hpp"

namespace quorvel::platform {
namespace {

Error errno_error(const std::string& what, const std::filesystem::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

int open_lock_file(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link planted at the lock's name is not followed to some other file.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
  // A lock file left by another user (a run as root) may be read-only for this one; flock needs
  // no write access.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | flags);
  return fd;
}

}  // namespace

void FileLock::release() {
  if (handle_ == kNoHandle) return;
  const int fd = static_cast<int>(handle_);
  handle_ = kNoHandle;
  (void)::flock(fd, LOCK_UN);
  (void)::close(fd);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  const int fd = open_lock_file(path);
  if (fd < 0) return errno_error("cannot open the lock file", path);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(fd));
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    auto failure = errno_error("cannot lock", path);
    (void)::close(fd);
    if (busy) return std::optional<FileLock>();
    return failure;
  }
}

}  // namespace quorvel::platform
