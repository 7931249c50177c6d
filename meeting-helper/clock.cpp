/*
 * Reads steady_clock as seconds behind the Clock interface, through one shared instance that
 * system_clock makes on first use.
 */
#include "clock.h"

#include <chrono>

namespace quorvel::meeting_helper {
namespace {

class SteadyClock final : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& system_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace quorvel::meeting_helper
