#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/client.h"
#include "json/document.h"

// A connection's events as the chat takes them: each message of the agent protocol decoded once,
// here at the edge, into what it says. The items an event carries stay in the protocol's form,
// which the chat's transcript reads. Main thread.
namespace quorvel::agent {

namespace chat_event {
// "item/started" and "item/completed": the item (null when the message had none).
struct ItemStarted {
  json::Dynamic item;
};
struct ItemCompleted {
  json::Dynamic item;
};
// A piece of streamed text for one item.
struct Delta {
  enum class Kind : std::uint8_t { AgentMessage, Reasoning, CommandOutput };
  Kind kind = Kind::AgentMessage;
  std::string item;  // "" when the message named none
  std::string text;
};
struct TurnStarted {
  std::optional<std::string> turn;
};
struct TurnCompleted {
  std::optional<std::string> status;
  std::optional<std::string> error;  // the turn's error message
  std::vector<json::Dynamic> items;
};
// "serverRequest/resolved": the request the agent no longer waits on.
struct RequestResolved {
  std::optional<json::Dynamic> request;
};
// "error": the agent's message, when it gave one.
struct Error {
  std::optional<std::string> text;
};
// A request of the agent to the chat (an approval, a question, or one the chat declines).
struct ServerRequest {
  json::Dynamic id;
  std::string method;  // "" when it was not a string
  json::Dynamic params;
};
// The reply to the chat's request `id`: its error, else its result (none when it had none).
struct Reply {
  std::uint64_t id = 0;
  std::optional<json::Dynamic> error;
  std::optional<json::Dynamic> result;
};
// "quorvel/snapshot", "quorvel/settings", "quorvel/session" of the in-terminal driver, whole.
struct DriverState {
  std::string method;
  json::Dynamic message;
};
// Anything else: a notification the chat does not follow, or a value that is no message.
// `streamed` tells a notification of streamed text.
struct Other {
  bool streamed = false;
};
}  // namespace chat_event

using ChatEvent =
    std::variant<event::Connected, event::Failed, chat_event::ItemStarted,
                 chat_event::ItemCompleted, chat_event::Delta, chat_event::TurnStarted,
                 chat_event::TurnCompleted, chat_event::RequestResolved, chat_event::Error,
                 chat_event::ServerRequest, chat_event::Reply, chat_event::DriverState,
                 chat_event::Other>;

// Takes the message apart when the event is the decoder's, copies only what it says when lent.
ChatEvent decode(Event&& event);
ChatEvent decode(const Event& event);

// Whether the event is worth saving the workspace for (streamed text is not).
bool persists(const ChatEvent& event);
// Whether the event reports a finished turn.
bool finishes_turn(const ChatEvent& event);

}  // namespace quorvel::agent
