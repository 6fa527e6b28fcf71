// A started program that this process keeps an eye on: it can ask, without blocking for long,
// whether the program is still running, has ended with an exit code, or was ended by a signal
// (Windows: ended with an exception code, the kind of end a crash gives). The program is started
// with an argument list, never through a shell, and outlives this process if it is still running
// when this process ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace quorvel::platform {

struct ChildState {
  enum class Kind { Running, Exited, Signalled };
  Kind kind = Kind::Running;
  int code = 0;  // the exit code, or the signal (Windows: the exception code)
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Waits at most `limit` for the program to end and answers how it stands then. Once it has
  // ended, every later call answers the same.
  [[nodiscard]] virtual ChildState wait_for(std::chrono::milliseconds limit) = 0;
};

// Starts `program` with `arguments` (program name not included) in this process's session. An
// error when it cannot be started (missing, not executable, not a program this system runs).
[[nodiscard]] Result<std::unique_ptr<ChildProcess>> start_child(const std::filesystem::path& program,
                                                                const std::vector<std::string>& arguments);

}  // namespace quorvel::platform
