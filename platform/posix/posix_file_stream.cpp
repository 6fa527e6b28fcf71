// POSIX backend of platform/file_stream.hpp: plain descriptors and mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_stream.hpp"

namespace quorvel::platform {
namespace {

// Reads errno at the moment of the call, so it has to run before any cleanup that may overwrite
// errno; map_file builds its mapping error before it closes the descriptor for this reason.
Error errno_error(const std::string& what, const std::filesystem::path& path) {
  return Error{what + " " + path.string() + ": " + std::strerror(errno)};
}

// Owns the descriptor until destruction, hence no copies: two owners would close the same number
// twice. Writes continue at the descriptor's own offset, which open_output_file leaves at the end
// of the kept bytes and restart moves back to 0.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutputFile() override { ::close(fd_); }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  Status write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    // One write() may take only part of the data: if it takes 4096 of 10000 bytes, the next round
    // starts 4096 further on with 5904 left. An empty span makes no system call and succeeds.
    while (left > 0) {
      const ssize_t written = ::write(fd_, data, left);
      if (written < 0) {
        // Interrupted before a byte was taken, so the same range is tried again.
        if (errno == EINTR) continue;
        return errno_error("cannot write", path_);
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    return ok_status();
  }

  // write() returns once the kernel holds the bytes; this call waits until they are passed on to
  // the storage device.
  Status sync() override {
    if (::fsync(fd_) != 0) return errno_error("cannot flush", path_);
    return ok_status();
  }

  Status restart() override {
    if (::ftruncate(fd_, 0) != 0) return errno_error("cannot cut", path_);
    // Cutting the file does not move the offset. Without this seek, a restart after 1000 bytes
    // would put the next write at 1000, behind a gap that reads as zeros.
    if (::lseek(fd_, 0, SEEK_SET) < 0) return errno_error("cannot seek in", path_);
    return ok_status();
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

// Owns one mapping; a span from bytes() is valid only while this object lives. An empty file is a
// null address with size 0, and then there is nothing to unmap.
class PosixMappedFile final : public MappedFile {
 public:
  PosixMappedFile(void* address, std::size_t size) : address_(address), size_(size) {}
  ~PosixMappedFile() override {
    if (address_ != nullptr) ::munmap(address_, size_);
  }
  PosixMappedFile(const PosixMappedFile&) = delete;
  PosixMappedFile& operator=(const PosixMappedFile&) = delete;
  std::span<const std::uint8_t> bytes() const override {
    return {static_cast<const std::uint8_t*>(address_), size_};
  }

 private:
  void* address_;
  std::size_t size_;
};

}  // namespace

// Keeps the first `keep` bytes and writes on from there: with keep 600, a 1000-byte file loses its
// last 400 and the next write lands at 600. A new file has size 0, so it passes only with keep 0.
Result<std::unique_ptr<OutputFile>> open_output_file(const std::filesystem::path& path, std::uint64_t keep) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error("cannot open", path);
  // From here the object owns fd, so every early return below closes it.
  auto file = std::make_unique<PosixOutputFile>(fd, path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno_error("cannot read attributes of", path);
  if (!S_ISREG(info.st_mode)) return Error{path.string() + " is not a regular file"};
  // Checked before the cut because ftruncate also lengthens: a short file would be padded with
  // zeros up to `keep`.
  if (static_cast<std::uint64_t>(info.st_size) < keep)
    return Error{path.string() + " is shorter than expected"};
  if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) return errno_error("cannot cut", path);
  if (::lseek(fd, 0, SEEK_END) < 0) return errno_error("cannot seek in", path);
  return std::unique_ptr<OutputFile>(std::move(file));
}

namespace {

// A mapping of the whole regular file at `path` (none for an empty file); `protection` and
// `flags` as for mmap.
Result<std::pair<void*, std::size_t>> map_file(const std::filesystem::path& path, int protection, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error("cannot open", path);
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular) {
    ::close(fd);
    return Error{path.string() + " is not a regular file"};
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* address = nullptr;
  // mmap refuses a length of 0, so an empty file skips it and succeeds with a null address.
  if (size > 0) {
    address = ::mmap(nullptr, size, protection, flags, fd, 0);
    if (address == MAP_FAILED) {
      const auto error = errno_error("cannot map", path);
      ::close(fd);
      return error;
    }
    // Read front to back once: let the kernel read ahead and drop pages behind.
    (void)::madvise(address, size, MADV_SEQUENTIAL);
  }
  ::close(fd);  // the mapping keeps the file
  return std::make_pair(address, size);
}

// Holds its own writable pointer because PosixMappedFile gives out const bytes only; the unmapping
// is left to mapping_, so it happens once.
class PosixPrivateCopy final : public PrivateFileCopy {
 public:
  PosixPrivateCopy(void* address, std::size_t size)
      : mapping_(address, size), address_(address), size_(size) {}
  std::span<std::uint8_t> bytes() override { return {static_cast<std::uint8_t*>(address_), size_}; }

 private:
  PosixMappedFile mapping_;  // unmaps
  void* address_;
  std::size_t size_;
};

}  // namespace

Result<std::unique_ptr<MappedFile>> map_file_readonly(const std::filesystem::path& path) {
  auto mapped = map_file(path, PROT_READ, MAP_PRIVATE);
  if (!mapped) return mapped.error();
  return std::unique_ptr<MappedFile>(
      std::make_unique<PosixMappedFile>(mapped.value().first, mapped.value().second));
}

// map_file's read-only descriptor is enough for PROT_WRITE here, since changes to a MAP_PRIVATE
// mapping are never written back to the file.
Result<std::unique_ptr<PrivateFileCopy>> map_file_private(const std::filesystem::path& path) {
  // Copy-on-write: the pages written get copies of their own, the rest stay the file's.
  auto mapped = map_file(path, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  if (!mapped) return mapped.error();
  return std::unique_ptr<PrivateFileCopy>(
      std::make_unique<PosixPrivateCopy>(mapped.value().first, mapped.value().second));
}

}  // namespace quorvel::platform
