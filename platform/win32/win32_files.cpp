// Win32 file primitives: UTF-16 paths throughout, FlushFileBuffers before a write counts as done,
// MoveFileExW with write-through for renames, ReplaceFileW for the program swap. Files at fixed
// names are created with CREATE_NEW after removing the old entry, and never opened through a
// reparse point (a symbolic link or junction planted at that name).
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <system_error>

#include "platform/files.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {
namespace {

using win32::Handle;

Error last_error(const std::string& what, const std::filesystem::path& path) {
  const DWORD code = GetLastError();
  return Error{win32::describe_error(what, path, code)};
}

// The attributes a program file may carry over to its replacement.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

Status write_all_and_flush(Handle& file, const std::filesystem::path& path,
                           std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length; large payloads go in pieces.
    const DWORD chunk = static_cast<DWORD>(left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), data, chunk, &written, nullptr)) return last_error("cannot write", path);
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(file.get())) return last_error("cannot flush", path);
  if (!file.close()) return last_error("cannot close", path);
  return ok_status();
}

// Creates a new file; fails when anything exists at that name. FILE_FLAG_OPEN_REPARSE_POINT keeps
// a link that appeared there from being followed.
Handle create_new(const std::filesystem::path& path) {
  return Handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool is_absent(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Removes the entry at `path` itself (a link, not what it points to); an absent entry is fine.
Status remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (is_absent(code)) return ok_status();
    return Error{win32::describe_error("cannot examine", path, code)};
  }
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A directory link (junction) is removed as a directory; its target is not touched.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) != 0
                                                               : DeleteFileW(path.c_str()) != 0;
  if (!removed) {
    const DWORD code = GetLastError();
    if (!is_absent(code)) return Error{win32::describe_error("cannot remove", path, code)};
  }
  return ok_status();
}

std::wstring random_part() {
  std::array<unsigned char, 8> bytes{};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    // Uniqueness, not secrecy, is what the name needs; creation with CREATE_NEW settles clashes.
    const auto mixed = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
  }
  static constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuv";
  std::wstring part;
  for (const auto byte : bytes) part += kDigits[byte & 31];
  return part;
}

constexpr int kUniqueNameAttempts = 100;

}  // namespace

Status write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error("cannot create", path);
  return write_all_and_flush(file, path, bytes);
}

Status create_file_afresh(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  if (auto removed = remove_entry(path); !removed) return removed;
  Handle file = create_new(path);
  if (!file.valid()) return last_error("cannot create", path);
  return write_all_and_flush(file, path, bytes);
}

// NTFS journals its directory entries, and every rename here is written through; there is no
// separate flush of a folder's entries on Windows.
Status sync_directory(const std::filesystem::path& directory) {
  const DWORD attributes = GetFileAttributesW(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return last_error("cannot open directory", directory);
  }
  return ok_status();
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error("cannot rename", from);
  }
  return ok_status();
}

Status replace_keeping_backup(const std::filesystem::path& target, const std::filesystem::path& replacement,
                              const std::filesystem::path& backup) {
  if (auto removed = remove_entry(backup); !removed) return removed;
  if (ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    return ok_status();
  }
  const DWORD code = GetLastError();
  Error failed{win32::describe_error("cannot replace", target, code)};
  // The one failure after which the old file is no longer at its name: it was moved to the backup
  // name, but the replacement could not be moved in. Put the old file back.
  if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
      GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      failed.message += "; the previous file stays at " + win32::narrow(backup.native());
      return failed;
    }
  }
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) (void)remove_entry(backup);
  return failed;
}

// MoveFileExW moves the entry itself: a reparse point at the backup name would be moved as a
// link, so anything but a plain file is refused first. A program file that is running cannot be
// replaced on Windows; that failure is reported and both files stay where they are.
Status restore_backup(const std::filesystem::path& target, const std::filesystem::path& backup) {
  const DWORD attributes = GetFileAttributesW(backup.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error("cannot find", backup);
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Error{"not a regular file: " + win32::narrow(backup.native())};
  }
  if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error("cannot move back", backup);
  }
  return ok_status();
}

// Windows keeps no POSIX mode or owner: `mode` holds the file attribute bits that a replacement
// carries over (read-only, hidden, system, archive, not indexed); owner and group stay unset.
Result<FileAttributes> read_attributes(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error("cannot read attributes of", path);
  return FileAttributes{static_cast<std::uint32_t>(attributes & kKeptAttributes), -1, -1};
}

Status set_attributes(const std::filesystem::path& path, const FileAttributes& attributes) {
  const DWORD wanted = attributes.mode & kKeptAttributes;
  if (!SetFileAttributesW(path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted)) {
    return last_error("cannot set attributes of", path);
  }
  return ok_status();
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                      const std::string& prefix) {
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    const auto path = parent / (win32::widen(prefix) + random_part());
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error("cannot create a folder in", parent);
  }
  return Error{"cannot create a folder in " + win32::narrow(parent.native()) + ": every name was taken"};
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                 const std::string& prefix, const std::string& suffix,
                                                 std::span<const std::uint8_t> bytes) {
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    const auto path = parent / (win32::widen(prefix) + random_part() + win32::widen(suffix));
    Handle file = create_new(path);
    if (!file.valid()) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return Error{win32::describe_error("cannot create a file in", parent, code)};
    }
    if (auto written = write_all_and_flush(file, path, bytes); !written) return written.error();
    return path;
  }
  return Error{"cannot create a file in " + win32::narrow(parent.native()) + ": every name was taken"};
}

Status remove_tree(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::remove_all(directory, error);
  if (error) return Error{"cannot remove " + win32::narrow(directory.native()) + ": " + error.message()};
  return ok_status();
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return last_error("cannot open", path);
  // A device or pipe planted at the name is not a file this program wrote.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return Error{path.string() + " is not a regular file"};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return last_error("cannot read attributes of", path);
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) return Error{path.string() + " is too large"};
  // The file may grow while it is read: never take more than the limit.
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      return last_error("cannot read", path);
    }
    if (n == 0) break;
    if (text.size() + n > limit) return Error{path.string() + " is too large"};
    text.append(buffer.data(), n);
  }
  return text;
}

Status can_replace_file(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error("cannot read attributes of", path);
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return Error{path.string() + " is not a regular file"};
  }
  // Whether this user may create entries beside it: a probe file made and removed at once.
  const std::filesystem::path folder =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  auto probe = create_unique_file(folder, path.filename().string() + ".probe-", "", {});
  if (!probe) return Error{"cannot write into " + folder.string() + ": " + probe.error().message};
  (void)remove_entry(probe.value());
  return ok_status();
}

}  // namespace quorvel::platform
