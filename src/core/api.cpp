/*
 * Sends JSON-RPC requests to the runtime through a client process, one line out and one line back
 * over its pipes. `connect` completes the command and passes it to `start`, which launches the
 * client and checks the protocol with a `hello` before handing out an Api. `request` numbers a
 * call and races the exchange against a deadline; `response` turns the reply into a result, a
 * refusal or a link error. The State behind an Api owns process, pipes and counter, so requests
 * must follow one another.
 */
#include "core/api.h"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/boost_process.h"
#include "base/process.h"
#include "core/frame.h"

namespace quorvel::core {

namespace asio = boost::asio;
namespace bp = boost::process::v2;

std::string envelope(std::uint64_t id, std::string_view method, const Json& params) {
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = id;
  request["method"] = method;
  request["params"] = params;
  return request.dump();
}

RequestResult<Json> response(const Json& reply, std::uint64_t id) {
  if (!reply.is_object())
    return std::unexpected(RequestError(Error("Unexpected Core response")));
  const auto found = reply.find("id");
  // The id must be a whole number that is not negative before it is compared: read as unsigned, -1
  // would become 18446744073709551615.
  const bool matches = found != reply.end() && found->is_number_integer() &&
                       (found->is_number_unsigned() || found->get<std::int64_t>() >= 0) &&
                       found->get<std::uint64_t>() == id;
  if (!matches) {
    return std::unexpected(RequestError(Error("Unexpected Core response")));
  }
  // Looked at before `result`, so a reply with both counts as refused; an `error` without a text
  // message gets the general reason.
  if (const auto error = reply.find("error"); error != reply.end()) {
    if (error->is_object()) {
      if (const auto message = error->find("message");
          message != error->end() && message->is_string()) {
        return std::unexpected(RequestError(RequestRejected{message->get<std::string>()}));
      }
    }
    return std::unexpected(RequestError(RequestRejected{"Core request failed"}));
  }
  const auto result = reply.find("result");
  if (result == reply.end())
    return std::unexpected(RequestError(Error("Core response has no result")));
  return *result;
}

}  // namespace quorvel::core

namespace quorvel::core::api {

using namespace asio::experimental::awaitable_operators;

std::chrono::seconds deadline(std::string_view method) {
  return method == "terminal.send" ? std::chrono::seconds(90) : std::chrono::seconds(30);
}

struct Api::State {
  bp::process child;
  asio::writable_pipe input;
  PipeReader output;
  std::uint64_t counter = 0;

  // Also runs when an Api is assigned over or a failed `hello` abandons one; a moved-from Api has
  // no State and kills nothing.
  ~State() {
    boost::system::error_code ignored;
    child.terminate(ignored);
  }
};

Api::Api(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because destroying the unique_ptr needs the whole type.
Api::Api(Api&&) noexcept = default;
Api& Api::operator=(Api&&) noexcept = default;
Api::~Api() = default;

asio::awaitable<Result<Api>> Api::connect(const Config& given) {
  // Copied before the first wait (and not taken by value: by-value parameters of class type
  // are not safe in GCC 12's coroutines).
  const Config config = given;
  auto command = co_await config.command();
  if (!command)
    co_return std::unexpected(command.error());
  command->arguments.insert(command->arguments.end(), {"connect", "--session", config.session});
  co_return co_await start(*command);
}

asio::awaitable<Result<Api>> Api::start(const Command& command) {
  process::block_broken_pipe_signal();
  auto executor = co_await asio::this_coro::executor;
  asio::writable_pipe input(executor);
  asio::readable_pipe output(executor);
  boost::system::error_code ec;
  // The error stream goes to the null device, so what this client prints there is not reported.
  bp::process child =
      process::start(executor, ec, bp::filesystem::path(command.program.string()),
                     command.arguments, bp::process_stdio{input, output, nullptr},
                     bp::process_environment(command.environment), process::UnblockBrokenPipe{});
  if (ec)
    co_return fail(Error(ec.message()).context("Could not connect to Wexal Core"));
  if (!input.is_open())
    co_return fail("Core input unavailable");
  if (!output.is_open())
    co_return fail("Core output unavailable");
  // From here the State owns the client, so the early returns below end it.
  Api api(std::unique_ptr<State>(
      new State{std::move(child), std::move(input), PipeReader(std::move(output)), 0}));
  Json params = Json::object();
  params["generation"] = 1;
  auto hello = co_await api.request("hello", params);
  if (!hello)
    co_return fail(hello.error().error());
  const auto generation = hello->is_object() ? hello->find("generation") : hello->end();
  // A reply that is not an object is ruled out first, which keeps `end()` from being read as a
  // value; 1.0 is refused because it is not an integer.
  if (!hello->is_object() || generation == hello->end() || !generation->is_number_integer() ||
      generation->get<std::int64_t>() != 1) {
    co_return fail("Unsupported Core protocol");
  }
  co_return api;
}

asio::awaitable<RequestResult<Json>> Api::request(std::string_view method, const Json& params) {
  auto& s = *state_;
  const std::uint64_t id = ++s.counter;
  const std::string line = envelope(id, method, params) + "\n";
  // Captures by reference: `line`, `id` and `s` stay in this coroutine's frame until the race
  // below is over.
  auto exchange = [&]() -> asio::awaitable<RequestResult<Json>> {
    auto [write_error, written] = co_await asio::async_write(s.input, asio::buffer(line),
                                                             asio::as_tuple(asio::use_awaitable));
    if (write_error)
      co_return std::unexpected(RequestError(
          Error(write_error.message()).context("Could not send the request to Wexal Core")));
    auto read = co_await s.output.read_line(kLargestFrame);
    if (!read)
      co_return std::unexpected(RequestError(read.error()));
    if (!*read)
      co_return std::unexpected(RequestError(Error("Core connection closed")));
    Json reply;
    try {
      reply = Json::parse(**read);
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(
          RequestError(Error(e.what()).context("Wexal Core sent a reply that is not JSON")));
    }
    co_return response(reply, id);
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline(method));
  // Whichever finishes first cancels the other. The exchange returns its failures as values, so a
  // broken pipe ends the race at once instead of waiting out the deadline.
  auto outcome = co_await (exchange() || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0)
    co_return std::get<0>(std::move(outcome));
  // A late reply could still arrive in the pipe, where the next request would read it and fail on
  // its id.
  co_return std::unexpected(
      RequestError(Error("deadline has elapsed")
                       .context("Core request timed out; it may have "
                                "completed. Reconnect before sending again.")));
}

}  // namespace quorvel::core::api
