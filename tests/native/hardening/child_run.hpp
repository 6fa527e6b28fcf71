// Command lines for quorvel-update-tool, optionally under strace, which injects a kill or an
// error into the real process at a chosen system call on a chosen file. Run them with run_child.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/signing.hpp"

namespace quorvel::test {

// The update tool with its data folder, temporary folder and verification key set, steps after.
inline std::vector<std::string> tool_command(const std::filesystem::path& scratch,
                                             const std::string& public_key,
                                             const std::vector<std::string>& steps) {
  std::vector<std::string> command = {
      "env", "XDG_DATA_HOME=" + (scratch / "data").string(), "TMPDIR=" + (scratch / "tmp").string(),
      // LeakSanitizer cannot run in a process that is traced.
      "ASAN_OPTIONS=detect_leaks=0", std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool",
      "pubkey=" + public_key};
  command.insert(command.end(), steps.begin(), steps.end());
  return command;
}

// `command` under strace with the given filter and injection options, e.g.
// {"-P", file, "-e", "inject=rename:error=EIO:signal=KILL"}.
inline std::vector<std::string> traced(const std::vector<std::string>& strace_options,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> full = {"strace", "-qq", "-f", "-o", "/dev/null"};
  full.insert(full.end(), strace_options.begin(), strace_options.end());
  full.insert(full.end(), command.begin(), command.end());
  return full;
}

}  // namespace quorvel::test
