/*
 * Runs an agent connection on its own thread and joins it to the chat through two bounded queues,
 * one for requests and one for events. `Client::start` makes the queues and the shared end state;
 * `run_connection` then waits for the earlier connections, runs the driver coroutine on an
 * `io_context`, reports a failure as an event and signals the end. Closing the request queue is
 * the driver's cue to finish, and the `ShutdownReceiver` lets the next connection wait for that.
 * The free functions at the end find an agent's program and word Codex's start-up failures.
 */
#include "agent/client.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/headless.h"
#include "agent/protocol.h"
#include "base/process.h"
#include "base/threads.h"
#include "environment/environment.h"

namespace quorvel::agent {

namespace asio = boost::asio;

// Shared by the sender and the copies of the receiver. `done` goes from false to true once and is
// read and written under the mutex.
struct ShutdownReceiver::State {
  mutable std::mutex mutex;
  mutable std::condition_variable done_changed;
  bool done = false;
};

void ShutdownReceiver::wait() const {
  std::unique_lock lock(state_->mutex);
  // The predicate covers an end that came before the wait began, as well as spurious wake-ups.
  state_->done_changed.wait(lock, [&] { return state_->done; });
}

bool ShutdownReceiver::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

namespace {

// The thread's end as its receivers see it; signalled once, also when the thread is dropped.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<ShutdownReceiver::State> state)
      : state_(std::move(state)) {}
  // A moved-from sender holds a null state, so its destructor signals nothing while the sender
  // travels from `start` into the thread.
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ~ShutdownSender() { send(); }

  void send() {
    if (!state_)
      return;
    {
      // Setting the flag under the lock keeps a waiter from missing the notification between
      // testing `done` and falling asleep.
      std::lock_guard lock(state_->mutex);
      state_->done = true;
    }
    state_->done_changed.notify_all();
    // Turns the destructor's later call into a no-op.
    state_.reset();
  }

 private:
  std::shared_ptr<ShutdownReceiver::State> state_;
};

std::string describe(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown error";
  }
}

// The connection thread, from waiting for the chat's earlier connections to the shutdown signal.
void run_connection(Driver driver, std::vector<ShutdownReceiver> earlier,
                    Receiver<json::Dynamic> requests, Sender<Event> events, ShutdownSender shutdown,
                    Timing timing) {
  // The chat's earlier connections end first, so two programs never resume one conversation.
  for (auto& receiver : earlier)
    receiver.wait();
  earlier.clear();
  // A write to a program that has gone should come back as an error the driver can report, since
  // the signal's default action would end the whole process.
  process::block_broken_pipe_signal();

  Result<> result;
  try {
    // Outlives the runtime, whose abandoned tasks may still refer to it while they are destroyed.
    Connection connection{std::move(requests), events, std::move(timing)};
    // This thread alone runs the context, so the driver's coroutines never run at the same time as
    // one another.
    asio::io_context context(1);
    Wakeup::of(context.get_executor());
    bool done = false;
    asio::co_spawn(context, driver(connection), [&](std::exception_ptr thrown, Result<> outcome) {
      result = thrown ? fail(Error(describe(thrown)).context("The agent connection stopped"))
                      : std::move(outcome);
      done = true;
      // Tasks the driver left behind (a reader of a program that is gone, say)
      // end with the runtime.
      context.stop();
    });
    context.run();
    // `run` also returns when no work is left. The driver is then suspended with nothing to resume
    // it, and its result was never set.
    if (!done)
      result = fail("Agent connection: the runtime stopped");
  } catch (const std::exception& error) {
    result = fail(Error(error.what()).context("The agent connection stopped"));
  }
  // A successful end sends no event. A failure is reported before the end is signalled, so its
  // reason does not trail behind the shutdown.
  if (!result)
    events.push_wait(event::Failed{result.error().text()});
  // The try block has already destroyed the runtime and the connection, so the driver's leftovers
  // are gone before the next connection starts.
  shutdown.send();
}

}  // namespace

// Counting from 1 leaves id 0 to the Codex driver, which sends its own initialize request under
// it. The counter sits behind a pointer because an atomic cannot be moved and a client can.
Client::Client(Sender<json::Dynamic> requests, ShutdownReceiver shutdown)
    : requests_(std::move(requests)),
      shutdown_(std::move(shutdown)),
      counter_(std::make_shared<std::atomic<std::uint64_t>>(1)) {}

Started Client::start(Driver driver, std::vector<ShutdownReceiver> earlier, Timing timing) {
  auto [request_sender, request_receiver] = make_queue<json::Dynamic>(kQueueCapacity);
  // The thread gets a copy of the event sender, because the catch block below still needs one to
  // report a failed start.
  auto [event_sender, event_receiver] = make_queue<Event>(kQueueCapacity);
  // If the thread cannot start, destroying its closure also destroys the `ShutdownSender`, which
  // signals the end, so a later connection does not wait forever.
  auto state = std::make_shared<ShutdownReceiver::State>();
  ShutdownReceiver receiver(state);
  try {
    // Quit may end the connection while the chat still holds its ends: shutting both queues
    // is what dropping the client and the receiver would do.
    threads().start(
        "agent-connection",
        [driver = std::move(driver), earlier = std::move(earlier),
         requests = std::move(request_receiver), events = event_sender,
         shutdown = ShutdownSender(state), timing = std::move(timing)]() mutable {
          run_connection(std::move(driver), std::move(earlier), std::move(requests),
                         std::move(events), std::move(shutdown), std::move(timing));
        },
        [requests = request_sender.shutter(), events = event_sender.shutter()] {
          requests();
          events();
        });
  } catch (const std::system_error& error) {
    // No thread: the connection ends at once with the system's reason.
    event_sender.push_wait(
        event::Failed{Error(error.what()).context("Could not start the agent connection").text()});
  }
  // The main thread never waits for the thread: the chat's next connection does, through the
  // shutdown receiver.
  return Started{Client(std::move(request_sender), std::move(receiver)), std::move(event_receiver)};
}

Started Client::after_shutdown(Provider provider, SavedSession session,
                               std::vector<ShutdownReceiver> earlier, Timing timing) {
  return start(
      [provider, session = std::move(session)](Connection& connection) {
        // The session lives in the driver, which `run_connection` holds until the runtime is gone,
        // so a reference to it stays valid while the coroutine runs.
        return connect_headless(provider, session, connection);
      },
      std::move(earlier), std::move(timing));
}

Result<> Client::send(json::Dynamic message) {
  // Tries once without waiting, since the caller is the main thread. A full queue refuses this
  // message but may take a later one; a closed queue is final.
  switch (requests_.try_push(message)) {
    case Push::Done:
      return {};
    case Push::Full:
      return fail(std::string(kNoCapacity));
    case Push::Closed:
      break;
  }
  return fail(std::string(kChannelClosed));
}

Result<std::uint64_t> Client::request(std::string_view method, json::Dynamic params) {
  // A moved-from client has no counter and is treated like a closed connection.
  if (!counter_)
    return fail(std::string(kChannelClosed));
  const std::uint64_t id = counter_->fetch_add(1);
  if (auto sent = send(make_request(id, method, std::move(params))); !sent)
    return std::unexpected(std::move(sent.error()));
  return id;
}

Result<> Client::respond(json::Dynamic id, json::Dynamic result) {
  return send(make_response(std::move(id), std::move(result)));
}

Result<> Client::unsupported(json::Dynamic id) {
  // In JSON-RPC, -32601 is the code for a method that was not found.
  return send(make_error(std::move(id), -32601, "This request is not supported by Quorvel."));
}

ShutdownReceiver Client::shutdown() && {
  // Dropping the sender closes the queue. The call needs an rvalue because the client can send
  // nothing afterwards.
  requests_.reset();
  return shutdown_;
}

Result<std::filesystem::path> binary_for(std::string_view name) {
  return environment::find_program(name);
}

std::optional<std::string> startup_failure(std::string_view error_output,
                                           std::optional<int> exit_code) {
  std::string text(error_output);
  // The needles below must be lower case to match. The cast to unsigned char matters, as `tolower`
  // is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
  std::string message;
  // The first match wins and known texts outrank the exit code: "Error loading config" with exit
  // code 1 gives the configuration sentence.
  if (has("env: node:") || has("node: command not found")) {
    message =
        "Codex could not find Node.js. Make Node available in your login shell, then restart "
        "Quorvel.";
  } else if (has("error loading config") || has("failed to parse config")) {
    message =
        "Codex could not load its configuration. Open Codex in a terminal to fix its "
        "configuration, then reconnect.";
  } else if (has("unexpected argument") || has("unrecognized subcommand")) {
    message =
        "This Codex installation does not support the connection command. Update the Codex "
        "CLI, then reconnect.";
  } else if (exit_code) {
    message = fmt::format(
        "Codex stopped during startup (exit code {}). Open Codex in a terminal to check its "
        "setup, then reconnect.",
        *exit_code);
  } else {
    return std::nullopt;
  }
  return message + " Your saved conversation has been kept.";
}

}  // namespace quorvel::agent
