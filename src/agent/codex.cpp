/*
 * Runs Codex as a child program and carries messages between it and the chat. `serve` launches the
 * program, gathers its error output on the side, lends its pipes to `transport`, then stops it and
 * looks for a clearer sentence if start-up failed. `transport` sends the initialize request and
 * then loops over a timer tick, the chat's messages and Codex's messages, handling one per pass
 * and sleeping when all are quiet. `CodexStartup` tells `serve` how far start-up got and whether
 * Codex went away by itself. The coroutines share one executor and, under a connection thread,
 * need no locks.
 */
#include "agent/codex.h"

#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <map>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/cli/process.h"
#include "base/utf8.h"
#include "version/version.h"

namespace quorvel::agent {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kDiagnosticsLimit = 8192;
constexpr std::string_view kStartFailure =
    "Could not start Codex. Install the Codex CLI and sign in there, then reconnect.";
constexpr std::string_view kTimedOut =
    "Codex request timed out. Reconnect to inspect the saved conversation; the last request will "
    "not be sent again automatically.";

// What Codex wrote to its error output, of which the first 8192 bytes are kept.
struct Diagnostics {
  std::string bytes;
  // Set once the error output has ended; `serve` waits for it before reading the bytes.
  bool done = false;
};

// Reads Codex's error output to its end, so that Codex never blocks on a full pipe.
asio::awaitable<void> collect(std::shared_ptr<asio::readable_pipe> pipe,
                              std::shared_ptr<Diagnostics> out, std::function<void()> ring) {
  std::array<char, 4096> chunk;
  for (;;) {
    auto [error, read] =
        co_await pipe->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // The difference cannot wrap, because the size never passes the limit. With 8000 bytes held, a
    // read of 4096 keeps 192; later reads keep none but still drain the pipe.
    const std::size_t keep = std::min(read, kDiagnosticsLimit - out->bytes.size());
    out->bytes.append(chunk.data(), keep);
    if (error)
      break;
  }
  out->done = true;
  // Wakes `serve`, which may be waiting for `done`.
  ring();
}

json::Dynamic initialize_request() {
  json::Dynamic info = json::Dynamic::object();
  info["name"] = "quorvel";
  info["title"] = "Quorvel";
  info["version"] = version::application();
  json::Dynamic params = json::Dynamic::object();
  params["clientInfo"] = std::move(info);
  return make_request(0, method::initialize, std::move(params));
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // `next` moves `at` forward, so the loop has no step of its own. The bytes may be invalid or end
  // in the middle of a character, as the limit cuts without regard to characters.
  for (std::size_t at = 0; at < bytes.size();)
    utf8::append(out, utf8::next(bytes, at));
  return out;
}

std::optional<int> exit_code_of(const cli::bp::process& child) {
  // This is the raw wait status, which must be unpacked: an exit with code 1 is commonly stored as
  // 256. A death by signal has no exit code and gives none.
  const int status = child.native_exit_code();
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

asio::awaitable<Result<>> transport(LineReader reader, asio::writable_pipe& writer,
                                    Receiver<json::Dynamic> requests, Sender<Event>& events,
                                    CodexStartup& startup, const Timing& timing) {
  auto executor = co_await asio::this_coro::executor;
  auto& wakeup = Wakeup::of(executor);
  if (auto sent = co_await write_message(writer, initialize_request()); !sent) {
    // A failed write suggests that Codex has gone, so `serve` may consult its exit code.
    startup.ended_by_itself = true;
    co_return fail(std::move(sent.error()));
  }

  auto [sender, codex] = make_queue<cli::Entry>(kQueueCapacity);
  // Shared because the detached reader may still hold it after this coroutine has returned, and
  // because the pipe is closed from here at the end.
  auto shared_reader = std::make_shared<LineReader>(std::move(reader));
  asio::co_spawn(executor, cli::read_messages(shared_reader, std::move(sender)), asio::detached);
  // Both queues use the wakeup the loop sleeps on, so one wait covers the chat and Codex.
  requests.attach(wakeup);
  codex.attach(wakeup);

  // Requests still without a reply, by the time they were sent. The initialize request is already
  // on its way as id 0, so the handshake has the same time limit as the rest.
  std::map<std::uint64_t, Timing::Clock::time_point> pending{{0, timing.now()}};
  // The tick is paced by the clock itself, while the age of requests is measured with
  // `timing.now()`; the two must not be mixed.
  auto next_tick = Timing::Clock::now();
  std::minstd_rand random(std::random_device{}());
  enum Source { Tick, Chat, Codex };
  std::array<Source, 3> order{Tick, Chat, Codex};

  auto loop = [&]() -> asio::awaitable<Result<>> {
    for (;;) {
      // Taken before the sources are looked at. Something that arrives after its source was found
      // empty then shows as a newer epoch, and the wait below does not sleep through it.
      const auto seen = wakeup.epoch();
      // A fresh order on every pass, so that no source starves the others.
      std::shuffle(order.begin(), order.end(), random);
      bool acted = false;
      for (const Source source : order) {
        if (source == Tick) {
          if (Timing::Clock::now() < next_tick)
            continue;
          next_tick = Timing::Clock::now() + timing.tick;
          const auto now = timing.now();
          // One overdue request ends the whole connection. As this runs once per tick, the limit
          // can be overrun by about a tick.
          for (const auto& [id, since] : pending) {
            if (now - since > timing.request_limit)
              co_return fail(std::string(kTimedOut));
          }
        } else if (source == Chat) {
          auto message = requests.try_pop();
          if (!message) {
            if (requests.ended())
              co_return Result<>{};
            continue;
          }
          // Messages with both a method and a numeric id expect a reply and are timed. The chat's
          // answers to Codex's own requests have no method and are not.
          if (message->is_object() && message->contains("method")) {
            if (auto id = numeric_id(*message))
              pending.insert_or_assign(*id, timing.now());
          }
          if (auto sent = co_await write_message(writer, *message); !sent) {
            startup.ended_by_itself = true;
            co_return fail(std::move(sent.error()));
          }
        } else {
          auto entry = codex.try_pop();
          if (!entry) {
            if (codex.ended()) {
              startup.ended_by_itself = true;
              co_return fail("Codex disconnected");
            }
            continue;
          }
          if (!*entry) {
            // Covers a failed read as well as a message that could not be understood; `unreadable`
            // tells them apart, and in the second case `serve` keeps the error as it is.
            startup.ended_by_itself = true;
            startup.unreadable = unreadable(entry->error());
            co_return fail(std::move(entry->error()));
          }
          json::Dynamic& message = **entry;
          // Codex numbers its own requests, and those ids may equal ours. A message {"id": 3,
          // "method": ...} is such a request and must not clear our pending request 3.
          const auto id = message.is_object() && !message.contains("method") ? numeric_id(message)
                                                                             : std::nullopt;
          if (id)
            pending.erase(*id);
          // The reply to the initialize request is used up here; the chat sees `Connected` or a
          // failure in its place.
          if (id && *id == 0) {
            if (auto error = message.find("error"); error != message.end()) {
              std::string text = "Unknown error";
              if (error->is_object()) {
                if (auto found = error->find("message");
                    found != error->end() && found->is_string())
                  text = found->get<std::string>();
              }
              co_return fail(Error(text).context("Codex initialization failed"));
            }
            // This goes out before `Connected`, so a chat that waits for that event sends its
            // requests after the handshake.
            const auto initialized =
                make_notification(method::initialized, json::Dynamic::object());
            if (auto sent = co_await write_message(writer, initialized); !sent) {
              startup.ended_by_itself = true;
              co_return fail(std::move(sent.error()));
            }
            startup.initialized = true;
            if (!co_await events.push(event::Connected{}))
              co_return fail(std::string(kChannelClosed));
          } else {
            // Replies, notifications and Codex's own requests all pass to the chat unchanged,
            // including a reply whose id is not pending.
            Event event = event::Message{std::move(message)};
            if (!co_await events.push(std::move(event)))
              co_return fail(std::string(kChannelClosed));
          }
        }
        acted = true;
        // One action per pass, then a new order. A quiet source moves on to the next instead, and
        // a tick counts as an action even if nothing has expired.
        break;
      }
      if (!acted) {
        // The sleep lasts until the next tick at most, so timeouts are noticed while both sides
        // are silent.
        const auto until_tick = next_tick - Timing::Clock::now();
        co_await wakeup.wait(seen, until_tick);
      }
    }
  };
  // The loop is a lambda so that each of its exits passes through the clean-up below.
  auto result = co_await loop();

  // Stop reading at once and let go of both queues; closing the input lets Codex end.
  boost::system::error_code ignored;
  // Closing the pipe fails the reader's outstanding read, which lets the detached coroutine
  // finish.
  shared_reader->pipe().close(ignored);
  codex.reset();
  requests.reset();
  writer.close(ignored);
  co_return result;
}

asio::awaitable<Result<>> serve(Connection& connection) {
  auto path = binary_for("codex");
  if (!path)
    co_return fail(std::move(path.error()).context(std::string(kStartFailure)));
  auto executor = co_await asio::this_coro::executor;
  asio::writable_pipe input(executor);
  asio::readable_pipe output(executor);
  // Shared with the detached collector, which may outlast this coroutine.
  auto errors = std::make_shared<asio::readable_pipe>(executor);
  boost::system::error_code error;
  cli::bp::process child =
      cli::launch(executor, *path, {"app-server", "--listen", "stdio://"},
                  cli::bp::process_stdio{input, output, *errors}, std::nullopt, error);
  if (error)
    co_return fail(Error::from_code(error).context(std::string(kStartFailure)));

  auto& wakeup = Wakeup::of(executor);
  auto diagnostics = std::make_shared<Diagnostics>();
  // Started before the first message is exchanged, so that early complaints are drained and kept.
  asio::co_spawn(executor, collect(errors, diagnostics, wakeup.ringer()), asio::detached);

  CodexStartup startup;
  const Timing& timing = connection.timing;
  auto result =
      co_await transport(LineReader(std::move(output)), input, std::move(connection.requests),
                         connection.events, startup, timing);

  // The child is stopped first, because its exit normally closes the error pipe and lets the
  // collector reach the end. The wait after it is bounded, as a process the child started may
  // still hold the pipe open.
  co_await cli::stop_child(child, timing.stop_wait);
  co_await wait_until(timing, timing.now() + timing.diagnostics_wait,
                      [&] { return diagnostics->done; });
  errors->close(error);

  // Once Codex is initialized, or has sent something unreadable, the error from `transport` is the
  // better explanation and stands.
  if (!result && !startup.initialized && !startup.unreadable) {
    // The exit status counts only when Codex went away by itself: after the driver closed its
    // input, an exit code says nothing about why start-up failed.
    const auto code = startup.ended_by_itself ? exit_code_of(child) : std::nullopt;
    // An exit with code 2 and no known text gives the sentence with "exit code 2". With neither a
    // known text nor a code, the original error is returned.
    if (auto sentence = startup_failure(decode_lossy(diagnostics->bytes), code))
      co_return fail(std::move(*sentence));
  }
  co_return result;
}

}  // namespace quorvel::agent
