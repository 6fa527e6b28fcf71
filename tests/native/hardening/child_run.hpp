// Runs quorvel-update-tool (optionally under strace, which injects a kill or an error into the
// real process at a chosen system call on a chosen file) and reports how it ended and the most
// memory it held.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/signing.hpp"

namespace quorvel::test {

struct ChildEnd {
  bool exited = false;  // ended on its own, with `code`
  int code = -1;
  int signal = 0;      // the signal that ended it (strace passes a traced kill on)
  long peak_kib = 0;   // peak resident memory of the process and its waited children
  std::string output;  // stdout and stderr together
};

inline ChildEnd run_child(const std::vector<std::string>& command) {
  ChildEnd end;
  const auto capture = std::filesystem::temp_directory_path() /
                       ("quorvel-child-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  const pid_t child = ::fork();
  if (child < 0) return end;
  if (child == 0) {
    const int out = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(null_in, 0);
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  end.exited = WIFEXITED(status);
  if (end.exited) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.peak_kib = usage.ru_maxrss;
  end.output = read_file(capture);
  std::filesystem::remove(capture);
  return end;
}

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
