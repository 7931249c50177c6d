#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_records/provider.h"
#include "agent_records/saved_chat.h"
#include "app/chat/chat.h"
#include "app/command.h"
#include "layout/layout.h"

namespace quorvel::app::chat {

// The chat operations the rest of the window calls: the chat sessions, the agent connections
// and the chat and board views. `Hub` implements them; a test hands in a stand-in through
// `Quorvel::Environment`. Main thread only.
class Sessions {
 public:
  virtual ~Sessions() = default;

  virtual void sync_agents() = 0;
  virtual chat::AgentStatus agent_status(std::uint64_t chat) const = 0;
  virtual std::optional<chat::Decision> decision(std::uint64_t chat) const = 0;
  virtual bool agent_working(std::uint64_t chat) const = 0;
  virtual void toggle_agent_fast() = 0;
  virtual void pick_agent_option(std::uint32_t row) = 0;
  virtual void reconnect_chat(std::uint64_t chat) = 0;
  virtual std::vector<std::uint64_t> offline_chats() const = 0;
  virtual void connect_chat(std::uint64_t chat) = 0;
  virtual void toggle_agent_controls(std::uint64_t chat) = 0;
  virtual void hide_chat_command(std::uint64_t chat) = 0;
  virtual void send_agent_message(std::uint64_t chat, std::optional<std::string> text) = 0;
  virtual void stop_agent(std::uint64_t chat) = 0;
  virtual void archive_agent(std::uint64_t chat) = 0;
  virtual void mark_agent_done(std::uint64_t chat, std::int64_t now) = 0;
  virtual void close_agent_session(std::uint64_t chat) = 0;
  virtual void resume_agent(std::uint64_t chat) = 0;
  virtual void answer_agent(std::uint64_t chat, std::uint8_t answer) = 0;
  virtual void agent_answer_option(std::uint64_t chat, std::uint32_t question,
                                   std::uint32_t option) = 0;
  virtual void use_agent_idea(std::uint64_t chat, std::uint8_t idea) = 0;
  virtual void browse_chat_files(std::uint64_t chat) = 0;
  virtual void show_run_terminal(std::uint64_t chat) = 0;
  virtual void discard_run_outputs(std::uint64_t chat) = 0;
  virtual void connect_settings_agent(agent::Provider provider) = 0;
  virtual void run_agent_setup(agent::Provider provider, Setup setup) = 0;
  virtual bool close_agent(std::uint64_t pane, std::uint64_t chat) = 0;
  virtual void handoff_chat_draft(std::uint64_t chat) = 0;
  virtual void reveal_agent_input(std::uint64_t chat) = 0;
  virtual void sync_chat_suggestion(std::uint64_t chat) = 0;
  // For an agent tab whose chat's agent runs in a runtime terminal: that terminal and its
  // working folder.
  virtual std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t chat) const = 0;
  // Keeps a draft handed to an agent's terminal in step with it; `typed` when the user typed.
  virtual void sync_cli_draft(std::uint64_t tab, bool typed) = 0;
  virtual bool archive_done_agents(std::int64_t now) = 0;
  // The title, model name and status an agent tab's chat is shown with.
  virtual AgentDetails workspace_agent_details(const layout::Tab& tab) const = 0;
  // "Connected", "Connecting…", "Connection failed" or "Not connected", with a detail text.
  virtual std::pair<std::string, std::optional<std::string>> settings_agent_status(
      agent::Provider provider) const = 0;
  // A new chat record for the provider, with its agent defaults.
  virtual agent::SavedChat new_chat(agent::Provider provider) const = 0;
  // Whether the chat may be archived now.
  virtual bool can_request_archive(std::uint64_t chat) const = 0;
  // Chat and board views.
  virtual void toggle_dictation(std::uint64_t chat) = 0;
  virtual void load_agent_history(std::uint64_t chat) = 0;
  virtual void open_workspace_page(std::uint64_t workspace, PageKind page) = 0;
  virtual void toggle_workspace_search() = 0;
  virtual void refresh_archive() = 0;
  virtual void retire_board_agent(std::uint64_t chat, bool immediate) = 0;
};

}  // namespace quorvel::app::chat
