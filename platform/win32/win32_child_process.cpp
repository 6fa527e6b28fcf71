// A watched child on Windows: CreateProcessW with the command line quoted by the shared rules,
// WaitForSingleObject with the caller's limit. An exit code of the NTSTATUS error kind
// (0xC0000000 and above: access violation, stack overflow, a DLL that could not be found) is the
// Windows counterpart of a death by signal.
#include <windows.h>

#include <vector>
#include "platform/child_process.hpp"

#include "platform/win32/win32_text.hpp"
#include "platform/windows_command_line.hpp"

namespace quorvel::platform {
namespace {

class Win32Child final : public ChildProcess {
 public:
  explicit Win32Child(HANDLE process) : process_(process) {}
  ~Win32Child() override { CloseHandle(process_); }
  Win32Child(const Win32Child&) = delete;
  Win32Child& operator=(const Win32Child&) = delete;

  ChildState wait_for(std::chrono::milliseconds limit) override {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return {ChildState::Kind::Exited, -1};
    if (code >= 0xC0000000u) return {ChildState::Kind::Signalled, static_cast<int>(code)};
    return {ChildState::Kind::Exited, static_cast<int>(code)};
  }

 private:
  HANDLE process_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  std::wstring line = win32::widen(windows_command_line(win32::narrow(program.native()), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      nullptr, nullptr, &startup, &process)) {
    const DWORD code = GetLastError();
    return Error{win32::describe_error("cannot start", program, code)};
  }
  CloseHandle(process.hThread);
  return std::unique_ptr<ChildProcess>(std::make_unique<Win32Child>(process.hProcess));
}

}  // namespace quorvel::platform
