// Child processes and the program's own re-execution, as the core needs them: start a program
// with an argument list (never through a shell), and the restart of the running program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace quorvel::platform {

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts `program` with `arguments` (program name not included) and does not wait for it.
  // Fails when the program cannot be started.
  virtual Status spawn_detached(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) = 0;
  // Replaces or restarts the running program with `program` and the same arguments.
  virtual Status start_again(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) = 0;
  // Hands `file` to the system shell's "open" verb with one parameter text (Windows command-line
  // conventions: arguments separated by spaces, quotation marks group). Does not wait.
  virtual Status shell_open(const std::filesystem::path& file, const std::string& parameters) = 0;
};

// The launcher of this operating system (platform/posix on Linux, platform/win32 on Windows).
ProcessLauncher& system_process_launcher();

// Runs `program` (looked up on PATH when it names no folder) with `arguments`, standard streams
// inherited, in `directory` when one is given, and waits for it. Answers its exit code; a program
// that could not be started or did not exit normally is an error. For build and release tools.
[[nodiscard]] Result<int> run_and_wait(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const std::filesystem::path& directory = {});

}  // namespace quorvel::platform
