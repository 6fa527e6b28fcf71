// Child processes on POSIX: posix_spawn with an argument vector, never through a shell.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.hpp"

extern char** environ;

namespace quorvel::platform {
namespace {

// Starts a program, in its own session when it must outlive this process and its terminal (an
// installer). A program name without a slash is looked up on PATH.
Status spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             bool new_session) {
  std::vector<std::string> argv_text;
  argv_text.reserve(arguments.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return Error{"cannot prepare a child process"};
  if (new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const bool search_path = program.string().find('/') == std::string::npos;
  const int failure =
      search_path ? posix_spawnp(&child, argv_text[0].c_str(), nullptr, &attributes, argv.data(), environ)
                  : posix_spawn(&child, argv_text[0].c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) return Error{"cannot start " + program.string() + ": " + std::strerror(failure)};
  return ok_status();
}

// Splits a parameter text the way a Windows program's start-up code does for the common cases:
// spaces separate, quotation marks group, a backslash before a quotation mark escapes it.
std::vector<std::string> split_parameters(const std::string& parameters) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool have = false;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const char c = parameters[i];
    if (c == '\\' && i + 1 < parameters.size() && parameters[i + 1] == '"') {
      current += '"';
      have = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) arguments.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) arguments.push_back(current);
  return arguments;
}

class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Status spawn_detached(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) override {
    return spawn(program, arguments, true);
  }
  // The new instance starts beside this one, which then leaves with exit code 0.
  Status start_again(const std::filesystem::path& program,
                     const std::vector<std::string>& arguments) override {
    return spawn(program, arguments, false);
  }
  Status shell_open(const std::filesystem::path& file, const std::string& parameters) override {
    return spawn(file, split_parameters(parameters), true);
  }
};

}  // namespace

ProcessLauncher& system_process_launcher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t child = 0;
  const int failure = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) return Error{"cannot start " + program.string() + ": " + std::strerror(failure)};
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Error{"cannot wait for " + program.string() + ": " + std::strerror(errno)};
  }
  if (!WIFEXITED(status)) return Error{program.string() + " did not exit normally"};
  return WEXITSTATUS(status);
}

}  // namespace quorvel::platform
