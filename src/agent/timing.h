#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/queue.h"

namespace quorvel::agent {

// The time limits of an agent connection and the clock they are measured with. Tests shorten
// the limits or move the clock forward instead of waiting them out.
struct Timing {
  using Clock = std::chrono::steady_clock;

  // Requests to an agent program (set-up requests, Codex requests, the model listing).
  std::chrono::milliseconds request_limit = std::chrono::seconds(90);
  // How long a stopping agent program may take to exit before it is killed.
  std::chrono::milliseconds stop_wait = std::chrono::seconds(3);
  // The drivers' periodic check; also how often a moved clock is looked at.
  std::chrono::milliseconds tick = std::chrono::seconds(1);
  // How long Codex's error output is still collected after it exited.
  std::chrono::milliseconds diagnostics_wait = std::chrono::milliseconds(250);
  // Empty: the steady clock. Called on the connection thread only.
  std::function<Clock::time_point()> clock;

  Clock::time_point now() const { return clock ? clock() : Clock::now(); }
};

// Waits on the current io_context until `ready()` holds or the timing's clock reaches
// `deadline`; gives `ready()`. The io_context's thread only.
template <typename Ready>
boost::asio::awaitable<bool> wait_until(const Timing& timing, Timing::Clock::time_point deadline,
                                        Ready ready) {
  auto& wakeup = Wakeup::of(co_await boost::asio::this_coro::executor);
  for (;;) {
    const auto seen = wakeup.epoch();
    if (ready())
      co_return true;
    const auto now = timing.now();
    if (now >= deadline)
      co_return false;
    // A moved clock is only noticed on waking, so wake at least once a tick.
    co_await wakeup.wait(seen, std::min<Timing::Clock::duration>(deadline - now, timing.tick));
  }
}

}  // namespace quorvel::agent
