// Child processes on POSIX: posix_spawn with an argument vector, never a shell.
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "platform/process.hpp"

extern char** environ;

namespace quorvel::platform {

namespace {

// Both launcher methods come through here and differ in new_session alone. It returns once the
// child has been started.
Status spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             bool new_session) {
  std::vector<std::string> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(program.string());
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv holds pointers into storage, so storage must not change after this loop. Two arguments
  // give three strings and, with the closing nullptr that marks the end, four pointers.
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // In a session of its own the child is cut off from this program's terminal, so a hangup there
  // does not reach it.
  if (new_session) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno,
  // which is why strerror gets result.
  const int result = posix_spawn(&child, storage.front().c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return Error{"cannot start " + program.string() + ": " + std::strerror(result)};
  return ok_status();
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
};

}  // namespace

ProcessLauncher& system_process_launcher() {
  static PosixProcessLauncher launcher;
  return launcher;
}

}  // namespace quorvel::platform
