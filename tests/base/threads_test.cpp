/*
 * Checks that a thread owner stops its threads, waits for them, and does not end before they do.
 * The shared worker blocks until its stop call arrives or, when told not to obey, until `release`.
 * This lets one test run a drain into its time limit and then see the owner's destructor wait for
 * the same thread.
 */
#include "base/threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A worker that waits until it is asked to stop, or ignores the asking until `release`.
struct Worker {
  std::mutex mutex;
  std::condition_variable changed;
  // Atomic because the tests read it without the mutex.
  std::atomic<bool> stopped{false};
  bool released = false;
  std::atomic<int> ran{0};

  void body(bool obeys) {
    ++ran;
    std::unique_lock lock(mutex);
    // The condition is checked before sleeping, so a stop that came before the body is not missed.
    changed.wait(lock, [&] { return released || (obeys && stopped); });
  }
  void stop() {
    std::lock_guard lock(mutex);
    // The lock matters although the flag is atomic: without it the change could fall between the
    // waiter's check and its sleep, and the wake-up would be lost.
    stopped = true;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(ThreadOwner, DrainStopsEveryThreadAndWaitsForIt) {
  ThreadOwner owner;
  auto worker = std::make_shared<Worker>();
  for (int i = 0; i < 3; ++i)
    owner.start(
        "worker", [worker] { worker->body(true); }, [worker] { worker->stop(); });
  EXPECT_EQ(owner.running(), 3u);
  EXPECT_EQ(owner.drain(5s), 0u);
  EXPECT_EQ(owner.running(), 0u);
  EXPECT_EQ(worker->ran, 3);
}

TEST(ThreadOwner, DrainGivesUpAfterItsLimitAndTheOwnerStillWaitsAtItsEnd) {
  auto worker = std::make_shared<Worker>();
  // Declared outside the owner's scope because the thread still writes to it while the owner is
  // being destroyed.
  std::atomic<bool> ended{false};
  {
    ThreadOwner owner;
    owner.start(
        "stubborn",
        [worker, &ended] {
          worker->body(false);
          ended = true;
        },
        [worker] { worker->stop(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(owner.drain(100ms), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(worker->stopped);
    // Releases the worker about 50 ms later, when the owner's destructor should already be
    // waiting; the copied pointer keeps the worker alive for this detached thread.
    std::thread([worker] {
      std::this_thread::sleep_for(50ms);
      worker->release();
    }).detach();
  }
  EXPECT_TRUE(ended);
}

TEST(ThreadOwner, DroppingTheOwnerEndsWhatItOwns) {
  auto worker = std::make_shared<Worker>();
  {
    ThreadOwner owner;
    owner.start(
        "worker", [worker] { worker->body(true); }, [worker] { worker->stop(); });
  }
  EXPECT_TRUE(worker->stopped);
  // The stop may come before the thread reaches its body, yet the body still runs once.
  EXPECT_EQ(worker->ran, 1);
}

TEST(ThreadOwner, WhatTheBodyCapturedGoesBeforeItCountsAsEnded) {
  ThreadOwner owner;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  // The move leaves the body as the only holder, so `watch` expires just when the body's captures
  // are destroyed.
  owner.start("worker", [captured = std::move(captured)] {}, {});
  EXPECT_EQ(owner.drain(5s), 0u);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvel
