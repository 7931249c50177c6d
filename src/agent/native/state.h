#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/native/runtime.h"
#include "agent_records/provider.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::log {
class Log;
}

namespace quorvel::agent::native {

// The agent's state word from the terminal record, its screen and its log: "exited",
// "starting", "idle", "working", "blocked", or the runtime's own word. Fails only when the screen
// cannot be read. On the connection thread.
boost::asio::awaitable<Result<std::string>> state(Runtime& runtime, const json::Dynamic& record,
                                                  const log::Log& log, Provider provider);
// The state from a screen already read (what `state` does after its read). Any thread.
// `record` is the terminal's record, which Antigravity's status file is found through.
std::string state_of(std::string_view screen, const log::Log& log, Provider provider,
                     const json::Dynamic& record = json::Dynamic());
// Whether a message may be typed now; a steer may go to a working agent. Any thread.
bool accepts_message(std::string_view state, bool steer);

}  // namespace quorvel::agent::native
