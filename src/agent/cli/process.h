#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <boost/system/error_code.hpp>

#include "agent/protocol.h"
#include "agent/queue.h"
#include "agent/timing.h"
#include "base/boost_process.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::agent::cli {

namespace bp = boost::process::v2;

// Starts the program at `program` (a path found by `binary_for`) with `args`: PATH is the merged
// search path, the rest of the environment is inherited, no descriptor of ours is inherited and
// the program gets SIGPIPE as usual. In `cwd` when given, else in the application's folder.
bp::process launch(const boost::asio::any_io_executor& executor,
                   const std::filesystem::path& program, const std::vector<std::string>& args,
                   bp::process_stdio&& stdio, const std::optional<std::filesystem::path>& cwd,
                   boost::system::error_code& error);

// Ends every process of the group `group` (a child started by `launch` leads its own).
void kill_group(pid_t group);

// Gives the child `wait` to exit, then kills it and its group and waits for it; what is left of
// the group after a timely exit is killed too. Never fails.
boost::asio::awaitable<void> stop_child(bp::process& child, std::chrono::milliseconds wait);

// One read line: a JSON value, or the error that ended reading.
using Entry = Result<json::Dynamic>;

// Reads messages from `reader` into `out` until an error (queued as the last entry) or until no
// receiver is left; back-pressure comes from the queue's bound.
boost::asio::awaitable<void> read_messages(std::shared_ptr<LineReader> reader, Sender<Entry> out);

// One running headless agent program talking one JSON message per line on its standard streams;
// its error output is discarded. Dropping it kills the program. Everything here runs on the
// connection thread, one caller at a time.
class Process final {
 public:
  // Finds `program` (a bare name such as "claude") with `binary_for` and starts it; fails with
  // "Could not start {program}. Install its CLI and complete its setup, then reconnect.".
  static boost::asio::awaitable<Result<Process>> spawn(std::string_view program,
                                                       std::vector<std::string> args,
                                                       std::optional<std::filesystem::path> cwd,
                                                       Timing timing = {});

  Process(Process&&) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  // Writes one message, unchanged.
  boost::asio::awaitable<Result<>> send(const json::Dynamic& message);
  // The program's next message; after the reader stopped, "Agent disconnected".
  boost::asio::awaitable<Result<json::Dynamic>> next();
  // The next message if one is waiting, for loops that wait on several sources at once (they
  // wait on the connection's Wakeup, which this rings).
  std::optional<Entry> poll();
  // A JSON-RPC 2.0 request with a string id; gives the answer's `result`. Requests from the
  // program meanwhile get -32601, other messages are dropped. "Agent connection timed out" after
  // the request limit.
  boost::asio::awaitable<Result<json::Dynamic>> rpc(std::string id, std::string method,
                                                    json::Dynamic params);
  // Claude Code's start-up control request; gives the answer's `response`.
  boost::asio::awaitable<Result<json::Dynamic>> claude_initialize();
  // Closes the program's input, gives it the stop wait to exit, then kills it. Never fails.
  boost::asio::awaitable<void> stop();

 private:
  Process(bp::process child, boost::asio::writable_pipe input, Receiver<Entry> messages,
          std::shared_ptr<LineReader> reader, Timing timing);
  // The next message, or `timed_out` once the clock passed `deadline`.
  boost::asio::awaitable<Entry> next_before(Timing::Clock::time_point deadline,
                                            std::string_view timed_out);

  bp::process child_;
  boost::asio::writable_pipe input_;
  Receiver<Entry> messages_;
  std::shared_ptr<LineReader> reader_;
  Timing timing_;
};

}  // namespace quorvel::agent::cli
