// The update lock's LockFileEx backend on a real Windows file system: a second holder is kept out
// while the lock is held and gets it after release, and a waiting attempt gives up when told to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/file_lock.hpp"
#include "win32_support.hpp"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

TEST(Win32FileLock, SecondHolderIsKeptOutUntilRelease) {
  test::ScratchFolder scratch;
  const auto path = scratch / L"update.lock";
  auto first = try_lock_file(path);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first.value().has_value());
  // Another handle of the same file stands for another copy of the program.
  auto second = try_lock_file(path);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second.value().has_value());

  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  auto waited = wait_for_file_lock(path, [&] { return !stop.load(); });
  stopper.join();
  ASSERT_TRUE(waited) << waited.error().message;
  EXPECT_FALSE(waited.value().has_value());

  first.value()->release();
  auto after = try_lock_file(path);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_TRUE(after.value().has_value());
}

}  // namespace
}  // namespace quorvel::platform
