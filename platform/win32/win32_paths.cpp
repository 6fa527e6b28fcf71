// Folders and the program file as Windows names them: the roaming AppData known folder
// (%APPDATA%), GetTempPathW and GetModuleFileNameW.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {

Result<std::filesystem::path> user_data_dir() {
  PWSTR folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (SUCCEEDED(found) && folder != nullptr && *folder != L'\0') {
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
  }
  if (folder != nullptr) CoTaskMemFree(folder);
  // Without a known-folder answer the environment still says where roaming data lives.
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) return std::filesystem::path(std::wstring(buffer, length));
  return Error{"no roaming application-data folder"};
}

Result<std::filesystem::path> temporary_dir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    const DWORD code = GetLastError();
    return Error{"no temporary folder: " + win32::system_message(code)};
  }
  // GetTempPathW ends the folder with a backslash; without it the path compares and joins like
  // every other folder path (a drive root keeps its own).
  std::wstring folder(buffer, length);
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return std::filesystem::path(folder);
}

Result<std::filesystem::path> own_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      const DWORD code = GetLastError();
      return Error{"cannot name the program file: " + win32::system_message(code)};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the name was cut short
  }
}

// A Windows program is never started from an AppImage.
std::optional<std::filesystem::path> running_appimage() {
  return std::nullopt;
}

}  // namespace quorvel::platform
