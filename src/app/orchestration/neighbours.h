#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "plans/window.h"
#include "workspace_context/workspace_context.h"

namespace quorvel::agent {
struct SavedChat;
}
namespace quorvel::chat {
struct Record;
}
namespace quorvel::layout {
struct Tab;
}

namespace quorvel::app {

// What the orchestration asks of the rest of the window: the chats it coordinates, the layouts
// their tabs live in, the files their sessions read and the chat operations it runs. (Not
// `orchestration::Neighbours`: that namespace names the core's records.) Main thread only.
class OrchestrationNeighbours {
 public:
  virtual ~OrchestrationNeighbours() = default;

  // The record of a live or retired chat; none for an unknown one.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  // The text of a chat's `context.md`.
  virtual Result<std::string> session_context(std::uint64_t chat) const = 0;
  // The roster row of an agent tab's chat; none for finished and archived agents.
  virtual std::optional<workspace_context::Member> roster_member(const layout::Tab& tab) const = 0;

  // The live chat whose plan records the orchestration keeps; none for a retired or unknown one.
  virtual quorvel::chat::Record* live_chat(std::uint64_t chat) = 0;
  virtual const agent::SavedChat* retired_chat(std::uint64_t chat) const = 0;
  virtual std::vector<std::uint64_t> live_chats() const = 0;
  virtual std::vector<std::uint64_t> all_chats() const = 0;
  virtual std::string composer_text(std::uint64_t chat) const = 0;
  // The chat of the focused agent tab of the active workspace.
  virtual std::optional<std::uint64_t> active_agent() const = 0;
  // The active workspace's layout, then the stored workspaces' with their closed flags.
  virtual std::vector<plans::Place> layouts() = 0;
  virtual bool has_store() const = 0;
  // The composer takes `text` and is sent as the user would send it.
  virtual void send_typed(std::uint64_t chat, const std::string& text) = 0;
  virtual void stop_agent(std::uint64_t chat) = 0;
  virtual void mark_agent_done(std::uint64_t chat, std::int64_t at) = 0;
  virtual void retire_agent(std::uint64_t chat) = 0;
  virtual bool can_request_archive(std::uint64_t chat) const = 0;
  virtual void connect_chat(std::uint64_t chat) = 0;
  virtual void sync_agents() = 0;
  virtual void insert_saved(std::uint64_t chat, agent::SavedChat saved) = 0;
  // The inspector shows Tasks, with the row of (coordinator, task) expanded when given.
  virtual void show_tasks(std::optional<std::pair<std::uint64_t, std::size_t>> row) = 0;
  virtual void forget_expanded(std::uint64_t coordinator) = 0;
  // The composer holds `text` and has the keyboard.
  virtual void set_composer(std::uint64_t chat, const std::string& text) = 0;
};

}  // namespace quorvel::app
