// The file lock on Windows: LockFileEx over the first byte of the lock file, failing at once
// instead of blocking. The file is opened with full sharing so that another process can open it
// to ask; the system drops the lock when the handle is closed or the process ends.
#include <windows.h>

#include <optional>
#include "platform/file_lock.hpp"

#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {

void FileLock::release() {
  if (handle_ == kNoHandle) return;
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  handle_ = kNoHandle;
  OVERLAPPED range{};
  (void)UnlockFileEx(handle, 0, 1, 0, &range);
  (void)CloseHandle(handle);
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted at the lock's name is not followed.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return Error{win32::describe_error("cannot open the lock file", path, GetLastError())};
  }
  OVERLAPPED range{};
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(handle)));
  }
  const DWORD code = GetLastError();
  CloseHandle(handle);
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>();
  return Error{win32::describe_error("cannot lock", path, code)};
}

}  // namespace quorvel::platform
