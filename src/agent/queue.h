#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/gate.h"

namespace quorvel::agent {

// Wakes the coroutines of one io_context that wait for a queue, from any thread. Every waiter is
// woken by every ring; each looks again at what it waits for. One per io_context (a service).
class Wakeup final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit Wakeup(boost::asio::execution_context& context);
  ~Wakeup() override;

  // The wakeup of the io_context that runs `executor`. On that io_context's thread.
  static Wakeup& of(const boost::asio::any_io_executor& executor);

  // Wakes every waiter. Any thread; does nothing once the io_context has shut down.
  std::function<void()> ringer() const;
  // Read before looking at the queues; `wait` returns at once when a ring came after it.
  std::uint64_t epoch() const;
  // Returns when rung after `seen` was read, or after `limit`. Its io_context's thread only.
  boost::asio::awaitable<void> wait(std::uint64_t seen, std::chrono::steady_clock::duration limit);

 private:
  void shutdown() override;

  struct Shared;
  std::shared_ptr<Shared> shared_;
};

enum class Push : std::uint8_t { Done, Full, Closed };

namespace detail {

// Shared so that a sender can call it outside the lock; closed by the end that installed it.
using Wake = std::shared_ptr<quorvel::Wake>;

template <typename T>
struct QueueState {
  explicit QueueState(std::size_t capacity) : cells(capacity) {}

  std::mutex mutex;
  std::condition_variable changed;
  // Not `slots`: the queue is included where Qt defines that word.
  std::vector<std::optional<T>> cells;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::size_t blocked = 0;
  // Closed for both ends at once (at quit), whoever is still holding one.
  bool shut = false;
  // A reader found the queue empty, so the next item (or the close) must wake it.
  bool reader_waiting = true;
  // A writer found the queue full, so the next free slot (or the close) must wake it.
  bool writer_waiting = false;
  Wake on_item;
  Wake on_space;
};

// The wake to call when `waiting` was set, clearing it.
inline Wake claim(bool& waiting, const Wake& wake) {
  if (!waiting)
    return nullptr;
  waiting = false;
  return wake;
}

inline void call(const Wake& wake) {
  if (wake)
    (*wake)();
}

inline Wake make_wake(std::function<void()> wake) {
  return std::make_shared<quorvel::Wake>(std::move(wake));
}

// Switches a wake off that was taken out of the state: once this returns it is not running on
// any other thread and never runs again.
inline void retire(const Wake& wake) {
  if (wake)
    wake->close();
}

// Shuts the queue for both ends: pushes fail, pops get what is queued and then none. Waiters are
// woken once, then the wakes are switched off. Any thread.
template <typename T>
void shut(const std::shared_ptr<QueueState<T>>& state) {
  Wake item, space;
  {
    std::lock_guard lock(state->mutex);
    if (state->shut)
      return;
    state->shut = true;
    item = std::move(state->on_item);
    space = std::move(state->on_space);
    state->changed.notify_all();
  }
  call(item);
  call(space);
  retire(item);
  retire(space);
}

// Gives a function that shuts the queue, holding it only weakly.
template <typename T>
std::function<void()> shutter(const std::shared_ptr<QueueState<T>>& state) {
  return [weak = std::weak_ptr<QueueState<T>>(state)] {
    if (auto held = weak.lock())
      shut(held);
  };
}

}  // namespace detail

// The sending end of a bounded queue. Copies are further senders; the queue closes for its
// receivers when the last sender is gone.
template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value` (moving from it) unless the queue is full or has no receiver. Never blocks.
  // Any thread.
  Push try_push(T& value) {
    if (!state_)
      return Push::Closed;
    auto& s = *state_;
    detail::Wake wake;
    {
      std::lock_guard lock(s.mutex);
      if (s.receivers == 0 || s.shut)
        return Push::Closed;
      if (s.count == s.cells.size()) {
        s.writer_waiting = true;
        return Push::Full;
      }
      s.cells[(s.head + s.count) % s.cells.size()].emplace(std::move(value));
      ++s.count;
      wake = detail::claim(s.reader_waiting, s.on_item);
      if (s.blocked > 0)
        s.changed.notify_all();
    }
    detail::call(wake);
    return Push::Done;
  }

  // Waits for room, blocking the calling thread; false when no receiver is left. Never on the
  // main thread, nor inside an io_context.
  bool push_wait(T value) {
    auto& s = *state_;
    for (;;) {
      switch (try_push(value)) {
        case Push::Done:
          return true;
        case Push::Closed:
          return false;
        case Push::Full:
          break;
      }
      std::unique_lock lock(s.mutex);
      ++s.blocked;
      s.changed.wait(lock, [&] { return s.receivers == 0 || s.shut || s.count < s.cells.size(); });
      --s.blocked;
    }
  }

  // Waits for room on the current io_context; false when no receiver is left. The io_context's
  // thread only. Pass a named value: GCC 12 destroys twice a temporary that is converted inside
  // a co_await expression (`push(event::Message{...})`).
  boost::asio::awaitable<bool> push(T value) {
    auto& wakeup = Wakeup::of(co_await boost::asio::this_coro::executor);
    attach(wakeup);
    for (;;) {
      const auto seen = wakeup.epoch();
      switch (try_push(value)) {
        case Push::Done:
          co_return true;
        case Push::Closed:
          co_return false;
        case Push::Full:
          break;
      }
      co_await wakeup.wait(seen, std::chrono::hours(1));
    }
  }

  // Has `wakeup` rung when room frees up, unless something else was attached before.
  void attach(Wakeup& wakeup) {
    std::lock_guard lock(state_->mutex);
    if (!state_->on_space && !state_->shut)
      state_->on_space = detail::make_wake(wakeup.ringer());
  }

  // Whether every receiver is gone. Any thread.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0 || state_->shut;
  }

  // A function that closes the queue for both ends, for whoever must end it while the ends are
  // still held (quit). Any thread, also after the queue is gone.
  std::function<void()> shutter() const { return detail::shutter(state_); }

  void reset() {
    if (!state_)
      return;
    auto& s = *state_;
    detail::Wake wake, retired;
    {
      std::lock_guard lock(s.mutex);
      if (--s.senders == 0) {
        wake = detail::claim(s.reader_waiting, s.on_item);
        retired = std::move(s.on_space);
        s.changed.notify_all();
      }
    }
    detail::call(wake);
    detail::retire(retired);
    state_.reset();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end of a bounded queue. Copies are further receivers; the queue closes for its
// senders when the last receiver is gone, and what it still holds is dropped.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(const Receiver& other) : Receiver(other.state_) {}
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // The oldest item, or none when the queue is empty for now. Never blocks. Any thread.
  std::optional<T> try_pop() {
    auto& s = *state_;
    detail::Wake wake;
    std::optional<T> out;
    {
      std::lock_guard lock(s.mutex);
      if (s.count == 0) {
        s.reader_waiting = true;
        return std::nullopt;
      }
      out = std::move(s.cells[s.head]);
      s.cells[s.head].reset();
      s.head = (s.head + 1) % s.cells.size();
      --s.count;
      // A waiting writer is woken once half the queue is free, not for every slot, so that a
      // fast writer and a slow reader do not trade a wake-up per item.
      if (s.count <= s.cells.size() / 2)
        wake = detail::claim(s.writer_waiting, s.on_space);
      if (s.blocked > 0)
        s.changed.notify_all();
    }
    detail::call(wake);
    return out;
  }

  // Blocks until an item comes; none once the queue is closed and empty. Never on the main
  // thread, nor inside an io_context.
  std::optional<T> pop_wait() {
    for (;;) {
      if (auto item = try_pop())
        return item;
      auto& s = *state_;
      std::unique_lock lock(s.mutex);
      if (s.count == 0 && (s.senders == 0 || s.shut))
        return std::nullopt;
      ++s.blocked;
      s.changed.wait(lock, [&] { return s.count > 0 || s.senders == 0 || s.shut; });
      --s.blocked;
    }
  }

  // Waits on the current io_context for an item; none once the queue is closed and empty. The
  // io_context's thread only.
  boost::asio::awaitable<std::optional<T>> pop() {
    auto& wakeup = Wakeup::of(co_await boost::asio::this_coro::executor);
    attach(wakeup);
    for (;;) {
      const auto seen = wakeup.epoch();
      if (auto item = try_pop())
        co_return item;
      if (ended())
        co_return std::nullopt;
      co_await wakeup.wait(seen, std::chrono::hours(1));
    }
  }

  // Calls `wake` on the sending thread when an item arrives after this queue was last found
  // empty, and when the queue closes; the callee posts to its own thread and drains there with
  // `try_pop` until it finds nothing. Called at once when items are already waiting. Dropping the
  // last receiver switches it off (waiting out a call in flight), so it may capture its owner.
  void wake_with(std::function<void()> wake) {
    auto shared = detail::make_wake(std::move(wake));
    detail::Wake replaced;
    bool now = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->shut)
        return;
      replaced = std::exchange(state_->on_item, shared);
      now = state_->count > 0 || state_->senders == 0;
      state_->reader_waiting = !now;
    }
    detail::retire(replaced);
    if (now)
      detail::call(shared);
  }

  // Has `wakeup` rung when an item arrives, unless something else was attached before.
  void attach(Wakeup& wakeup) {
    std::lock_guard lock(state_->mutex);
    if (!state_->on_item && !state_->shut)
      state_->on_item = detail::make_wake(wakeup.ringer());
  }

  // No sender is left and nothing is queued: no item will ever come. Any thread.
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return (state_->senders == 0 || state_->shut) && state_->count == 0;
  }

  // As `Sender::shutter`.
  std::function<void()> shutter() const { return detail::shutter(state_); }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

  void reset() {
    if (!state_)
      return;
    auto& s = *state_;
    detail::Wake wake, retired;
    std::vector<std::optional<T>> dropped;
    {
      std::lock_guard lock(s.mutex);
      if (--s.receivers == 0) {
        dropped.swap(s.cells);
        s.head = 0;
        s.count = 0;
        wake = detail::claim(s.writer_waiting, s.on_space);
        // A sender may have claimed it already and call it after the lock: `retire` waits
        // that call out, and later ones find it closed.
        retired = std::move(s.on_item);
        s.changed.notify_all();
      }
    }
    detail::retire(retired);
    detail::call(wake);
    state_.reset();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

// A bounded multi-producer, multi-consumer queue.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quorvel::agent
