#include "agent/events.h"

#include <utility>

#include "agent/protocol.h"

namespace quorvel::agent {

using json::Dynamic;
using json::member;
using json::text;

namespace {

bool streamed(std::string_view method) {
  return method.ends_with("/delta") || method.ends_with("Delta");
}

// The member `key` of `value` taken out of it; null when there is none.
Dynamic take(Dynamic* value, std::string_view key) {
  if (value == nullptr || !value->is_object())
    return Dynamic();
  const auto found = value->find(key);
  return found == value->end() ? Dynamic() : std::move(*found);
}

std::string method_of(const Dynamic& message) {
  const auto found = message.find("method");
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ChatEvent notification(Dynamic& message, const std::string& name) {
  namespace m = method;
  Dynamic params = take(&message, "params");
  if (name == m::error)
    return chat_event::Error{text(member(member(&params, "error"), "message"))};
  if (name == m::turn_started)
    return chat_event::TurnStarted{text(member(member(&params, "turn"), "id"))};
  if (name == m::turn_completed) {
    Dynamic turn = take(&params, "turn");
    chat_event::TurnCompleted completed{.status = text(member(&turn, "status")),
                                        .error = text(member(member(&turn, "error"), "message")),
                                        .items = {}};
    if (Dynamic items = take(&turn, "items"); items.is_array())
      for (Dynamic& item : items)
        completed.items.push_back(std::move(item));
    return completed;
  }
  if (name == m::item_started)
    return chat_event::ItemStarted{take(&params, "item")};
  if (name == m::item_completed)
    return chat_event::ItemCompleted{take(&params, "item")};
  if (name == m::server_request_resolved) {
    chat_event::RequestResolved resolved;
    if (params.is_object() && params.contains("requestId"))
      resolved.request = take(&params, "requestId");
    return resolved;
  }
  using Kind = chat_event::Delta::Kind;
  std::optional<Kind> kind;
  if (name == m::agent_message_delta)
    kind = Kind::AgentMessage;
  else if (name == m::reasoning_summary_delta)
    kind = Kind::Reasoning;
  else if (name == m::command_output_delta)
    kind = Kind::CommandOutput;
  if (!kind)
    return chat_event::Other{.streamed = streamed(name)};
  chat_event::Delta delta{
      .kind = *kind, .item = text(member(&params, "itemId")).value_or(""), .text = {}};
  if (Dynamic more = take(&params, "delta"); more.is_string())
    delta.text = std::move(more.get_ref<std::string&>());
  return delta;
}

}  // namespace

ChatEvent decode(Event event) {
  if (auto* connected = std::get_if<event::Connected>(&event))
    return *connected;
  if (auto* failed = std::get_if<event::Failed>(&event))
    return std::move(*failed);
  Dynamic& message = std::get<event::Message>(event).value;
  if (!message.is_object())
    return chat_event::Other{};
  const bool has_method = message.contains("method");
  std::string name = method_of(message);
  if (name == method::snapshot || name == method::settings || name == method::session)
    return chat_event::DriverState{.method = std::move(name), .message = std::move(message)};
  if (has_method && message.contains("id")) {
    Dynamic id = take(&message, "id");
    Dynamic params = take(&message, "params");
    return chat_event::ServerRequest{
        .id = std::move(id), .method = std::move(name), .params = std::move(params)};
  }
  if (has_method)
    return notification(message, name);
  const auto id = numeric_id(message);
  if (!id)
    return chat_event::Other{};
  chat_event::Reply reply{.id = *id, .error = std::nullopt, .result = std::nullopt};
  if (message.contains("error"))
    reply.error = take(&message, "error");
  else if (message.contains("result"))
    reply.result = take(&message, "result");
  return reply;
}

bool persists(const ChatEvent& event) {
  if (std::holds_alternative<chat_event::Delta>(event))
    return false;
  if (const auto* other = std::get_if<chat_event::Other>(&event))
    return !other->streamed;
  if (const auto* request = std::get_if<chat_event::ServerRequest>(&event))
    return !streamed(request->method);
  return true;
}

bool finishes_turn(const ChatEvent& event) {
  if (const auto* state = std::get_if<chat_event::DriverState>(&event)) {
    if (state->method != method::snapshot)
      return false;
    const auto now = text(member(member(&state->message, "params"), "state"));
    return now == "done" || now == "idle";
  }
  const auto* completed = std::get_if<chat_event::TurnCompleted>(&event);
  return completed && completed->status == "completed";
}

}  // namespace quorvel::agent
