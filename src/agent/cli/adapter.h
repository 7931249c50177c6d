#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/cli/process.h"
#include "agent/client.h"
#include "agent_records/model.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/document.h"

// The adapter that presents Claude Code (stream-json) and Grok Build (the Agent Client Protocol)
// to a chat in the agent protocol, as if they were a Codex app-server.
namespace quorvel::agent::cli {

// How long an interrupted turn may take to end before its program is stopped.
inline constexpr std::chrono::seconds kInterruptGrace{10};

// One turn of the conversation.
struct Turn {
  // A fresh version-4 UUID: the id the chat sees, and Grok Build's `session/prompt` request id.
  std::string id;
  // The item id of the agent text being streamed; empty until one is known or made up.
  std::string message;
  std::uint64_t counter = 0;
  // The turn's tool items by tool-call id, so that later updates complete them.
  std::map<std::string, json::Dynamic> tools;
  // The turn ends as "interrupted", whatever the program says.
  bool interrupted = false;

  static Turn make();
  // The message id, first made up as "<turn id>-<counter>" when there is none.
  const std::string& message_id();
};

// What one connection's adapter works with; the headless driver fills it after the program's
// start-up and stops `program` once `serve` returned. On the connection thread.
struct Adapter {
  // The chat's queue, the events back and the time limits.
  Connection& connection;
  // Claude Code may be replaced by a turn with other settings; Grok Build never is.
  std::optional<Process> program;
  // The catalogue found at start, answered to `model/list`.
  std::vector<Model> models;
  // The program's conversation, the chat's thread id.
  std::string session_id;
  Provider provider = Provider::Claude;
  // The chat's session as the connection applies it: `permissions` is the mode in force.
  SavedSession session;
  // The program already holds the conversation (a saved one, or a prompt was written).
  bool resumed = false;
  // Where a restarted Claude Code runs.
  std::optional<std::filesystem::path> cwd;

  std::optional<Turn> turn;
  // Set by `turn/interrupt`, cleared when a turn ends.
  std::optional<Timing::Clock::time_point> deadline;
  // Program requests forwarded to the chat, by the compact JSON text of the request id.
  std::map<std::string, json::Dynamic> pending;
  // Numbers the adapter's own calls to Grok Build, so that a late answer to one never passes
  // for the answer to the next.
  std::uint64_t calls = 0;
};

// Serves the chat until it closes its queue (success) or the program, a write or the interrupt
// deadline ends it (the error).
boost::asio::awaitable<Result<>> serve(Adapter& adapter);

// The adapter's events towards the chat; each waits while the chat's queue is full and fails once
// the chat is gone.
boost::asio::awaitable<Result<>> emit(Sender<Event>& events, json::Dynamic value);
boost::asio::awaitable<Result<>> notification(Sender<Event>& events, std::string_view method,
                                              json::Dynamic params);
boost::asio::awaitable<Result<>> reply(Sender<Event>& events, json::Dynamic id,
                                       json::Dynamic result);
// "item/completed" with the item's whole current state.
boost::asio::awaitable<Result<>> item(Sender<Event>& events, std::string_view thread_id,
                                      json::Dynamic item);
// "turn/completed": "interrupted" when the turn was, else "failed" with `error`, else "completed".
boost::asio::awaitable<Result<>> finish(Sender<Event>& events, std::string_view thread_id,
                                        const Turn& turn, std::optional<std::string> error);

// Ends the current turn: "turn/completed", then no turn, no pending requests and no deadline.
boost::asio::awaitable<Result<>> end_turn(Adapter& adapter, std::optional<std::string> error);

// What one message of the program (not a request) means for the current turn; the provider's
// event mapping.
boost::asio::awaitable<Result<>> claude_event(Adapter& adapter, const json::Dynamic& message);
boost::asio::awaitable<Result<>> grok_event(Adapter& adapter, const json::Dynamic& message);

// A fresh version-4 UUID in lower-case hyphenated form.
std::string random_uuid();

}  // namespace quorvel::agent::cli
