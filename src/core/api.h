#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/config.h"

namespace quorvel::core {

// A request the runtime received and refused; it shows as the runtime's reason alone.
struct RequestRejected {
  std::string reason;
};

// What a request to the runtime fails with: a refusal, or a broken, closed or timed-out link.
class RequestError final {
 public:
  RequestError(Error error) : error_(std::move(error)) {}  // NOLINT: an Error is one
  RequestError(RequestRejected rejected) : error_(Error(rejected.reason)), rejected_(true) {}
  bool rejected() const { return rejected_; }
  const Error& error() const { return error_; }
  std::string text() const { return error_.text(); }

 private:
  Error error_;
  bool rejected_ = false;
};

template <typename T>
using RequestResult = std::expected<T, RequestError>;

// The JSON-RPC request with its members in the order jsonrpc, id, method, params; compact.
std::string envelope(std::uint64_t id, std::string_view method, const Json& params);

// The `result` of a reply to request `id`, or why there is none.
RequestResult<Json> response(const Json& reply, std::uint64_t id);

}  // namespace quorvel::core

namespace quorvel::core::api {

// How long a request may take: 90 s for "terminal.send", 30 s for every other method.
std::chrono::seconds deadline(std::string_view method);

// The line-mode client: one runtime client process, one JSON line per request and per reply.
// Belongs to one task on one connection thread; requests run one at a time. Dropping it kills
// the client process; the runtime's terminals stay.
class Api final {
 public:
  // Starts the client and says hello.
  static boost::asio::awaitable<Result<Api>> connect(const Config& config);
  // Starts `command` as the client, arguments included, and says hello.
  static boost::asio::awaitable<Result<Api>> start(const Command& command);

  // `params` is read before the request first waits.
  boost::asio::awaitable<RequestResult<Json>> request(std::string_view method, const Json& params);

  Api(Api&&) noexcept;
  Api& operator=(Api&&) noexcept;
  ~Api();

  struct State;

 private:
  explicit Api(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::core::api
