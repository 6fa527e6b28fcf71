// UTF-8 (the core's text) to and from UTF-16 (every Win32 call here uses the W functions), and
// the system's description of an error code.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::platform::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// "<what> <path>: <system text> (error <code>)".
[[nodiscard]] std::string describe_error(const std::string& what, const std::filesystem::path& path,
                                         DWORD code);
[[nodiscard]] std::string system_message(DWORD code, HMODULE module = nullptr);

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Closes now so that a failing close is reported, not lost in the destructor.
  [[nodiscard]] bool close() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace quorvel::platform::win32
