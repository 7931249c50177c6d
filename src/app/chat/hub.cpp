#include "app/chat/hub.h"

#include "app/chat/sessions.h"
#include "app/quorvel.h"
#include "base/folders.h"

namespace quorvel::app::chat {

Hub::Hub(Quorvel& root) : root_(root) {}

void Hub::restore(std::map<std::uint64_t, agent::SavedChat> saved) {
  saved_ = std::move(saved);
}

Persisted Hub::persisted() const {
  Persisted out;
  out.chats = saved_;
  for (const auto& [id, chat] : chats_) {
    out.chats.insert_or_assign(id, chat.saved);
    out.transcripts.emplace(id, chat.items);
  }
  return out;
}

const agent::SavedChat* Hub::record(std::uint64_t id) const {
  if (auto live = chats_.find(id); live != chats_.end())
    return &live->second.saved;
  if (auto kept = saved_.find(id); kept != saved_.end())
    return &kept->second;
  return nullptr;
}

// The entry points below wait on the chat sessions and the chat views.

void Hub::sync_agents() {}

AgentStatus Hub::agent_status(std::uint64_t id) const {
  // What the record alone tells; the chat sessions add the live states.
  const agent::SavedChat* record = this->record(id);
  if (!record)
    return chat::AgentStatus::Ready;
  if (record->archived)
    return chat::AgentStatus::Archived;
  if (record->closed)
    return chat::AgentStatus::Closed;
  if (record->done_at)
    return chat::AgentStatus::Done;
  return chat::AgentStatus::Offline;
}

AgentDetails Hub::workspace_agent_details(const layout::Tab& tab) const {
  AgentDetails details;
  details.status = root_.sessions().agent_status(tab.id);
  const agent::SavedChat* record = this->record(tab.id);
  if (!record) {
    details.title = tab.title();
    return details;
  }
  details.title = !record->name.empty()            ? record->name
                  : !record->session.title.empty() ? record->session.title
                                                   : tab.title();
  const std::string& model = record->session.model;
  details.model = model.substr(0, model.find('['));
  return details;
}

std::pair<std::string, std::optional<std::string>> Hub::settings_agent_status(
    agent::Provider provider) const {
  // What the settings record tells; the chat sessions add the live connections and checks.
  if (root_.preferences().connected_providers.contains(provider) ||
      root_.preferences().connected_provider == provider)
    return {"Connected", std::nullopt};
  return {"Not connected", std::nullopt};
}

agent::SavedChat Hub::new_chat(agent::Provider provider) const {
  agent::SavedChat chat;
  chat.provider = provider;
  if (const auto defaults = root_.preferences().agent_defaults.find(provider);
      defaults != root_.preferences().agent_defaults.end()) {
    chat.session.model = defaults->second.model;
    chat.session.effort = defaults->second.effort;
    chat.session.fast = defaults->second.fast;
    if (defaults->second.permissions && agent::supported(*defaults->second.permissions, provider))
      chat.session.permissions = *defaults->second.permissions;
  }
  return chat;
}

std::optional<std::uint64_t> Hub::active_agent() const {
  const layout::Tab* tab = root_.active_tab();
  if (tab && tab->kind == layout::ViewKind::Agent)
    return tab->id;
  return std::nullopt;
}

bool Hub::can_request_archive(std::uint64_t id) const {
  const agent::SavedChat* record = this->record(id);
  return record && !record->archived;
}

std::optional<Decision> Hub::decision(std::uint64_t) const {
  return std::nullopt;
}

bool Hub::agent_working(std::uint64_t) const {
  return false;
}

void Hub::toggle_agent_fast() {}
void Hub::pick_agent_option(std::uint32_t) {}
void Hub::reconnect_chat(std::uint64_t) {}

std::vector<std::uint64_t> Hub::offline_chats() const {
  return {};
}

void Hub::connect_chat(std::uint64_t) {}
void Hub::toggle_agent_controls(std::uint64_t) {}
void Hub::hide_chat_command(std::uint64_t) {}
void Hub::send_agent_message(std::uint64_t, std::optional<std::string>) {}
void Hub::stop_agent(std::uint64_t) {}
void Hub::archive_agent(std::uint64_t) {}
void Hub::mark_agent_done(std::uint64_t, std::int64_t) {}
void Hub::close_agent_session(std::uint64_t) {}
void Hub::resume_agent(std::uint64_t) {}
void Hub::answer_agent(std::uint64_t, std::uint8_t) {}
void Hub::agent_answer_option(std::uint64_t, std::uint32_t, std::uint32_t) {}
void Hub::use_agent_idea(std::uint64_t, std::uint8_t) {}
void Hub::browse_chat_files(std::uint64_t) {}
void Hub::show_run_terminal(std::uint64_t) {}
void Hub::discard_run_outputs(std::uint64_t) {}
void Hub::connect_settings_agent(agent::Provider) {}
void Hub::run_agent_setup(agent::Provider, Setup) {}

bool Hub::close_agent(std::uint64_t, std::uint64_t) {
  return true;
}

void Hub::handoff_chat_draft(std::uint64_t) {}
void Hub::reveal_agent_input(std::uint64_t) {}
void Hub::sync_chat_suggestion(std::uint64_t) {}
void Hub::sync_cli_draft(std::uint64_t, bool) {}

std::optional<std::pair<std::string, std::filesystem::path>> Hub::agent_terminal(
    std::uint64_t chat) const {
  const agent::SavedChat* record = this->record(chat);
  if (!record || record->archived || record->closed || record->done_at || !record->session.terminal)
    return std::nullopt;
  std::filesystem::path folder = record->session.cwd
                                     ? *record->session.cwd
                                     : folders::home().value_or(std::filesystem::path());
  return std::pair{*record->session.terminal, std::move(folder)};
}

bool Hub::archive_done_agents(std::int64_t) {
  return false;
}

void Hub::toggle_dictation(std::uint64_t) {}
void Hub::load_agent_history(std::uint64_t) {}
void Hub::open_workspace_page(std::uint64_t, PageKind) {}
void Hub::toggle_workspace_search() {}
void Hub::refresh_archive() {}
void Hub::retire_board_agent(std::uint64_t, bool) {}

}  // namespace quorvel::app::chat
