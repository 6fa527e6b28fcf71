/*
 * Checks how update operations take turns, what is remembered about a found update between them,
 * and the JSON text of their results. The gate tests take the permit first, so that later arrivals
 * have to queue and their order is known before anything runs; giving that permit back sets the
 * queue going. Work that waited runs on the pool's workers, so the tests guard their notes with a
 * mutex and use futures to learn when it is done. The other tests need no threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "update_flow/state/executor.hpp"
#include "update_flow/state/operation_gate.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/state/results.hpp"

namespace quorvel::update_flow {
namespace {

using namespace std::chrono_literals;

TEST(OperationGate, WaitersAreServedInArrivalOrderOneAtATime) {
  // Three workers for eight waiters, so if the gate let two through together they really could
  // overlap.
  WorkerPool pool(3);
  OperationGate gate;
  auto first = gate.acquire_blocking();

  std::mutex mutex;
  std::vector<int> order;
  int inside = 0;
  int most_inside = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 8; ++i) {
    // A promise cannot be copied. Behind a shared pointer it can travel in a callback that is
    // copied, and it lives until the callback is done.
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    // `i` and `finished` are captured by value, because both are gone or changed by the time a
    // queued callback runs. The rest outlives the callbacks, since the test waits for all of them.
    gate.acquire(pool, [&, i, finished](OperationGate::Permit permit) {
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        // Counts itself in before comparing, so a lone holder gives 1 and any overlap gives 2 or
        // more.
        most_inside = std::max(most_inside, ++inside);
      }
      std::this_thread::sleep_for(2ms);  // give an overlapping holder the chance to show up
      {
        std::lock_guard lock(mutex);
        --inside;
      }
      // Given back before the future becomes ready, so the test cannot go on to its last checks,
      // or destroy the gate, while a permit is still out.
      permit.release();
      finished->set_value();
    });
  }
  // Exact and not a matter of timing: `first` is still held, so none of the eight can have
  // started.
  EXPECT_EQ(gate.waiting(), 8u);
  first.release();
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(gate.waiting(), 0u);
}

TEST(OperationGate, BlockingAndQueuedWaitersShareOneQueue) {
  WorkerPool pool(1);
  OperationGate gate;
  auto held = gate.acquire_blocking();
  std::vector<std::string> order;
  std::mutex mutex;
  std::promise<void> queued_done;

  // The callback never calls `release`: its permit is given back when the parameter is destroyed,
  // and that lets the blocking thread in.
  gate.acquire(pool, [&](OperationGate::Permit) {
    std::lock_guard lock(mutex);
    order.push_back("queued");
    queued_done.set_value();
  });
  // Started only after the callback above has queued, so it is second in line. The loop below
  // waits until both are counted before the permit is released.
  std::thread blocking([&] {
    auto permit = gate.acquire_blocking();
    std::lock_guard lock(mutex);
    order.push_back("blocking");
  });
  while (gate.waiting() < 2) std::this_thread::sleep_for(1ms);

  // A waiting command holds no worker: the single worker still runs other work.
  std::promise<void> other;
  // With just one worker, this would time out if the queued callback occupied it while waiting.
  pool.post([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(10s), std::future_status::ready);

  held.release();
  // The blocking thread gets its turn only after the queued callback gave its permit back, so
  // after this join both entries are in `order`.
  blocking.join();
  ASSERT_EQ(queued_done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "blocking"}));
  // Free again: an acquire now runs at once on the calling thread.
  bool ran_inline = false;
  // Called while nobody holds the gate, so the flag is set before `acquire` returns and can be
  // read without waiting.
  gate.acquire(pool, [&](OperationGate::Permit) { ran_inline = true; });
  EXPECT_TRUE(ran_inline);
}

TEST(PendingUpdate, OperationsKeepTheirFields) {
  PendingUpdate pending;
  UpdateDescriptor descriptor;
  descriptor.version = "0.3.0";
  descriptor.signature = "sig";

  pending.record_offer("0.3.0", "notes", descriptor);
  auto state = pending.snapshot();
  EXPECT_TRUE(state.descriptor.has_value());
  EXPECT_FALSE(state.has_package);
  EXPECT_EQ(state.version, "0.3.0");

  // Recording a package adds to the offer: the descriptor from the step before stays.
  pending.record_package({"a/package.bin", 3}, "0.3.0", "notes");
  EXPECT_TRUE(pending.snapshot().has_package);
  EXPECT_TRUE(pending.snapshot().descriptor.has_value());

  pending.record_offer("0.4.0", "", descriptor);  // a new offer drops the old package
  EXPECT_FALSE(pending.snapshot().has_package);
  pending.record_package({"b/package.bin", 9}, "0.4.0", "");

  // Moves the descriptor and the package out in one step, so a second `take` would find neither.
  // The version and notes stay until `clear`.
  const auto taken = pending.take();
  EXPECT_TRUE(taken.descriptor.has_value());
  EXPECT_EQ(taken.package, (Package{"b/package.bin", 9}));
  state = pending.snapshot();
  EXPECT_FALSE(state.descriptor.has_value());
  EXPECT_FALSE(state.has_package);
  EXPECT_EQ(state.version, "0.4.0");  // take leaves the texts

  pending.clear();
  EXPECT_EQ(pending.snapshot().version, "");
  EXPECT_EQ(pending.snapshot().notes, "");
}

TEST(Results, RecordsAreCompactWithMembersInOrder) {
  using C = CheckResult;
  using D = DownloadResult;
  using I = InstallResult::Status;
  EXPECT_EQ(to_json(C::up_to_date()), R"({"status":"upToDate"})");
  // Empty notes are still written as a member, so a reader can count on version and notes wherever
  // the status carries them.
  EXPECT_EQ(to_json(C::available("0.3.0", "")), R"({"status":"available","version":"0.3.0","notes":""})");
  EXPECT_EQ(to_json(C::ready("0.3.0", "n")), R"({"status":"ready","version":"0.3.0","notes":"n"})");
  EXPECT_EQ(to_json(C::offline()), R"({"status":"offline"})");
  EXPECT_EQ(to_json(C::unavailable()), R"({"status":"unavailable"})");
  EXPECT_EQ(to_json(D::ready("1.0.0-rc.1", "x")), R"({"status":"ready","version":"1.0.0-rc.1","notes":"x"})");
  EXPECT_EQ(to_json(D::rejected()), R"({"status":"rejected"})");
  EXPECT_EQ(to_json(D::offline()), R"({"status":"offline"})");
  EXPECT_EQ(to_json(D::failed()), R"({"status":"failed"})");
  EXPECT_EQ(to_json(InstallResult{I::Installed}), R"({"status":"installed"})");
  EXPECT_EQ(to_json(InstallResult{I::Rejected}), R"({"status":"rejected"})");
  EXPECT_EQ(to_json(InstallResult{I::Offline}), R"({"status":"offline"})");
  EXPECT_EQ(to_json(InstallResult{I::Failed}), R"({"status":"failed"})");
  // Unlike a result, a phase notice has version and notes even when both are empty.
  EXPECT_EQ(phase_notice_json("rejected", "", ""), R"({"phase":"rejected","version":"","notes":""})");
  // Strings escaped as JSON requires; other characters as UTF-8.
  EXPECT_EQ(
      to_json(C::available("0.3.0", "a \"q\" \\ /\n\t\x01 é ✓")),
      "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"a \\\"q\\\" \\\\ /\\n\\t\\u0001 é ✓\"}");
  // The input holds a real carriage return and line feed. In the raw string the same letters are
  // backslash sequences, which is how JSON must write them.
  EXPECT_EQ(phase_notice_json("ready", "0.3.0", "line\r\n"),
            R"({"phase":"ready","version":"0.3.0","notes":"line\r\n"})");
}

}  // namespace
}  // namespace quorvel::update_flow
