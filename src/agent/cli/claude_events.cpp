// What Claude Code's stream-json messages become for the chat.
#include "agent/cli/adapter.h"
#include "agent/cli/fields.h"
#include "agent/cli/requests.h"
#include "agent/protocol.h"

namespace quorvel::agent::cli {

namespace asio = boost::asio;

namespace {

using Sent = asio::awaitable<Result<>>;

// The agent's text and tool calls of one `assistant` message.
Sent assistant(Adapter& adapter, const json::Dynamic& message) {
  auto& events = adapter.connection.events;
  // There is a current turn here, because `on_program` drops events that arrive without one.
  Turn& turn = *adapter.turn;
  const auto& body = field(message, "message");
  const auto& content = field(body, "content");
  if (!content.is_array())
    co_return Result<>{};
  std::string text;
  bool first = true;
  for (const auto& block : content) {
    if (field(block, "type") != "text" || !field(block, "text").is_string())
      continue;
    // `first` decides on the line break, not whether `text` is empty: the blocks "" and "a" give a
    // line break followed by "a".
    if (!first)
      text += '\n';
    text += field(block, "text").get_ref<const std::string&>();
    first = false;
  }
  // A message that holds only tool calls gives no text item.
  if (!text.empty()) {
    // The same id as the deltas streamed for this message, so the item replaces them.
    const auto& id = field(body, "id");
    json::Dynamic agent = json::Dynamic::object();
    agent["type"] = "agentMessage";
    agent["id"] = id.is_string() ? id.get<std::string>() : turn.message_id();
    agent["text"] = std::move(text);
    if (auto sent = co_await item(events, adapter.session_id, std::move(agent)); !sent)
      co_return sent;
  }
  // A second pass, so the chat gets the whole text first, even when a tool call stands between two
  // text blocks.
  for (const auto& block : content) {
    if (field(block, "type") != "tool_use")
      continue;
    json::Dynamic tool = json::Dynamic::object();
    tool["type"] = "commandExecution";
    tool["id"] = field(block, "id");
    tool["description"] = claude_tool_description(block);
    tool["command"] = text_or(field(block, "name"), "Tool") + "\n" + pretty(field(block, "input"));
    tool["status"] = "inProgress";
    // The turn keeps its own copy, because a result names only the call's id while the chat is
    // sent the whole item again on completion.
    turn.tools.insert_or_assign(text_or(field(block, "id")), tool);
    if (auto sent = co_await item(events, adapter.session_id, std::move(tool)); !sent)
      co_return sent;
  }
  co_return Result<>{};
}

// Tool results complete the tool items of the turn.
Sent tool_results(Adapter& adapter, const json::Dynamic& message) {
  const auto& content = field(field(message, "message"), "content");
  if (!content.is_array())
    co_return Result<>{};
  for (const auto& block : content) {
    if (field(block, "type") != "tool_result")
      continue;
    // A result for a call that this turn did not record is skipped.
    const auto found = adapter.turn->tools.find(text_or(field(block, "tool_use_id")));
    if (found == adapter.turn->tools.end())
      continue;
    json::Dynamic& tool = found->second;
    const auto& output = field(block, "content");
    // Output that is not a plain string, such as a list of blocks, is shown as its JSON text.
    tool["aggregatedOutput"] = output.is_string() ? output.get<std::string>() : compact(output);
    tool["status"] = is_true(field(block, "is_error")) ? "failed" : "completed";
    json::Dynamic copy = tool;
    if (auto sent = co_await item(adapter.connection.events, adapter.session_id, std::move(copy));
        !sent)
      co_return sent;
  }
  co_return Result<>{};
}

// Gives nothing unless `is_error` is true. The joined `errors` come first, then the `result` text,
// then a fixed sentence, so a failed turn has a reason to show. The errors "a" and "b" become two
// lines.
std::optional<std::string> result_error(const json::Dynamic& message) {
  if (!is_true(field(message, "is_error")))
    return std::nullopt;
  std::string joined = join_strings(field(message, "errors"), "\n");
  if (!joined.empty())
    return joined;
  if (const auto& result = field(message, "result"); result.is_string())
    return result.get<std::string>();
  return "Claude could not complete this turn.";
}

}  // namespace

asio::awaitable<Result<>> claude_event(Adapter& adapter, const json::Dynamic& message) {
  auto& events = adapter.connection.events;
  const auto& type = field(message, "type");
  if (type == "control_cancel_request") {
    const auto& id = field(message, "request_id");
    // The program withdrew its request. Once it is forgotten here, a late answer from the chat is
    // not passed on, and the notification tells the chat that the request is settled.
    adapter.pending.erase(compact(id));
    json::Dynamic params = json::Dynamic::object();
    params["threadId"] = adapter.session_id;
    params["requestId"] = id;
    co_return co_await notification(events, method::server_request_resolved, std::move(params));
  }
  if (type == "stream_event") {
    const auto& event = field(message, "event");
    const auto& kind = field(event, "type");
    if (kind == "message_start") {
      // Names the message that now begins, so its deltas and the final item share an id. When the
      // program gives none, this empties the old id and `message_id` makes up a new one at the
      // first delta.
      adapter.turn->message = text_or(field(field(event, "message"), "id"));
    } else if (kind == "content_block_delta" &&
               field(field(event, "delta"), "type") == "text_delta") {
      json::Dynamic params = json::Dynamic::object();
      params["threadId"] = adapter.session_id;
      params["itemId"] = adapter.turn->message_id();
      params["delta"] = field(field(event, "delta"), "text");
      co_return co_await notification(events, method::agent_message_delta, std::move(params));
    }
    // Other stream events are dropped. Partial tool input is among them, as it arrives whole in
    // the later `assistant` message.
    co_return Result<>{};
  }
  if (type == "assistant")
    co_return co_await assistant(adapter, message);
  // Claude Code reports the results of its tools as `user` messages.
  if (type == "user")
    co_return co_await tool_results(adapter, message);
  if (type == "system") {
    const auto& text = field(message, "message");
    if (field(message, "subtype") != "notification" || !text.is_string())
      co_return Result<>{};
    json::Dynamic notice = json::Dynamic::object();
    // A new id for each notice, so that a later one does not replace an earlier one in the chat.
    notice["id"] = random_uuid();
    notice["type"] = "plan";
    notice["text"] = text;
    co_return co_await item(events, adapter.session_id, std::move(notice));
  }
  // Closes the turn with or without an error. `end_turn` resets `adapter.turn`, so nothing may use
  // the turn after this.
  if (type == "result")
    co_return co_await end_turn(adapter, result_error(message));
  co_return Result<>{};
}

}  // namespace quorvel::agent::cli
