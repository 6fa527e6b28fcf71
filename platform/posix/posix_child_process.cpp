// A watched child on POSIX: posix_spawn, then waitpid without blocking, polled in short sleeps.
// glibc's posix_spawn reports a failed exec (missing file, not executable, not a program) as its
// result, so a program that cannot run at all is a start failure, not an exit code.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"

extern char** environ;

namespace quorvel::platform {
namespace {

// How often a waiting caller looks again: short against any start-up, long enough to cost nothing.
constexpr std::chrono::milliseconds kPollInterval{20};

class PosixChild final : public ChildProcess {
 public:
  explicit PosixChild(pid_t pid) : pid_(pid) {}

  ChildState wait_for(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      int status = 0;
      const pid_t answer = ::waitpid(pid_, &status, WNOHANG);
      if (answer == pid_) {
        ended_ = true;
        state_ = WIFSIGNALED(status) ? ChildState{ChildState::Kind::Signalled, WTERMSIG(status)}
                                     : ChildState{ChildState::Kind::Exited, WEXITSTATUS(status)};
        break;
      }
      if (answer < 0 && errno != EINTR) {
        // Nothing to wait for any more (reaped elsewhere): it has ended, how is unknown.
        ended_ = true;
        state_ = ChildState{ChildState::Kind::Exited, -1};
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
    return state_;
  }

 private:
  pid_t pid_;
  bool ended_ = false;
  ChildState state_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failure = ::posix_spawn(&child, argv_text[0].c_str(), nullptr, nullptr, argv.data(), environ);
  if (failure != 0) return Error{"cannot start " + program.string() + ": " + std::strerror(failure)};
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChild>(child));
}

}  // namespace quorvel::platform
