// The file lock between real processes: another process is kept out while it is held and gets it
// once it is released or its holder is killed, and a waiting attempt either gets it when the
// holder lets go or gives up when told to stop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/file_lock.hpp"
#include "support/signing.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

// What another process finds when it tries once: 0 got it, 1 held elsewhere, 2 an error.
int attempt_in_other_process(const std::filesystem::path& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto attempt = try_lock_file(path);
    ::_exit(!attempt ? 2 : attempt.value() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that takes the lock, says so through a pipe, and holds it for `hold` (forever when
// zero) before it ends.
pid_t holder_process(const std::filesystem::path& path, std::chrono::milliseconds hold) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto lock = try_lock_file(path);
    const char got = lock && lock.value() ? 'y' : 'n';
    (void)::write(ready[1], &got, 1);
    if (hold.count() == 0) {
      for (;;) ::pause();
    }
    std::this_thread::sleep_for(hold);
    ::_exit(0);
  }
  ::close(ready[1]);
  char got = 0;
  const bool told = ::read(ready[0], &got, 1) == 1 && got == 'y';
  ::close(ready[0]);
  return told ? pid : -1;
}

void end_process(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(FileLock, OtherProcessIsKeptOutUntilReleased) {
  test::ScratchDir scratch;
  const auto path = scratch / "update.lock";
  auto lock = try_lock_file(path);
  ASSERT_TRUE(lock) << lock.error().message;
  ASSERT_TRUE(lock.value().has_value());
  EXPECT_EQ(attempt_in_other_process(path), 1);
  lock.value()->release();
  EXPECT_EQ(attempt_in_other_process(path), 0);
  // A second holder in this same process is kept out too: the lock belongs to the open file.
  auto again = try_lock_file(path);
  ASSERT_TRUE(again && again.value());
  auto second = try_lock_file(path);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.value().has_value());
}

TEST(FileLock, KilledHolderLeavesItFree) {
  test::ScratchDir scratch;
  const auto path = scratch / "update.lock";
  const pid_t holder = holder_process(path, 0ms);
  ASSERT_GT(holder, 0);
  auto busy = try_lock_file(path);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy.value().has_value());
  end_process(holder);
  auto free = try_lock_file(path);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free.value().has_value());
}

TEST(FileLock, WaitingAttemptGetsItWhenTheHolderLetsGo) {
  test::ScratchDir scratch;
  const auto path = scratch / "update.lock";
  const pid_t holder = holder_process(path, 300ms);
  ASSERT_GT(holder, 0);
  int asked = 0;
  auto waited = wait_for_file_lock(
      path, [&] { return ++asked > 0; }, 20ms);
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_TRUE(waited.value().has_value());
  EXPECT_GT(asked, 1) << "the lock was free at once: the holder did not hold it";
  end_process(holder);
}

TEST(FileLock, WaitingAttemptGivesUpWhenToldToStop) {
  test::ScratchDir scratch;
  const auto path = scratch / "update.lock";
  const pid_t holder = holder_process(path, 0ms);
  ASSERT_GT(holder, 0);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  auto waited = wait_for_file_lock(path, [&] { return !stop.load(); });
  stopper.join();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_FALSE(waited.value().has_value());
  end_process(holder);
}

TEST(FileLock, LockFileThatCannotBeOpenedIsAnError) {
  test::ScratchDir scratch;
  std::filesystem::create_directories(scratch / "a-folder");
  const auto attempt = try_lock_file(scratch / "a-folder");
  EXPECT_FALSE(attempt);
  EXPECT_FALSE(try_lock_file(scratch / "missing" / "update.lock"));
}

}  // namespace
}  // namespace quorvel::platform
