#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/queue.h"
#include "agent/timing.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "core/config.h"
#include "json/document.h"
#include "session_guidance/session_guidance.h"

namespace quorvel::agent {

// The capacity of both queues of a connection.
inline constexpr std::size_t kQueueCapacity = 128;
// A queue's two reasons for refusing a message.
inline constexpr std::string_view kNoCapacity = "Agent connection: no available capacity";
inline constexpr std::string_view kChannelClosed = "Agent connection: channel closed";

namespace event {
// The driver is ready (for the headless drivers: the model catalogue is known).
struct Connected {
  bool operator==(const Connected&) const = default;
};
// A notification, server request or response of the agent protocol.
struct Message {
  json::Dynamic value;
  bool operator==(const Message&) const = default;
};
// The driver ended with this error (its whole chain); nothing follows it.
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
}  // namespace event

// What a connection delivers to its chat.
using Event = std::variant<event::Connected, event::Message, event::Failed>;
using EventReceiver = Receiver<Event>;

// The end of a connection thread, which a later connection of the same chat waits for. Copies
// wait for the same end.
class ShutdownReceiver {
 public:
  // Blocks until the thread has finished. The connection threads use it, never the main thread.
  void wait() const;
  // Whether the thread has finished. Any thread.
  bool finished() const;

  struct State;
  explicit ShutdownReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// What a driver is lent by its connection thread, on that thread.
struct Connection {
  // Messages from the chat; ended once the chat dropped its client.
  Receiver<json::Dynamic> requests;
  // Events towards the chat; a push fails only when the chat dropped its receiver.
  Sender<Event> events;
  Timing timing;
};

// A driver runs until the chat closes its queue (success) or it cannot go on (the error).
using Driver = std::function<boost::asio::awaitable<Result<>>(Connection&)>;

struct Started;

// The chat's handle of one agent connection, whose driver runs on a thread of its own. Every call
// is non-blocking; main thread. Dropping the handle (or `shutdown`) closes the request queue,
// which ends the driver; quit (`drain_threads`) shuts both queues while the chat still holds them.
class Client {
 public:
  // A headless connection: the agent's own program behind the agent protocol. The thread first
  // waits for every earlier connection in `earlier`, in order.
  static Started after_shutdown(Provider provider, SavedSession session,
                                std::vector<ShutdownReceiver> earlier, Timing timing = {});
  // An in-terminal connection: the agent's own interface in a runtime terminal of `config`,
  // followed through its screen and its session log. Waits for `earlier` as above. `guidance` is
  // the session guidance the chat prepared (its text and hand-off note reach the agent).
  static Started in_terminal(Provider provider, SavedSession session,
                             std::vector<ShutdownReceiver> earlier, core::Config config,
                             std::optional<session_guidance::Guidance> guidance = std::nullopt,
                             Timing timing = {});
  // A connection whose thread runs `driver` (the headless body, or a test's own).
  static Started start(Driver driver, std::vector<ShutdownReceiver> earlier, Timing timing = {});

  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues {id, method, params} and gives the id; ids count from 1 and are used up even when
  // the queue refuses the message.
  Result<std::uint64_t> request(std::string_view method, json::Dynamic params);
  // Answers a server request with {id, result}.
  Result<> respond(json::Dynamic id, json::Dynamic result);
  // Declines a server request with -32601 "This request is not supported by Quorvel.".
  Result<> unsupported(json::Dynamic id);
  // Closes the connection; the receiver tells when its thread has finished.
  ShutdownReceiver shutdown() &&;

 private:
  Client(Sender<json::Dynamic> requests, ShutdownReceiver shutdown);
  Result<> send(json::Dynamic message);

  Sender<json::Dynamic> requests_;
  ShutdownReceiver shutdown_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

struct Started {
  Client client;
  EventReceiver events;
};

// The agent's program `name` on the merged search path (absolute folders only, an executable
// regular file); fails with "Could not find NAME". Any thread.
Result<std::filesystem::path> binary_for(std::string_view name);

// The sentence for a Codex program that ended during its start-up, from its error output and its
// exit code (none when a signal ended it); none when nothing is recognised. Any thread.
std::optional<std::string> startup_failure(std::string_view error_output,
                                           std::optional<int> exit_code);

}  // namespace quorvel::agent
