/*
 * Turns one connection event into the ChatEvent that the chat acts on, and answers two questions
 * about the result. Both decode overloads pass Connected and Failed through and hand a message to
 * decode_message, which sorts it by its method name and by whether `method` and `id` are present.
 * The helpers are templates over Json, const for a lent message and mutable for an owned one, so
 * one body copies in the first case and moves in the second.
 */
#include "agent/events.h"

#include <type_traits>
#include <utility>

#include "agent/protocol.h"

namespace quorvel::agent {

using json::Dynamic;
using json::member;
using json::text;

namespace {

// Matches by suffix alone: "a/delta" and "a/textDelta" count as streamed, "a/deltas" does not.
bool streamed(std::string_view method) {
  return method.ends_with("/delta") || method.ends_with("Delta");
}

// The member `key` of `value`, none when there is none; const when `value` is.
template <typename Json>
Json* child(Json* value, std::string_view key) {
  // Null and non-objects are accepted so that lookups can be chained without a check at each step.
  if (value == nullptr || !value->is_object())
    return nullptr;
  const auto found = value->find(key);
  // The pointer leads into `value` itself, and a key that holds JSON null still gives a non-null
  // pointer.
  return found == value->end() ? nullptr : &*found;
}

// The member `key` of `value`, null when there is none: taken out of a message the decoder owns,
// copied from one it was lent.
template <typename Json>
Dynamic take(Json* value, std::string_view key) {
  Json* found = child(value, key);
  if (found == nullptr)
    return Dynamic();
  // Moving leaves the key in the message with a moved-from value, so each member can be taken only
  // once.
  if constexpr (std::is_const_v<Json>)
    return *found;
  else
    return std::move(*found);
}

// An absent method and one that is not a string both give "", which is why decode_message tracks
// the key's presence separately.
std::string method_of(const Dynamic& message) {
  const auto found = message.find("method");
  return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

template <typename Json>
ChatEvent notification(Json& message, const std::string& name) {
  namespace m = method;
  Json* params = child(&message, "params");
  if (name == m::error)
    return chat_event::Error{text(member(member(params, "error"), "message"))};
  if (name == m::turn_started)
    return chat_event::TurnStarted{text(member(member(params, "turn"), "id"))};
  if (name == m::turn_completed) {
    Json* turn = child(params, "turn");
    chat_event::TurnCompleted completed{.status = text(member(turn, "status")),
                                        .error = text(member(member(turn, "error"), "message")),
                                        .items = {}};
    // Without an `items` array the list stays empty, and the completion is still reported.
    if (Json* items = child(turn, "items"); items && items->is_array()) {
      completed.items.reserve(items->size());
      for (auto& item : *items) {
        if constexpr (std::is_const_v<Json>)
          completed.items.push_back(item);
        else
          completed.items.push_back(std::move(item));
      }
    }
    return completed;
  }
  if (name == m::item_started)
    return chat_event::ItemStarted{take(params, "item")};
  if (name == m::item_completed)
    return chat_event::ItemCompleted{take(params, "item")};
  if (name == m::server_request_resolved) {
    chat_event::RequestResolved resolved;
    // Tested before taking, because take would turn a missing id into a null value and so fill the
    // optional.
    if (child(params, "requestId"))
      resolved.request = take(params, "requestId");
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
  // Deltas of kinds not listed above end here, marked as streamed so that persists can skip them.
  if (!kind)
    return chat_event::Other{.streamed = streamed(name)};
  chat_event::Delta delta{
      .kind = *kind, .item = text(member(params, "itemId")).value_or(""), .text = {}};
  // A `delta` that is not a string leaves the text empty; the event is returned all the same.
  if (Json* more = child(params, "delta"); more && more->is_string()) {
    if constexpr (std::is_const_v<Json>)
      delta.text = more->template get_ref<const std::string&>();
    else
      delta.text = std::move(more->template get_ref<std::string&>());
  }
  return delta;
}

template <typename Json>
ChatEvent decode_message(Json& message) {
  if (!message.is_object())
    return chat_event::Other{};
  const bool has_method = message.contains("method");
  std::string name = method_of(message);
  // Comes before the `id` test, so a driver message carrying an id is not taken for a request.
  if (name == method::snapshot || name == method::settings || name == method::session) {
    if constexpr (std::is_const_v<Json>)
      return chat_event::DriverState{.method = std::move(name), .message = message};
    else
      return chat_event::DriverState{.method = std::move(name), .message = std::move(message)};
  }
  // Goes by the key, not by `name`: a request whose method is not a string still becomes a
  // ServerRequest, with method "".
  if (has_method && message.contains("id")) {
    Dynamic id = take(&message, "id");
    Dynamic params = take(&message, "params");
    return chat_event::ServerRequest{
        .id = std::move(id), .method = std::move(name), .params = std::move(params)};
  }
  if (has_method)
    return notification(message, name);
  // Without a method only a reply is left, and it needs an id that numeric_id accepts.
  const auto id = numeric_id(message);
  if (!id)
    return chat_event::Other{};
  chat_event::Reply reply{.id = *id, .error = std::nullopt, .result = std::nullopt};
  // An error takes precedence: when both members are present, the result is not read.
  if (message.contains("error"))
    reply.error = take(&message, "error");
  else if (message.contains("result"))
    reply.result = take(&message, "result");
  return reply;
}

}  // namespace

ChatEvent decode(Event&& event) {
  if (auto* connected = std::get_if<event::Connected>(&event))
    return *connected;
  if (auto* failed = std::get_if<event::Failed>(&event))
    return std::move(*failed);
  // `event` is a mutable lvalue here, so Json is deduced as non-const and the message is moved
  // apart.
  return decode_message(std::get<event::Message>(event).value);
}

ChatEvent decode(const Event& event) {
  if (const auto* connected = std::get_if<event::Connected>(&event))
    return *connected;
  if (const auto* failed = std::get_if<event::Failed>(&event))
    return *failed;
  return decode_message(std::get<event::Message>(event).value);
}

bool persists(const ChatEvent& event) {
  if (std::holds_alternative<chat_event::Delta>(event))
    return false;
  if (const auto* other = std::get_if<chat_event::Other>(&event))
    return !other->streamed;
  // Requests are judged by the same suffixes as notifications.
  if (const auto* request = std::get_if<chat_event::ServerRequest>(&event))
    return !streamed(request->method);
  return true;
}

// Two sources can report the end: a driver snapshot whose state is "done" or "idle", or a
// TurnCompleted with status "completed". A turn that ended with another status, or with none,
// gives false.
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
