#include "agent/queue.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace quorvel::agent {
namespace {

namespace asio = boost::asio;

TEST(Queue, WakesOnceUntilTheReceiverFindsItEmpty) {
  auto [sender, receiver] = make_queue<int>(4);
  int wakes = 0;
  receiver.wake_with([&] { ++wakes; });
  for (int value : {1, 2, 3}) {
    int item = value;
    EXPECT_EQ(sender.try_push(item), Push::Done);
  }
  EXPECT_EQ(wakes, 1);
  while (receiver.try_pop()) {
  }
  int item = 4;
  sender.try_push(item);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(receiver.try_pop(), 4);
  EXPECT_FALSE(receiver.try_pop());
  sender.reset();
  EXPECT_EQ(wakes, 3);
  EXPECT_TRUE(receiver.ended());
}

// What a chat view's wake captures: itself. It tells when it is reached after its end.
struct View {
  explicit View(std::shared_ptr<std::atomic<int>> counter) : late(std::move(counter)) {}
  ~View() { *alive = false; }
  void wake() {
    if (!*alive)
      ++*late;
    ++wakes;
  }
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> late;
  std::atomic<int> wakes{0};
};

TEST(Queue, DroppingTheReceiverSwitchesItsWakeOff) {
  auto late = std::make_shared<std::atomic<int>>(0);
  auto [sender, receiver] = make_queue<int>(4);
  auto view = std::make_unique<View>(late);
  // The flag is read through the capture, so a call after the view is gone shows up as `late`
  // (and under AddressSanitizer as a use after free of the view).
  receiver.wake_with([view = view.get(), alive = view->alive, late] {
    if (!*alive)
      ++*late;
    else
      view->wake();
  });
  receiver.reset();
  view.reset();
  int item = 1;
  EXPECT_EQ(sender.try_push(item), Push::Closed);
  sender.reset();
  EXPECT_EQ(*late, 0);
}

// A wake claimed under the queue's lock and called after it, while the receiver is dropped on
// another thread: dropping waits that call out, so the view may go right after.
TEST(Queue, AWakeInFlightEndsBeforeTheReceiverIsGone) {
  for (int round = 0; round < 200; ++round) {
    auto late = std::make_shared<std::atomic<int>>(0);
    auto [sender, receiver] = make_queue<int>(2);
    auto view = std::make_unique<View>(late);
    receiver.wake_with([view = view.get()] { view->wake(); });
    std::atomic<bool> go{false};
    std::thread pusher([&, sender = std::move(sender)]() mutable {
      while (!go) {
      }
      for (int i = 0; i < 50; ++i) {
        int item = i;
        if (sender.try_push(item) == Push::Closed)
          break;
      }
      sender.reset();
    });
    go = true;
    std::thread dropper([&, receiver = std::move(receiver)]() mutable {
      while (receiver.try_pop()) {
      }
      receiver.reset();
      view.reset();
    });
    pusher.join();
    dropper.join();
    ASSERT_EQ(*late, 0) << "round " << round;
  }
}

// A wake that drops its own receiver does not wait for itself.
TEST(Queue, AWakeMayDropItsOwnReceiver) {
  auto [sender, receiver] = make_queue<int>(2);
  auto held = std::make_shared<std::optional<Receiver<int>>>(std::move(receiver));
  int wakes = 0;
  (*held)->wake_with([held, &wakes] {
    ++wakes;
    held->reset();
  });
  int item = 1;
  EXPECT_EQ(sender.try_push(item), Push::Done);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(sender.closed());
}

TEST(Queue, ShuttingEndsBothSidesWhileTheyAreHeld) {
  auto [sender, receiver] = make_queue<int>(2);
  int wakes = 0;
  receiver.wake_with([&] { ++wakes; });
  int item = 7;
  ASSERT_EQ(sender.try_push(item), Push::Done);
  EXPECT_EQ(wakes, 1);
  const auto shut = sender.shutter();
  shut();
  EXPECT_EQ(wakes, 2);
  item = 8;
  EXPECT_EQ(sender.try_push(item), Push::Closed);
  EXPECT_TRUE(sender.closed());
  EXPECT_EQ(receiver.try_pop(), 7);
  EXPECT_TRUE(receiver.ended());
  EXPECT_FALSE(receiver.pop_wait());
  // The wakes are off: nothing more reaches the receiver's owner.
  sender.reset();
  EXPECT_EQ(wakes, 2);
  receiver.reset();
  shut();
}

// A coroutine waiting for requests on its own io_context sees the queue end when another
// thread shuts it.
TEST(Queue, ShuttingWakesAWaitingCoroutine) {
  auto [sender, receiver] = make_queue<int>(2);
  const auto shut = receiver.shutter();
  std::atomic<bool> ended{false};
  std::thread runner([&, receiver = std::move(receiver)]() mutable {
    asio::io_context context(1);
    Wakeup::of(context.get_executor());
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          while (co_await receiver.pop()) {
          }
          ended = true;
        },
        asio::detached);
    context.run();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  shut();
  runner.join();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace quorvel::agent
