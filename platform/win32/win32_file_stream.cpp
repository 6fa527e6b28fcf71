// Win32 backend of platform/file_stream.hpp. A package file is read into memory rather than
// mapped: a mapped file can be neither removed nor renamed over on Windows, and the installation
// removes the staged store while it still reads the package.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/file_stream.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {
namespace {

using win32::Handle;

// Reads the thread's last error code, so call it directly after the failing Win32 call, before
// another call can overwrite that code.
Error last_error(const std::string& what, const std::filesystem::path& path) {
  return Error{win32::describe_error(what, path, GetLastError())};
}

class Win32OutputFile final : public OutputFile {
 public:
  Win32OutputFile(HANDLE handle, std::filesystem::path path) : file_(handle), path_(std::move(path)) {}
  [[nodiscard]] HANDLE handle() const { return file_.get(); }

  // Writes at the handle's file pointer, which each WriteFile advances, so successive calls
  // append. An empty span writes nothing and succeeds. After a failure, earlier pieces may already
  // be in the file.
  Status write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      // WriteFile takes a 32-bit length, so a span goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three passes, of 1, 1 and 0.5 GiB.
      const DWORD chunk = static_cast<DWORD>(left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30));
      DWORD written = 0;
      if (!WriteFile(file_.get(), data, chunk, &written, nullptr)) return last_error("cannot write", path_);
      data += written;
      left -= written;
    }
    return ok_status();
  }

  // A successful write may still sit in the system's cache; this forces it out to the disk.
  Status sync() override {
    if (!FlushFileBuffers(file_.get())) return last_error("cannot flush", path_);
    return ok_status();
  }

  Status restart() override {
    LARGE_INTEGER start{};
    // SetEndOfFile cuts at the current file pointer, so the move to offset 0 must come first. The
    // next write then starts an empty file.
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get()))
      return last_error("cannot cut", path_);
    return ok_status();
  }

 private:
  Handle file_;
  std::filesystem::path path_;
};

// Owns the bytes and holds no file handle. The span it hands out is valid only while this object
// lives.
class HeldFile final : public MappedFile {
 public:
  explicit HeldFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<const std::uint8_t> bytes() const override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Keeps the first `keep` bytes and drops the rest: with 1000 bytes and `keep` 600, the file is cut
// to 600 and the next write lands at offset 600. A `keep` of 0 empties it.
Result<std::unique_ptr<OutputFile>> open_output_file(const std::filesystem::path& path, std::uint64_t keep) {
  const HANDLE raw = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return last_error("cannot open", path);
  // The object takes over the handle before the checks, so the early returns below need no close
  // of their own.
  auto output = std::make_unique<Win32OutputFile>(raw, path);
  if (GetFileType(raw) != FILE_TYPE_DISK) return Error{path.string() + " is not a regular file"};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(raw, &size)) return last_error("cannot read attributes of", path);
  // Checked before the cut, because SetEndOfFile past the end would extend the file with bytes
  // nobody wrote.
  if (static_cast<std::uint64_t>(size.QuadPart) < keep)
    return Error{path.string() + " is shorter than expected"};
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(keep);
  if (!SetFilePointerEx(raw, at, nullptr, FILE_BEGIN) || !SetEndOfFile(raw)) {
    return last_error("cannot cut", path);
  }
  return std::unique_ptr<OutputFile>(std::move(output));
}

namespace {

Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  // Sharing only reads makes the open fail while another handle has write access, and refuses new
  // writers until this handle closes.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return last_error("cannot open", path);
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error{path.string() + " is not a regular file"};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_error("cannot read attributes of", path);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = static_cast<DWORD>(left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &read, nullptr))
      return last_error("cannot read", path);
    // A successful read of zero bytes means end of file; without this check the loop would never
    // end.
    if (read == 0) return Error{path.string() + " became shorter while it was read"};
    done += read;
  }
  return bytes;
}

// The caller may change these bytes; the changes stay in memory and never reach the file.
class HeldCopy final : public PrivateFileCopy {
 public:
  explicit HeldCopy(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::span<std::uint8_t> bytes() override { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

Result<std::unique_ptr<MappedFile>> map_file_readonly(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes.error();
  return std::unique_ptr<MappedFile>(std::make_unique<HeldFile>(std::move(bytes.value())));
}

Result<std::unique_ptr<PrivateFileCopy>> map_file_private(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes.error();
  return std::unique_ptr<PrivateFileCopy>(std::make_unique<HeldCopy>(std::move(bytes.value())));
}

}  // namespace quorvel::platform
