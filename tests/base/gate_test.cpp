#include "base/gate.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/channel.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A wake-up that is inside its call when its owner switches it off: the owner waits until the
// call has returned, and what the wake-up captured is gone once `close` returns.
TEST(Wake, ClosingWaitsOutACallInFlight) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  std::atomic<bool> inside{false}, returned{false};
  Wake wake([captured, &inside, &returned] {
    inside = true;
    std::this_thread::sleep_for(100ms);
    returned = true;
  });
  captured.reset();
  std::thread caller([&] { EXPECT_TRUE(wake()); });
  while (!inside) {
  }
  wake.close();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(watch.expired());
  caller.join();
  EXPECT_FALSE(wake());
}

TEST(Wake, ACallbackMayCloseItsOwnWake) {
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  Wake* self = nullptr;
  int calls = 0;
  Wake wake([captured, &self, &calls] {
    ++calls;
    self->close();
    // Still alive while it runs.
    EXPECT_EQ(*captured, 0);
  });
  self = &wake;
  captured.reset();
  EXPECT_TRUE(wake());
  EXPECT_FALSE(wake());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(watch.expired());
}

TEST(Channel, AStoppedWakeUpIsNeverCalled) {
  std::atomic<int> wakes{0};
  Channel<int> channel([&] { ++wakes; });
  EXPECT_TRUE(channel.send(1));
  channel.stop_waking();
  EXPECT_TRUE(channel.send(2));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(channel.drain(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace quorvel
