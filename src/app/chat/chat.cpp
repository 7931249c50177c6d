#include "app/chat/chat.h"

#include "app/quorvel.h"
#include "base/folders.h"

namespace quorvel::app {

namespace chat {

std::optional<std::string> Decision::waiting(std::int64_t now) const {
  if (!since)
    return std::nullopt;
  const std::int64_t elapsed = now > *since ? now - *since : 0;
  constexpr std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
  if (elapsed < minute)
    return "Just now";
  if (elapsed < hour)
    return std::to_string(elapsed / minute) + "m waiting";
  if (elapsed < day)
    return std::to_string(elapsed / hour) + "h waiting";
  return std::to_string(elapsed / day) + "d waiting";
}

// Waits on the chat sessions, which know the agent's terminal state.
bool Chat::controls_visible() const {
  return false;
}

// Waits on the text field of the composer.
std::string Chat::composer_text() const {
  return {};
}

Hub Hub::make(std::map<std::uint64_t, agent::SavedChat> saved) {
  Hub hub;
  hub.saved = std::move(saved);
  return hub;
}

Persisted Hub::persisted() const {
  Persisted out;
  out.chats = saved;
  for (const auto& [id, chat] : chats) {
    out.chats.insert_or_assign(id, chat.saved);
    out.transcripts.emplace(id, chat.items);
  }
  return out;
}

const agent::SavedChat* Hub::record(std::uint64_t id) const {
  if (auto live = chats.find(id); live != chats.end())
    return &live->second.saved;
  if (auto kept = saved.find(id); kept != saved.end())
    return &kept->second;
  return nullptr;
}

}  // namespace chat

// The entry points below wait on the chat sessions and the chat views.

void Quorvel::sync_agents() {}

chat::AgentStatus Quorvel::agent_status(std::uint64_t id) const {
  // What the record alone tells; the chat sessions add the live states.
  const agent::SavedChat* record = hub.record(id);
  if (!record)
    return chat::AgentStatus::Offline;
  if (record->archived)
    return chat::AgentStatus::Archived;
  if (record->closed)
    return chat::AgentStatus::Closed;
  if (record->done_at)
    return chat::AgentStatus::Done;
  return chat::AgentStatus::Offline;
}

Quorvel::AgentDetails Quorvel::workspace_agent_details(const layout::Tab& tab) const {
  AgentDetails details;
  details.status = agent_status(tab.id);
  const agent::SavedChat* record = hub.record(tab.id);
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

std::pair<std::string, std::optional<std::string>> Quorvel::settings_agent_status(
    agent::Provider provider) const {
  // What the settings record tells; the chat sessions add the live connections and checks.
  if (preferences.connected_providers.contains(provider) ||
      preferences.connected_provider == provider)
    return {"Connected", std::nullopt};
  return {"Not connected", std::nullopt};
}

agent::SavedChat Quorvel::new_chat(agent::Provider provider) const {
  agent::SavedChat chat;
  chat.provider = provider;
  if (const auto defaults = preferences.agent_defaults.find(provider);
      defaults != preferences.agent_defaults.end()) {
    chat.session.model = defaults->second.model;
    chat.session.effort = defaults->second.effort;
    chat.session.fast = defaults->second.fast;
    if (defaults->second.permissions && agent::supported(*defaults->second.permissions, provider))
      chat.session.permissions = *defaults->second.permissions;
  }
  return chat;
}

std::optional<std::uint64_t> Quorvel::active_agent() const {
  const layout::Tab* tab = active_tab();
  if (tab && tab->kind == layout::ViewKind::Agent)
    return tab->id;
  return std::nullopt;
}

bool Quorvel::can_request_archive(std::uint64_t id) const {
  const agent::SavedChat* record = hub.record(id);
  return record && !record->archived;
}

std::optional<chat::Decision> Quorvel::decision(std::uint64_t) const {
  return std::nullopt;
}

bool Quorvel::agent_working(std::uint64_t) const {
  return false;
}

void Quorvel::toggle_agent_fast() {}
void Quorvel::pick_agent_option(std::uint32_t) {}
void Quorvel::reconnect_chat(std::uint64_t) {}

std::vector<std::uint64_t> Quorvel::offline_chats() const {
  return {};
}

void Quorvel::connect_chat(std::uint64_t) {}
void Quorvel::toggle_agent_controls(std::uint64_t) {}
void Quorvel::hide_chat_command(std::uint64_t) {}
void Quorvel::send_agent_message(std::uint64_t, std::optional<std::string>) {}
void Quorvel::stop_agent(std::uint64_t) {}
void Quorvel::archive_agent(std::uint64_t) {}
void Quorvel::mark_agent_done(std::uint64_t, std::int64_t) {}
void Quorvel::close_agent_session(std::uint64_t) {}
void Quorvel::resume_agent(std::uint64_t) {}
void Quorvel::answer_agent(std::uint64_t, std::uint8_t) {}
void Quorvel::agent_answer_option(std::uint64_t, std::uint32_t, std::uint32_t) {}
void Quorvel::use_agent_idea(std::uint64_t, std::uint8_t) {}
void Quorvel::browse_chat_files(std::uint64_t) {}
void Quorvel::show_run_terminal(std::uint64_t) {}
void Quorvel::discard_run_outputs(std::uint64_t) {}
void Quorvel::connect_settings_agent(agent::Provider) {}
void Quorvel::run_agent_setup(agent::Provider, Setup) {}

bool Quorvel::close_agent(std::uint64_t, std::uint64_t) {
  return true;
}

void Quorvel::handoff_chat_draft(std::uint64_t) {}
void Quorvel::reveal_agent_input(std::uint64_t) {}
void Quorvel::sync_chat_suggestion(std::uint64_t) {}
void Quorvel::sync_cli_draft(std::uint64_t, bool) {}

std::optional<std::pair<std::string, std::filesystem::path>> Quorvel::agent_terminal(
    std::uint64_t chat) const {
  const agent::SavedChat* record = hub.record(chat);
  if (!record || record->archived || record->closed || record->done_at || !record->session.terminal)
    return std::nullopt;
  std::filesystem::path folder = record->session.cwd
                                     ? *record->session.cwd
                                     : folders::home().value_or(std::filesystem::path());
  return std::pair{*record->session.terminal, std::move(folder)};
}

bool Quorvel::archive_done_agents(std::int64_t) {
  return false;
}

void Quorvel::toggle_dictation(std::uint64_t) {}
void Quorvel::load_agent_history(std::uint64_t) {}
void Quorvel::open_workspace_page(std::uint64_t, PageKind) {}
void Quorvel::toggle_workspace_search() {}
void Quorvel::refresh_archive() {}
void Quorvel::retire_board_agent(std::uint64_t, bool) {}

}  // namespace quorvel::app
