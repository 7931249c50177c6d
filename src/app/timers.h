#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel::app {

// A waiting step of the root view; destroying the handle cancels it.
class Task {
 public:
  virtual ~Task() = default;
};

// The timers of the root view. Tests pass a clock of their own so that a 350 ms debounce or a
// 7200 s sweep runs without waiting. Main thread only.
class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `step` once, on the main thread, `delay` from now, unless the handle is gone by then.
  virtual std::unique_ptr<Task> after(std::chrono::milliseconds delay,
                                      std::function<void()> step) = 0;
};

// Timers of the Qt event loop.
std::shared_ptr<Timers> event_loop_timers();

}  // namespace quorvel::app
