/*
 * Builds, classifies and transports the JSON messages exchanged with an agent program, one value
 * per line. Incoming bytes pass through `LineReader`, which keeps what follows a line feed for the
 * next call, then through `read_message`, which checks length and completeness before parsing.
 * `write_message` goes the other way, encoding fully before it touches the pipe. Failures travel
 * as `Result` errors, and `unreadable` later tells some of them apart by their exact message text.
 */
#include "agent/protocol.h"
#include "base/process.h"
#include "base/utf8.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace quorvel::agent {

namespace asio = boost::asio;

std::optional<Shape> shape(const json::Dynamic& message) {
  if (!message.is_object())
    return std::nullopt;
  // Only the presence of keys counts: {"id":7,"result":{}} is a response, and so is an object with
  // neither `method` nor `id`.
  if (!message.contains("method"))
    return Shape::Response;
  return message.contains("id") ? Shape::Request : Shape::Notification;
}

std::optional<std::uint64_t> numeric_id(const json::Dynamic& message) {
  if (!message.is_object())
    return std::nullopt;
  auto id = message.find("id");
  if (id == message.end())
    return std::nullopt;
  if (id->is_number_unsigned())
    return id->get<std::uint64_t>();
  // Takes non-negative numbers held in signed form; -1, 7.5 and "7" all end as none.
  if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(id->get<std::int64_t>());
  return std::nullopt;
}

json::Dynamic make_request(json::Dynamic id, std::string_view method, json::Dynamic params) {
  json::Dynamic out = json::Dynamic::object();
  out["id"] = std::move(id);
  out["method"] = method;
  out["params"] = std::move(params);
  return out;
}

json::Dynamic make_notification(std::string_view method, json::Dynamic params) {
  json::Dynamic out = json::Dynamic::object();
  out["method"] = method;
  out["params"] = std::move(params);
  return out;
}

json::Dynamic make_response(json::Dynamic id, json::Dynamic result) {
  json::Dynamic out = json::Dynamic::object();
  out["id"] = std::move(id);
  out["result"] = std::move(result);
  return out;
}

json::Dynamic make_error(json::Dynamic id, std::int64_t code, std::string_view message) {
  json::Dynamic error = json::Dynamic::object();
  error["code"] = code;
  error["message"] = message;
  json::Dynamic out = json::Dynamic::object();
  out["id"] = std::move(id);
  out["error"] = std::move(error);
  return out;
}

LineReader::LineReader(asio::readable_pipe pipe)
    : pipe_(std::move(pipe)), buffer_(std::make_unique<char[]>(kBuffer)) {}

asio::awaitable<boost::system::error_code> LineReader::read_line(std::string& line,
                                                                 std::size_t limit) {
  for (;;) {
    if (begin_ < end_) {
      // `line` must not already exceed `limit`, or this subtraction wraps around. With limit 10, 8
      // bytes in `line` and 5 buffered without a line feed, 2 are taken and 3 stay for the next
      // call.
      const std::size_t room = limit - line.size();
      const std::size_t available = std::min(end_ - begin_, room);
      const char* start = buffer_.get() + begin_;
      const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
      const std::size_t take = feed ? static_cast<std::size_t>(feed - start) + 1 : available;
      line.append(start, take);
      begin_ += take;
      if (feed || line.size() >= limit)
        co_return boost::system::error_code{};
    }
    auto [error, read] = co_await pipe_.async_read_some(asio::buffer(buffer_.get(), kBuffer),
                                                        asio::as_tuple(asio::use_awaitable));
    begin_ = 0;
    end_ = read;
    // An error that came with bytes is passed over so those bytes are delivered first; the next
    // read with nothing to give reports its own error.
    if (error && read == 0)
      co_return error;
  }
}

asio::awaitable<Result<json::Dynamic>> read_message(LineReader& reader) {
  std::string line;
  // One byte beyond the limit is enough to tell a line of exactly 16777216 bytes, which passes,
  // from a longer one.
  const auto error = co_await reader.read_line(line, kMessageLimit + 1);
  // End of stream goes on to the checks below, since `line` shows whether it fell between messages
  // or inside one.
  if (error && error != asio::error::eof)
    co_return fail(Error::from_code(error));
  if (line.empty())
    co_return fail(std::string(kAgentDisconnected));
  // Must come before the line feed check: a line cut off at the limit usually lacks its feed and
  // would be reported as truncated.
  if (line.size() > kMessageLimit)
    co_return fail(std::string(kMessageTooLong));
  if (line.back() != '\n')
    co_return fail("Agent sent a truncated message");
  auto document = json::Document::parse(std::move(line), json::LoneSurrogates::Replace);
  if (!document)
    co_return fail(std::move(document.error()).context(std::string(kInvalidMessage)));
  co_return document->root().to_dynamic();
}

bool unreadable(const Error& error) {
  // Matches the texts `read_message` fails with, so both must use the same constants. A truncated
  // message does not count.
  return error.message() == kInvalidMessage || error.message() == kMessageTooLong;
}

std::string shown(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit * 4));
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    // Tested only while text remains, so exactly `limit` characters get no "…". With limit 3,
    // "abcd" becomes "abc…".
    if (count == limit) {
      out += "…";
      break;
    }
    const char32_t c = utf8::next(text, at);
    const bool kept = c == '\n' || c == '\t' || (!utf8::is_control(c) && !utf8::is_format(c));
    utf8::append(out, kept ? c : U'\uFFFD');
  }
  return out;
}

asio::awaitable<Result<>> write_message(asio::writable_pipe& out, const json::Dynamic& message) {
  process::block_broken_pipe_signal();
  std::string text;
  try {
    text = message.dump();
  } catch (const json::Dynamic::exception& error) {
    co_return fail(Error(error.what()).context("Could not encode a message for the agent"));
  }
  // Measured before the line feed is added, so 16777216 bytes of JSON pass and 16777217 are
  // written.
  if (text.size() > kMessageLimit)
    co_return fail("Message exceeds 16 MB");
  text.push_back('\n');
  auto [error, written] =
      co_await asio::async_write(out, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  // The program went away: the same end as when its output closes, whichever is seen first.
  if (error == asio::error::broken_pipe)
    co_return fail(std::string(kAgentDisconnected));
  if (error)
    co_return fail(Error::from_code(error));
  co_return Result<>{};
}

}  // namespace quorvel::agent
