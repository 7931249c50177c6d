#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "core/connection.h"

namespace quorvel::testing {

// Waits for a runtime connection's events, woken by its thread.
class ConnectionEvents {
 public:
  std::function<void()> wake() {
    return [this] {
      std::lock_guard lock(mutex_);
      woke_ = true;
      cv_.notify_all();
    };
  }
  // The next event, or none once the connection has finished or `limit` has passed.
  std::optional<core::Event> next(core::Connection& connection,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (auto event = connection.try_receive())
        return event;
      if (connection.finished())
        return std::nullopt;
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return woke_; }))
        return std::nullopt;
      woke_ = false;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woke_ = false;
};

}  // namespace quorvel::testing
