#pragma once

namespace quorvel::testing {

// A turn as the app-server streams it: the reply, the echo of the user's message, an answer in
// two pieces and the end of the turn.
inline constexpr const char* kScenario =
    R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
  {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
  {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-1",
            "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}},
  {"send": {"method": "item/started", "params": {"item": {"type": "agentMessage", "id": "item-1", "text": ""}}}},
  {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "item-1", "delta": "Hel"}}},
  {"send": {"method": "item/agentMessage/delta", "params": {"itemId": "item-1", "delta": "lo"}}},
  {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "item-1", "text": "Hello"}}}},
  {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}]}})";

}  // namespace quorvel::testing
