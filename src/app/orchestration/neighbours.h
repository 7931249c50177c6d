#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::agent {
struct SavedChat;
}
namespace quorvel::layout {
struct Tab;
}

namespace quorvel::app {

// What the orchestration asks of the rest of the window: the chats it coordinates and the files
// their sessions read. (Not `orchestration::Neighbours`: that namespace names the core's records.)
// Main thread only.
class OrchestrationNeighbours {
 public:
  virtual ~OrchestrationNeighbours() = default;

  // The record of a live or retired chat; none for an unknown one.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  // The text of a chat's `context.md`.
  virtual Result<std::string> session_context(std::uint64_t chat) const = 0;
  // The roster row of an agent tab's chat; none for finished and archived agents.
  virtual std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const = 0;
};

}  // namespace quorvel::app
