#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/gate.h"

namespace quorvel {

// An unbounded first-in-first-out queue between threads. Either side may close it: sending then
// fails, and receiving gives what is left and then none. An optional wake-up runs on the sending
// thread after each item is queued (a UI passes one that posts to its main thread) until the
// receiving side switches it off. Any thread.
template <typename T>
class Channel final {
 public:
  explicit Channel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the channel is closed; the item is then dropped.
  bool send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_)
        return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    wake_();
    return true;
  }

  // Waits for an item; none once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take(lock);
  }

  // An item already queued, without waiting.
  std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }

  // Everything queued, in order.
  std::vector<T> drain() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(items_.begin()),
                       std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Switches the wake-up off before what it reaches goes away: once this returns it is not
  // running and never runs again. Items are still queued.
  void stop_waking() { wake_.close(); }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (items_.empty())
      return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  Wake wake_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace quorvel
