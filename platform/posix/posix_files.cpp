// POSIX file primitives: every write that must survive a power loss is followed by fsync of the
// file, and every rename or creation that must survive by fsync of its directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/files.hpp"

namespace quorvel::platform {
namespace {

Error errno_error(const std::string& what, const std::filesystem::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now so that a failing close is reported, not lost in the destructor.
  [[nodiscard]] bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Status write_all_and_sync(Descriptor& file, const std::filesystem::path& path,
                          std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // Large single writes are split so that no platform limit on one write() matters.
    const std::size_t chunk = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
    const ssize_t written = ::write(file.get(), data, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_error("cannot write", path);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(file.get()) != 0) return errno_error("cannot flush", path);
  if (!file.close()) return errno_error("cannot close", path);
  return ok_status();
}

}  // namespace

Status write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return errno_error("cannot create", path);
  return write_all_and_sync(file, path, bytes);
}

Status create_file_afresh(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error("cannot remove", path);
  // O_EXCL|O_NOFOLLOW: if anything (a link, a file) appears at this name after the unlink, the
  // creation fails instead of writing through it.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (file.get() < 0) return errno_error("cannot create", path);
  return write_all_and_sync(file, path, bytes);
}

Status sync_directory(const std::filesystem::path& directory) {
  Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno_error("cannot open directory", directory);
  if (::fsync(dir.get()) != 0) return errno_error("cannot flush directory", directory);
  return ok_status();
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error("cannot rename", from);
  return ok_status();
}

Status replace_keeping_backup(const std::filesystem::path& target, const std::filesystem::path& replacement,
                              const std::filesystem::path& backup) {
  if (::unlink(backup.c_str()) != 0 && errno != ENOENT) return errno_error("cannot remove", backup);
  if (::link(target.c_str(), backup.c_str()) != 0) {
    // A file system without hard links (FAT, some network shares) gets no backup name; the
    // rename alone still swaps old for new in one step.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) {
      return errno_error("cannot keep a backup of", target);
    }
  }
  if (::rename(replacement.c_str(), target.c_str()) != 0) {
    auto failed = errno_error("cannot rename", replacement);
    (void)::unlink(backup.c_str());
    return failed;
  }
  return ok_status();
}

Status restore_backup(const std::filesystem::path& target, const std::filesystem::path& backup) {
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) return errno_error("cannot find", backup);
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file: " + backup.string()};
  // rename() moves the entry itself and follows no link at either name.
  if (::rename(backup.c_str(), target.c_str()) != 0) return errno_error("cannot rename", backup);
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  (void)sync_directory(folder);
  return ok_status();
}

Result<FileAttributes> read_attributes(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error("cannot read attributes of", path);
  return FileAttributes{static_cast<std::uint32_t>(info.st_mode & 07777),
                        static_cast<std::int64_t>(info.st_uid), static_cast<std::int64_t>(info.st_gid)};
}

Status set_attributes(const std::filesystem::path& path, const FileAttributes& attributes) {
  // Opened before the mode changes, while the file is still its creator's to read. The owner and
  // mode live in the file's inode: the folder fsync after a rename does not cover them, so without
  // the fsync below a power cut could leave the replaced program with its creation mode (0700),
  // which the next replacement would then copy.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno_error("cannot open", path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno_error("cannot read attributes of", path);
  const bool other_owner =
      attributes.owner >= 0 && static_cast<std::int64_t>(info.st_uid) != attributes.owner;
  const bool other_group =
      attributes.group >= 0 && static_cast<std::int64_t>(info.st_gid) != attributes.group;
  if (other_owner || other_group) {
    // A file that cannot get the old owner back is not put in place: the program would change
    // hands without anyone asking for it.
    if (::chown(path.c_str(), other_owner ? static_cast<uid_t>(attributes.owner) : static_cast<uid_t>(-1),
                other_group ? static_cast<gid_t>(attributes.group) : static_cast<gid_t>(-1)) != 0) {
      return errno_error("cannot set owner of", path);
    }
  }
  if (::chmod(path.c_str(), static_cast<mode_t>(attributes.mode)) != 0) {
    return errno_error("cannot set permissions of", path);
  }
  if (::fsync(file.get()) != 0) return errno_error("cannot flush attributes of", path);
  return ok_status();
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                      const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return errno_error("cannot create a folder in", parent);
  return std::filesystem::path(pattern);
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                 const std::string& prefix, const std::string& suffix,
                                                 std::span<const std::uint8_t> bytes) {
  std::string pattern = (parent / (prefix + "XXXXXX" + suffix)).string();
  Descriptor file(::mkstemps(pattern.data(), static_cast<int>(suffix.size())));
  if (file.get() < 0) return errno_error("cannot create a file in", parent);
  if (auto written = write_all_and_sync(file, pattern, bytes); !written) return written.error();
  return std::filesystem::path(pattern);
}

Status remove_tree(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return Error{"cannot remove " + directory.string() + ": " + error.message()};
  return ok_status();
}

}  // namespace quorvel::platform
