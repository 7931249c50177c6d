#pragma once

namespace quorvel::meeting_helper {

// Seconds on one monotonic clock: every "now" of the capture rules, so tests can move time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

Clock& system_clock();

}  // namespace quorvel::meeting_helper
