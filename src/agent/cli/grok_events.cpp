// What Grok Build's Agent Client Protocol messages become for the chat.
#include "agent/cli/adapter.h"
#include "agent/cli/fields.h"
#include "agent/protocol.h"

namespace quorvel::agent::cli {

namespace asio = boost::asio;

namespace {

// `tool_call` and `tool_call_update` alike: each adds what it carries to the turn's tool item.
asio::awaitable<Result<>> tool_call(Adapter& adapter, const json::Dynamic& update) {
  Turn& turn = *adapter.turn;
  // Text after a tool call is a new message.
  turn.message.clear();
  const std::string key = text_or(field(update, "toolCallId"));
  auto [entry, created] = turn.tools.try_emplace(key);
  json::Dynamic& tool = entry->second;
  if (created) {
    tool = json::Dynamic::object();
    tool["id"] = key;
    tool["type"] = "commandExecution";
  }
  if (const auto& title = field(update, "title"); title.is_string()) {
    tool["command"] = title;
    tool["description"] = title;
  }
  // Passed on as Grok Build words it ("pending", "in_progress", ...).
  if (const auto& status = field(update, "status"); status.is_string())
    tool["status"] = status;
  if (const auto& content = field(update, "content"); content.is_array()) {
    std::string output;
    bool first = true;
    for (const auto& part : content) {
      if (!first)
        output += '\n';
      first = false;
      const auto& text = field(field(part, "content"), "text");
      output += text.is_string() ? text.get<std::string>() : compact(part);
    }
    tool["aggregatedOutput"] = std::move(output);
  }
  json::Dynamic copy = tool;
  co_return co_await item(adapter.connection.events, adapter.session_id, std::move(copy));
}

}  // namespace

asio::awaitable<Result<>> grok_event(Adapter& adapter, const json::Dynamic& message) {
  Turn& turn = *adapter.turn;
  if (field(message, "method") == "session/update") {
    const auto& update = field(field(message, "params"), "update");
    const auto& kind = field(update, "sessionUpdate");
    if (kind == "agent_message_chunk") {
      const auto& content = field(update, "content");
      if (field(content, "type") != "text")
        co_return Result<>{};
      json::Dynamic params = json::Dynamic::object();
      params["threadId"] = adapter.session_id;
      params["itemId"] = turn.message_id();
      params["delta"] = field(content, "text");
      co_return co_await notification(adapter.connection.events, method::agent_message_delta,
                                      std::move(params));
    }
    if (kind == "tool_call" || kind == "tool_call_update")
      co_return co_await tool_call(adapter, update);
    co_return Result<>{};
  }
  // The answer to the turn's `session/prompt`, whose id is the turn id, ends the turn.
  const auto& id = field(message, "id");
  if (message.contains("method") || !id.is_string() || id != turn.id)
    co_return Result<>{};
  if (field(field(message, "result"), "stopReason") == "cancelled")
    turn.interrupted = true;
  std::optional<std::string> error;
  if (message.contains("error"))
    error = text_or(field(field(message, "error"), "message"),
                    "Grok Build could not complete this turn.");
  co_return co_await end_turn(adapter, std::move(error));
}

}  // namespace quorvel::agent::cli
