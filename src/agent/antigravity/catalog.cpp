/*
 * Runs "agy models" once, parses what it prints and serves that list for the rest of the
 * connection. The reader coroutine and serve_catalog share a Listing: the reader fills it, sets
 * done and rings, and serve_catalog waits for that or the deadline before it looks at the result.
 * Connected is pushed only after a non-empty list was parsed, so a setup problem ends the
 * connection with a failure before any request is answered.
 */
#include "agent/antigravity/catalog.h"

#include <algorithm>
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/cli/process.h"
#include "agent/protocol.h"
#include "base/utf8.h"
#include "json/writer.h"

namespace quorvel::agent::antigravity {

namespace asio = boost::asio;
namespace bp = cli::bp;

namespace {

constexpr std::string_view kInstall =
    "Install the Antigravity CLI and complete its setup, then reconnect";
constexpr std::string_view kRuntimeOnly = "Start Wexal Core to open the live Antigravity session.";

// The output of "agy models" and how the program ended.
struct Listing {
  std::string output;
  boost::system::error_code error;
  int status = 0;
  bool done = false;
};

// Runs detached and can outlast serve_catalog after a timeout, so it holds the process, the pipe
// and the listing through shared pointers.
asio::awaitable<void> list(std::shared_ptr<bp::process> child,
                           std::shared_ptr<asio::readable_pipe> pipe, std::shared_ptr<Listing> out,
                           std::function<void()> ring) {
  std::array<char, 8192> chunk;
  for (;;) {
    auto [error, read] =
        co_await pipe->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    out->output.append(chunk.data(), read);
    if (error == asio::error::eof)
      break;
    if (error) {
      out->error = error;
      break;
    }
  }
  // The exit is awaited only after the output has ended: a program blocked on a full pipe would
  // never exit.
  if (!out->error) {
    auto [error, code] = co_await child->async_wait(asio::as_tuple(asio::use_awaitable));
    out->error = error;
    out->status = child->native_exit_code();
  }
  // Set last, because the waiting side reads the other fields as soon as it sees this.
  out->done = true;
  ring();
}

// The id goes back just as it came, or as null when the message isn't an object or has none.
json::Dynamic reply_to(const json::Dynamic& message, const json::Dynamic& catalogue) {
  json::Dynamic id;
  if (message.is_object()) {
    if (auto found = message.find("id"); found != message.end())
      id = *found;
  }
  const bool listing = message.is_object() && message.contains("method") &&
                       message["method"].is_string() && message["method"] == method::model_list;
  if (listing) {
    json::Dynamic result = json::Dynamic::object();
    result["data"] = catalogue;
    // The whole list fits in one reply, so there is no further page to point to.
    result["nextCursor"] = nullptr;
    return make_response(std::move(id), std::move(result));
  }
  json::Dynamic error = json::Dynamic::object();
  error["message"] = kRuntimeOnly;
  json::Dynamic out = json::Dynamic::object();
  out["id"] = std::move(id);
  out["error"] = std::move(error);
  return out;
}

}  // namespace

asio::awaitable<Result<>> serve_catalog(Connection& connection) {
  const Timing& timing = connection.timing;
  // Taken before the launch, so starting the program counts against the limit too.
  const auto deadline = timing.now() + timing.request_limit;
  auto path = binary_for("agy");
  if (!path)
    co_return fail(std::move(path.error()).context(std::string(kInstall)));
  auto executor = co_await asio::this_coro::executor;
  auto output = std::make_shared<asio::readable_pipe>(executor);
  boost::system::error_code error;
  // The null entries give stdin and stderr the null device: the program can't wait for input, and
  // its error text stays out of the output that gets parsed.
  auto child = std::make_shared<bp::process>(
      cli::launch(executor, *path, {"models"}, bp::process_stdio{nullptr, *output, nullptr},
                  std::nullopt, error));
  if (error)
    co_return fail(Error::from_code(error).context(std::string(kInstall)));

  auto listing = std::make_shared<Listing>();
  asio::co_spawn(executor, list(child, output, listing, Wakeup::of(executor).ringer()),
                 asio::detached);
  if (!co_await wait_until(timing, deadline, [&] { return listing->done; })) {
    // Abandoned: the program goes, and so does the reader of its output.
    child->terminate(error);
    // Closing the pipe ends the pending read with an error, which makes list leave its loop
    // without waiting for the exit.
    output->close(error);
    co_return fail(Error("deadline has elapsed").context("Antigravity model discovery timed out"));
  }
  if (listing->error)
    co_return fail(Error::from_code(listing->error).context(std::string(kInstall)));
  // Checked before parsing, since a failed run may still have printed something.
  if (listing->status != 0)
    co_return fail(
        "Antigravity could not load models. Open its CLI, finish sign-in, and reconnect.");
  if (!utf8::valid(listing->output))
    co_return fail("invalid UTF-8 in the model list");
  const auto found = models(listing->output);
  if (found.empty())
    co_return fail("Antigravity returned no models. Check its CLI setup and reconnect.");
  auto catalogue = json::to_dynamic(found);
  if (!catalogue)
    co_return fail(std::move(catalogue.error()));

  if (!co_await connection.events.push(event::Connected{}))
    co_return fail(std::string(kChannelClosed));
  for (;;) {
    auto message = co_await connection.requests.pop();
    // An empty pop means the queue was closed, which is the normal end and not a failure.
    if (!message)
      co_return Result<>{};
    Event reply = event::Message{reply_to(*message, *catalogue)};
    if (!co_await connection.events.push(std::move(reply)))
      co_return fail(std::string(kChannelClosed));
  }
}

}  // namespace quorvel::agent::antigravity
