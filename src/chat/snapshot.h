#pragma once

#include <optional>
#include <string>
#include <vector>

#include "agent_records/context_usage.h"
#include "agent_records/item.h"
#include "chat/events.h"
#include "chat/record.h"
#include "json/document.h"

// The in-terminal driver's state notifications applied to a chat: "quorvel/snapshot" (transcript,
// state word, context usage, the question on screen), "quorvel/settings" and "quorvel/session".
// Main thread.
namespace quorvel::chat {

// One of the three notifications (`message` is the whole {method, params} object).
void apply_driver_state(Record& chat, const json::Dynamic& message, const Context& context,
                        Effects& effects);

// The context usage of a snapshot: {used, window} or [used, window]; none when it does not read.
std::optional<agent::ContextUsage> read_context_usage(const json::Dynamic& value);

// A confirmation of a typed message: the chat's client id and the id the agent's log gave it.
struct Confirmation {
  std::string local;
  std::optional<std::string> remote;
};

// The received transcript with what only the chat knows merged in: local commands and answers
// by time, the local text and images of confirmed user messages, and messages still awaiting
// confirmation or failed.
std::vector<agent::Item> merge_items(std::vector<agent::Item> received,
                                     const std::vector<agent::Item>& local,
                                     const std::vector<Confirmation>& confirmations,
                                     const std::optional<std::string>& pending_user_id,
                                     const std::vector<std::string>& pending_steers);

}  // namespace quorvel::chat
