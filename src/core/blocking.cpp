#include "core/blocking.h"

#include <system_error>

#include "base/threads.h"

namespace quorvel::core {

void run_blocking(std::function<void()> job) {
  auto shared = std::make_shared<std::function<void()>>(std::move(job));
  try {
    // Nothing to ask it: blocking work cannot be cut short, so quit waits for it.
    threads().start("core-blocking", [shared] { (*shared)(); }, {});
  } catch (const std::system_error&) {
    (*shared)();
  }
}

}  // namespace quorvel::core
