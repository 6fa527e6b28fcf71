// Reading small files the user can tamper with, and asking before replacing a file, on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.hpp"

namespace quorvel::platform {
namespace {

Error errno_error(const std::string& what, const std::filesystem::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  // Non-blocking, so that opening a pipe planted at the name does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno_error("cannot open", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_error("cannot read attributes of", path);
  if (!S_ISREG(info.st_mode)) return Error{path.string() + " is not a regular file"};
  if (static_cast<std::uint64_t>(info.st_size) > limit) return Error{path.string() + " is too large"};
  // The file may grow while it is read: never take more than the limit.
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("cannot read", path);
    if (n == 0) break;
    if (text.size() + static_cast<std::uint64_t>(n) > limit) return Error{path.string() + " is too large"};
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

Status can_replace_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error("cannot read attributes of", path);
  if (!S_ISREG(info.st_mode)) return Error{path.string() + " is not a regular file"};
  // A replacement is a new file, owned by whoever writes it; only a privileged process could
  // give it the old owner back.
  if (info.st_uid != ::geteuid() && ::geteuid() != 0) {
    return Error{path.string() + " belongs to another user"};
  }
  const std::filesystem::path folder =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno_error("cannot write into", folder);
  return ok_status();
}

}  // namespace quorvel::platform
