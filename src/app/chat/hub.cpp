#include "app/chat/hub.h"

#include <algorithm>
#include <system_error>
#include "app/chat/sessions.h"

#include <QMetaObject>

#include "agent/protocol.h"
#include "app/orchestration/plans.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workbench/tools.h"
#include "app/workspaces/workspaces.h"
#include "base/folders.h"
#include "chat/events.h"
#include "chat/requests.h"
#include "chat/snapshot.h"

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

AgentStatus Hub::agent_status(std::uint64_t id) const {
  const auto live = chats_.find(id);
  if (const agent::SavedChat* record = this->record(id)) {
    if (auto status = quorvel::chat::record_status(*record))
      return *status;
  }
  if (live != chats_.end()) {
    if (auto status = quorvel::chat::request_status(live->second))
      return *status;
  }
  if (auto status = root_.plans().orchestration_status(id))
    return *status;
  if (live != chats_.end())
    return quorvel::chat::live_status(live->second);
  if (auto kept = saved_.find(id); kept != saved_.end())
    return quorvel::chat::retired_status(kept->second);
  return AgentStatus::Ready;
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

std::optional<std::filesystem::path> Hub::project_of(std::uint64_t chat) const {
  const auto& workspaces = root_.workspaces();
  if (workspaces.layout().contains(chat))
    return workspaces.project();
  for (const auto& stored : workspaces.inactive_workspaces()) {
    if (stored.layout.contains(chat))
      return stored.project;
  }
  return std::nullopt;
}

void Hub::mirror(Chat& chat) {
  chat.has_connection = chat.connection.client.has_value();
  chat.stopping = chat.stop_requested;
}

void Hub::sync_agents() {
  struct Entry {
    std::uint64_t chat = 0;
    std::string name;
    std::optional<std::filesystem::path> project;
  };
  std::vector<Entry> entries;
  auto collect = [&](const layout::Layout& layout,
                     const std::optional<std::filesystem::path>& project) {
    for (const layout::Pane* pane : layout.root.panes()) {
      for (const layout::Tab& tab : pane->tabs) {
        if (tab.kind == layout::ViewKind::Agent)
          entries.push_back({tab.id, tab.name, project});
      }
    }
  };
  const auto& workspaces = root_.workspaces();
  collect(workspaces.layout(), workspaces.project());
  for (const auto& stored : workspaces.inactive_workspaces())
    collect(stored.layout, stored.project);
  const layout::Tab* front = root_.active_tab();
  auto is_front = [front](std::uint64_t chat) {
    return front && front->kind == layout::ViewKind::Agent && front->id == chat;
  };

  for (const Entry& entry : entries) {
    if (chats_.contains(entry.chat))
      continue;
    auto kept = saved_.find(entry.chat);
    // An archived chat comes back to life only to be looked at.
    if (kept != saved_.end() && kept->second.archived && !is_front(entry.chat))
      continue;
    agent::SavedChat record;
    if (kept != saved_.end()) {
      record = std::move(kept->second);
      saved_.erase(kept);
    } else {
      record = new_chat(root_.preferences().connected_provider.value_or(agent::Provider::Codex));
    }
    if (record.name.empty() && !entry.name.empty() && entry.name != record.session.title)
      record.name = entry.name;
    if (!record.session.thread_id && !record.session.terminal && !record.worker)
      record.session.cwd = entry.project;
    record.update_fennow_permissions();
    Chat& chat = chats_[entry.chat];
    chat.items = record.session.transcript;
    chat.history_ready = !record.session.thread_id;
    chat.saved = std::move(record);
    select_default_model(entry.chat);
  }

  // Every chat holds a runtime configuration's place here: the in-terminal client is not built
  // yet, so the chats that would run in a terminal connect headless.
  for (auto& [id, chat] : chats_) {
    if (chat.connection.client || chat.connection.disconnected)
      continue;
    if (is_front(id) || chat.saved.session.terminal)
      connect_chat(id);
  }
  resume_agents();
}

void Hub::connect_chat(std::uint64_t id) {
  const agent::SavedChat* record = this->record(id);
  if (!record || record->archived || record->closed || record->done_at)
    return;
  // The chat's artifacts folder and session guidance are prepared here once they exist.
  const auto project = project_of(id);
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.retired())
    return;
  Chat& chat = live->second;

  if (chat.connection.client)
    chat.shutdowns.push_back(std::move(*chat.connection.client).shutdown());
  quorvel::chat::Connection fresh;
  fresh.generation = chat.connection.generation + 1;
  // Dropping the old receiver switches its wake off, so no event of it is applied any more.
  chat.connection = std::move(fresh);
  chat.history_ready = !chat.saved.session.thread_id;
  chat.starting = false;
  chat.running = false;
  chat.stop_requested = false;
  chat.native_state.reset();
  chat.turn_id.reset();
  chat.first_turn.reset();
  chat.history_cursor.reset();
  chat.notice.reset();
  chat.requests.clear();

  agent::SavedSession session = chat.saved.session;
  session.transcript = chat.items;
  if (!session.thread_id && !session.terminal) {
    session.cwd = project;
    chat.saved.session.cwd = project;
  }
  auto earlier = std::move(chat.shutdowns);
  chat.shutdowns.clear();
  // With a runtime the agent runs its own interface in a runtime terminal; without one, headless.
  const auto& runtime = root_.terminals().core();
  auto started = runtime ? agent::Client::in_terminal(chat.saved.provider, std::move(session),
                                                      std::move(earlier), *runtime)
                         : agent::Client::after_shutdown(chat.saved.provider, std::move(session),
                                                         std::move(earlier));
  chat.connection.client.emplace(std::move(started.client));
  chat.connection.events.emplace(std::move(started.events));
  const std::uint64_t generation = chat.connection.generation;
  // Runs on the connection thread: only posts. The posted call finds the chat again by id and
  // generation, so a late wake of a replaced connection does nothing.
  chat.connection.events->wake_with([root = &root_, id, generation] {
    QMetaObject::invokeMethod(
        root, [root, id, generation] { root->hub().drain(id, generation); }, Qt::QueuedConnection);
  });
  mirror(chat);
  root_.notify();
}

void Hub::drain(std::uint64_t id, std::uint64_t generation) {
  auto current = [&]() -> Chat* {
    auto live = chats_.find(id);
    if (live == chats_.end() || live->second.connection.generation != generation ||
        !live->second.connection.events)
      return nullptr;
    return &live->second;
  };
  bool save = false;
  while (Chat* chat = current()) {
    auto event = chat->connection.events->try_pop();
    if (!event) {
      if (chat->connection.events->ended()) {
        // The connection thread ended without a failure: the agent is gone all the same.
        chat->connection.events.reset();
        chat->connection.client.reset();
        chat->connection.connected = false;
        chat->connection.disconnected = true;
        mirror(*chat);
      }
      break;
    }
    const bool failed = std::holds_alternative<agent::event::Failed>(*event);
    save = handle(id, *event) || save;
    if (failed) {
      if (Chat* after = current())
        after->connection.events.reset();
      break;
    }
  }
  if (save)
    root_.persist_workspace();
  root_.notify();
}

void Hub::agent_event(std::uint64_t chat, const agent::Event& event) {
  if (handle(chat, event))
    root_.persist_workspace();
  root_.notify();
}

bool Hub::handle(std::uint64_t id, const agent::Event& event) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return false;
  const auto& before = live->second;
  const bool was_needing = agent_status(id) == AgentStatus::NeedsYou || !before.requests.empty();
  const bool save = quorvel::chat::persists(event);

  const quorvel::chat::Context context{.chat = id, .now = root_.now_ms(), .guidance = {}};
  auto effects = quorvel::chat::apply_event(live->second, event, context);
  if (const auto* message = std::get_if<agent::event::Message>(&event);
      message && quorvel::chat::classify(message->value) == quorvel::chat::MessageKind::DriverState)
    quorvel::chat::apply_driver_state(live->second, message->value, context, effects);
  // The history list and the composer widget follow `effects.scroll` and the emptied draft
  // once the chat view is built.
  if (effects.catalogue) {
    select_default_model(id);
    resume_agents();
  }
  if (effects.stop_agent)
    stop_agent(id);
  if (effects.refresh_project)
    root_.tools().refresh_project();

  live = chats_.find(id);
  if (live == chats_.end())
    return save;
  if (Chat& chat = live->second; chat.auto_send) {
    if (chat.composer_text() != *chat.auto_send) {
      chat.auto_send.reset();
    } else if (chat.can_send()) {
      chat.auto_send.reset();
      send_agent_message(id, std::nullopt);
    }
  }
  live = chats_.find(id);
  if (live == chats_.end())
    return save;
  Chat& chat = live->second;
  if (chat.running)
    chat.worked = true;
  const bool needing = agent_status(id) == AgentStatus::NeedsYou || !chat.requests.empty();
  if (!needing)
    chat.saved.attention_since.reset();
  else if (!was_needing || !chat.saved.attention_since)
    chat.saved.attention_since = root_.now_ms();
  mirror(chat);
  return save;
}

Result<std::uint64_t> Hub::rpc_agent(std::string_view method, json::Dynamic params,
                                     PendingKind kind) {
  auto live = chats_.find(quorvel::chat::chat_of(kind));
  if (live == chats_.end())
    return fail(std::string(quorvel::chat::kChatClosed));
  return quorvel::chat::rpc(live->second.connection, method, std::move(params), std::move(kind));
}

Result<> Hub::start_agent_turn(std::uint64_t id, std::string_view text) {
  // Skill prompts and the session's guidance files join here with orchestration.
  auto live = chats_.find(id);
  if (live == chats_.end())
    return fail(std::string(quorvel::chat::kChatClosed));
  return quorvel::chat::start_turn(live->second, id, text, std::nullopt);
}

void Hub::send_agent_message(std::uint64_t id, std::optional<std::string> given) {
  const bool from_composer = !given;
  const auto project = project_of(id);
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.retired())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  std::string text = from_composer ? chat.composer_text() : std::move(*given);
  if (text.empty() && session.draft_images.empty())
    return;
  if (!chat.can_send())
    return;
  for (const auto& image : session.draft_images) {
    std::error_code error;
    if (!std::filesystem::exists(image, error)) {
      chat.attachment_notice = "An attached image is missing. Remove it and paste it again.";
      root_.notify();
      return;
    }
  }
  if (chat.running || session.pending_user_id || !session.pending_steers.empty()) {
    steer_agent_message(id, std::move(text));
    return;
  }
  const auto& models = chat.connection.models;
  const auto model = std::find_if(models.begin(), models.end(), [&](const agent::Model& entry) {
    return entry.model == session.model;
  });
  if (model == models.end()) {
    chat.notice = "Choose an available model in the footer.";
    root_.notify();
    return;
  }
  const std::string effort = model->effort(session.effort);
  const bool start_thread = !session.thread_id && !session.terminal;

  chat.worked = false;
  chat.saved.update_fennow_permissions();
  chat.notice.reset();
  chat.running = true;
  chat.stop_requested = false;
  session.effort = effort;
  const std::string client_id = quorvel::chat::client_message_id(id);
  session.pending_user_id = client_id;
  std::vector<std::filesystem::path> images;
  if (from_composer)
    images = std::exchange(session.draft_images, {});
  chat.items.push_back(quorvel::chat::local_user_item(client_id, text, images, root_.now_ms()));
  // The five-second undo window opens here once the composer's key handling is built.
  if (from_composer)
    session.draft.clear();
  std::erase_if(chat.requests,
                [](const Request& request) { return request.method == "quorvel/messageQuestion"; });
  chat.send_block.reset();

  Result<> sent;
  if (start_thread) {
    if (chat.saved.provider == agent::Provider::Codex && !chat.saved.worker)
      session.cwd = project;
    chat.first_turn = text;
    auto queued = rpc_agent(agent::method::thread_start,
                            quorvel::chat::thread_start_params(session, folders::home()),
                            quorvel::chat::pending::ThreadStart{id});
    if (!queued)
      sent = std::unexpected(std::move(queued.error()));
  } else {
    sent = start_agent_turn(id, text);
  }
  if (live = chats_.find(id); live != chats_.end()) {
    Chat& after = live->second;
    if (!sent) {
      after.running = false;
      after.first_turn.reset();
      after.notice = sent.error().message();
      quorvel::chat::restore_unsent_message(after);
    }
    mirror(after);
  }
  root_.persist_workspace();
  root_.notify();
}

void Hub::steer_agent_message(std::uint64_t id, std::string text) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  const std::string client_id = quorvel::chat::client_message_id(id);
  auto images = std::exchange(session.draft_images, {});
  auto params = quorvel::chat::turn_steer_params(session, chat.turn_id, text, images, client_id);
  session.pending_steers.push_back(client_id);
  chat.items.push_back(quorvel::chat::local_user_item(client_id, std::move(text), std::move(images),
                                                      root_.now_ms()));
  session.draft.clear();
  chat.notice.reset();
  auto sent = rpc_agent(agent::method::turn_steer, std::move(params),
                        quorvel::chat::pending::Steer{id, client_id});
  if (!sent) {
    chat.notice = sent.error().message();
    std::erase(session.pending_steers, client_id);
    quorvel::chat::restore_message(chat, client_id);
  }
  root_.persist_workspace();
  root_.notify();
}

void Hub::resume_agents() {
  using enum agent::Permissions;
  for (auto& [id, chat] : chats_) {
    if (!chat.connected() || chat.history_ready || chat.starting)
      continue;
    const auto& session = chat.saved.session;
    const auto mode = session.permissions;
    json::Dynamic params = json::Dynamic::object();
    params["threadId"] = session.thread_id ? json::Dynamic(*session.thread_id) : json::Dynamic();
    params["excludeTurns"] = true;
    params["sandbox"] = !session.cwd || mode == ReadOnly ? "read-only"
                        : mode == FullAccess             ? "danger-full-access"
                                                         : "workspace-write";
    params["approvalPolicy"] = mode == ReadOnly || mode == FullAccess ? "never" : "on-request";
    params["approvalsReviewer"] = mode == AutoReview ? "auto_review" : "user";
    auto sent = rpc_agent(agent::method::thread_resume, std::move(params),
                          quorvel::chat::pending::Resume{id});
    if (sent)
      chat.starting = true;
    else
      chat.notice = sent.error().text();
  }
  root_.notify();
}

void Hub::select_default_model(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  Chat& chat = live->second;
  auto& session = chat.saved.session;
  const auto& defaults = root_.preferences().agent_defaults;
  if (auto entry = defaults.find(chat.saved.provider);
      session.model.empty() && entry != defaults.end()) {
    session.model = entry->second.model;
    if (session.effort.empty())
      session.effort = entry->second.effort;
  }
  session.select_model(chat.connection.models);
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

void Hub::toggle_agent_controls(std::uint64_t) {}
void Hub::hide_chat_command(std::uint64_t) {}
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
