/*
 * Converts text between UTF-8 and UTF-16 and turns an error code into one readable line. Both
 * conversions call the system function twice, first for the length and then to fill a string of
 * that size. describe_error builds on system_message, which passes the system's UTF-16 text
 * through narrow.
 */
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A length of 0 or less gives an empty string. The size is passed explicitly, so no terminator
  // is counted in the length.
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  }
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), length,
                        nullptr, nullptr);
  }
  return text;
}

std::string system_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? narrow(std::wstring_view(buffer, length)) : std::string();
  // FormatMessageW allocated this buffer, so it is freed here, after narrow has copied the text
  // out.
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text + (text.empty() ? "" : " ") + "(error " + std::to_string(code) + ")";
}

std::string describe_error(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return what + " " + narrow(path.native()) + ": " + system_message(code);
}

}  // namespace quorvel::platform::win32
