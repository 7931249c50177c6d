#pragma once

#include <cstdint>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "chat/record.h"
#include "chat/status.h"

namespace quorvel::chat {

// The chats as the logic over several of them reads them (the board's lanes, the decisions a
// chat waits on): the chat hub answers for the chats it holds. Main thread only.
class Chats {
 public:
  virtual ~Chats() = default;

  // The record of a live or retired chat; none for an unknown one.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  // The live chat, when there is one.
  virtual const Record* live(std::uint64_t chat) const = 0;
  virtual AgentStatus status(std::uint64_t chat) const = 0;
  // A live chat's items, else a retired chat's transcript; none for an unknown chat.
  virtual const std::vector<agent::Item>* items(std::uint64_t chat) const = 0;
};

}  // namespace quorvel::chat
