// Child processes on Windows: CreateProcessW with a command line quoted by the same rules the
// installer hand-over uses, and ShellExecuteExW with the "open" verb for a setup program or the
// Windows Installer.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/win32/win32_text.hpp"
#include "platform/windows_command_line.hpp"

namespace quorvel::platform {
namespace {

// Starts a program without waiting for it. A program given without a folder ("msiexec") is
// looked up the way CreateProcessW looks up the first word of a command line: the program's own
// folder, the current folder, System32, the Windows folder, then PATH.
Status spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments, DWORD flags) {
  std::wstring line = win32::widen(windows_command_line(win32::narrow(program.native()), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool bare_name = !program.has_parent_path();
  if (!CreateProcessW(bare_name ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    const DWORD code = GetLastError();
    return Error{win32::describe_error("cannot start", program, code)};
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok_status();
}

class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  // An installer outlives this process and gets no console of its own.
  Status spawn_detached(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) override {
    return spawn(program, arguments, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS);
  }
  Status start_again(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) override {
    return spawn(program, arguments, 0);
  }
  Status shell_open(const std::filesystem::path& file, const std::string& parameters) override {
    // The shell may hand the file to a handler that uses COM; it must find it initialised.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wide_parameters = win32::widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the call returns only once the start has happened, since the caller may end the
    // process right after. NO_UI: a failure comes back as an error code, not a message box.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = wide_parameters.empty() ? nullptr : wide_parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info) != 0;
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return Error{win32::describe_error("the shell cannot open", file, code)};
    return ok_status();
  }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
  static Win32ProcessLauncher launcher;
  return launcher;
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
  std::wstring line = win32::widen(windows_command_line(win32::narrow(program.native()), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                      directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
    const DWORD code = GetLastError();
    return Error{win32::describe_error("cannot start", program, code)};
  }
  win32::Handle thread(process.hThread);
  win32::Handle child(process.hProcess);
  DWORD exit_code = 0;
  if (WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(child.get(), &exit_code)) {
    const DWORD code = GetLastError();
    return Error{win32::describe_error("cannot wait for", program, code)};
  }
  return static_cast<int>(exit_code);
}

}  // namespace quorvel::platform
