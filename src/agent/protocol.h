#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/system/error_code.hpp>

#include "base/error.h"
#include "json/document.h"

// The agent protocol between the chats and the drivers: JSON objects on in-process queues, and
// towards the agents' programs one JSON value per line.
namespace quorvel::agent {

// The longest JSON text written to an agent program (its line feed comes on top), and the longest
// line read from one (its line feed included).
inline constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;

// The methods the chats and the drivers exchange.
namespace method {
// Requests of the chats.
inline constexpr std::string_view thread_start = "thread/start";
inline constexpr std::string_view thread_resume = "thread/resume";
inline constexpr std::string_view thread_turns_list = "thread/turns/list";
inline constexpr std::string_view turn_start = "turn/start";
inline constexpr std::string_view turn_steer = "turn/steer";
inline constexpr std::string_view turn_interrupt = "turn/interrupt";
inline constexpr std::string_view model_list = "model/list";
inline constexpr std::string_view config_read = "config/read";
inline constexpr std::string_view answer_question = "quorvel/answerQuestion";
// Notifications of the drivers.
inline constexpr std::string_view turn_started = "turn/started";
inline constexpr std::string_view turn_completed = "turn/completed";
inline constexpr std::string_view item_started = "item/started";
inline constexpr std::string_view item_completed = "item/completed";
inline constexpr std::string_view agent_message_delta = "item/agentMessage/delta";
inline constexpr std::string_view reasoning_summary_delta = "item/reasoning/summaryTextDelta";
inline constexpr std::string_view command_output_delta = "item/commandExecution/outputDelta";
inline constexpr std::string_view server_request_resolved = "serverRequest/resolved";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view snapshot = "quorvel/snapshot";
inline constexpr std::string_view settings = "quorvel/settings";
inline constexpr std::string_view session = "quorvel/session";
// Server requests of the drivers.
inline constexpr std::string_view command_approval = "item/commandExecution/requestApproval";
inline constexpr std::string_view file_change_approval = "item/fileChange/requestApproval";
inline constexpr std::string_view request_user_input = "item/tool/requestUserInput";
// Codex's own start-up.
inline constexpr std::string_view initialize = "initialize";
inline constexpr std::string_view initialized = "initialized";
}  // namespace method

// Request: `id`, `method`, `params` (from the chat, or a server request from the driver).
// Notification: `method`, `params`. Response: `id`, then `result` or `error`.
enum class Shape : std::uint8_t { Request, Notification, Response };

// None for a value that is not an object.
std::optional<Shape> shape(const json::Dynamic& message);
// The message's `id` when it is a whole number from 0 up that fits 64 bits.
std::optional<std::uint64_t> numeric_id(const json::Dynamic& message);

json::Dynamic make_request(json::Dynamic id, std::string_view method, json::Dynamic params);
json::Dynamic make_notification(std::string_view method, json::Dynamic params);
json::Dynamic make_response(json::Dynamic id, json::Dynamic result);
// A response whose `error` holds `code` and `message`, in this order.
json::Dynamic make_error(json::Dynamic id, std::int64_t code, std::string_view message);

// A buffered reader over an agent program's output.
class LineReader final {
 public:
  static constexpr std::size_t kBuffer = 8192;

  explicit LineReader(boost::asio::readable_pipe pipe);

  boost::asio::readable_pipe& pipe() { return pipe_; }
  // Appends the bytes up to and including the next line feed to `line`, stopping once `line`
  // holds `limit` bytes. An error (end of stream included) may come after some bytes.
  boost::asio::awaitable<boost::system::error_code> read_line(std::string& line, std::size_t limit);

 private:
  boost::asio::readable_pipe pipe_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

inline constexpr std::string_view kAgentDisconnected =
    "Agent disconnected. Reconnect to load your saved conversation before sending again.";
inline constexpr std::string_view kInvalidMessage = "Agent returned an invalid message";
inline constexpr std::string_view kMessageTooLong = "Agent message exceeds 16 MB";

// The program wrote something that is not one message of the protocol (as opposed to its output
// ending or failing).
bool unreadable(const Error& error);

// The longest text of an agent's that a chat shows in one piece, in characters.
inline constexpr std::size_t kShownLimit = 400;

// Text an agent gave, as a chat shows it: control and format characters (bidirectional overrides,
// zero-width marks) other than line feeds and tabs become U+FFFD, and a text longer than `limit`
// characters is cut to `limit` and ends in "…".
std::string shown(std::string_view text, std::size_t limit = kShownLimit);

// One line of the program's output as a JSON value. Fails with "Agent disconnected. Reconnect
// to load your saved conversation before sending again." at the end of the stream, "Agent
// message exceeds 16 MB" for a longer line, "Agent sent a truncated message" when the stream
// ends inside a line, "Agent returned an invalid message" (the parser's error as cause), or the
// read error.
boost::asio::awaitable<Result<json::Dynamic>> read_message(LineReader& reader);

// Writes `message` as compact JSON and a line feed; fails with "Message exceeds 16 MB" (writing
// nothing) when the JSON text is longer than the limit, or with the write's error.
boost::asio::awaitable<Result<>> write_message(boost::asio::writable_pipe& out,
                                               const json::Dynamic& message);

}  // namespace quorvel::agent
