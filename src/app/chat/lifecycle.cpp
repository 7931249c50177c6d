// Stopping, closing and archiving chats, the provider switch and the chat options, and the
// automatic titles.
#include <algorithm>

#include "agent_records/model.h"
#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/shell.h"
#include "chat/chat_history.h"
#include "chat/lifecycle.h"
#include "chat/titles.h"
#include "handoff/handoff.h"
#include "layout/layout.h"
#include "orchestration/skills.h"
#include "preferences/preferences.h"
#include "ui/terminal/terminal_view.h"

namespace quorvel::app::chat {

namespace {

namespace fs = std::filesystem;
using agent::Permissions;
using agent::Provider;

// close_agent leaves this as the chat's notice when it refuses to close a chat that still has
// workers.
constexpr std::string_view kWorkersFirst =
    "Delete this orchestrator's workers before deleting the orchestrator.";

struct Idea {
  std::string_view title;
  std::string_view description;
  std::string_view prompt;
};
// An idea's number is its position here: idea_title and use_agent_idea index this table with it,
// so reordering changes what a number means. The last prompt ends in a space so that the user's
// own words can follow the command.
constexpr Idea kIdeas[] = {
    {"Guide", "Ask Fennow which step comes next",
     "/fennow-guide What should I do next in this project?"},
    {"Retrospection", "Look back and improve how we work",
     "/fw-retro Look back at the recent work in this project."},
    {"Refine", "Stress-test an idea you describe", "/fw-refine "},
};

// The providers' published install scripts and their shells.
std::string install_command(Provider provider) {
  switch (provider) {
    case Provider::Codex:
      return "curl -fsSL https://chatgpt.com/codex/install.sh | sh";
    case Provider::Cursor:
      return "curl -fsSL https://x.ai/cli/install.sh | bash";
    case Provider::Claude:
      return "curl -fsSL https://claude.ai/install.sh | bash";
    case Provider::Antigravity:
      return "curl -fsSL https://antigravity.google/cli/install.sh | bash";
  }
  // Reached for a value outside the enum; the command is then empty.
  return {};
}

std::string sign_in_command(Provider provider) {
  switch (provider) {
    case Provider::Codex:
      return "codex login";
    case Provider::Cursor:
      return "grok login";
    case Provider::Claude:
      return "claude auth login";
    case Provider::Antigravity:
      return "agy";
  }
  return {};
}

// The result points into `models` and is valid only as long as that list is left unchanged. It is
// null when the id is not in the catalogue, which is also the case for an empty list.
const agent::Model* find_model(const std::vector<agent::Model>& models, std::string_view id) {
  const auto found = std::find_if(models.begin(), models.end(),
                                  [&](const agent::Model& model) { return model.model == id; });
  return found == models.end() ? nullptr : &*found;
}

// A turn that is still starting blocks provider and option changes just as a running one does.
bool busy(const Chat& chat) {
  return chat.running || chat.starting;
}

}  // namespace

std::string_view Hub::idea_title(std::uint8_t idea) {
  // A number past the table gives an empty title: with three ideas, 2 is the last valid one and 3
  // gives "".
  return idea < std::size(kIdeas) ? kIdeas[idea].title : std::string_view();
}

std::string Hub::setup_command(agent::Provider provider, Setup setup) {
  return setup == Setup::SignIn ? sign_in_command(provider) : install_command(provider);
}

bool Hub::can_request_archive(std::uint64_t id) const {
  const agent::SavedChat* record = this->record(id);
  if (!record || record->archived)
    return false;
  // An orchestrator may be requested while it is not live or its turn runs, because archive_agent
  // hands it on instead of ending it here. Any other chat has to be live and pass can_end.
  if (record->orchestrator)
    return true;
  const auto live = chats_.find(id);
  if (live == chats_.end())
    return false;
  return quorvel::chat::can_end(live->second);
}

// The chat stays in chats_, so iterators held by callers remain usable afterwards; mark_agent_done
// relies on this. An id that is not live is ignored.
void Hub::end_session(std::uint64_t id) {
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  quorvel::chat::end_session(live->second);
  refresh_archive_later();
}

bool Hub::close_agent(std::uint64_t pane, std::uint64_t id) {
  // The parent link alone counts, so an archived or finished worker still keeps its orchestrator
  // from closing.
  const auto has_workers = [&](const agent::SavedChat& record) {
    return record.worker && record.worker->parent == id;
  };
  const bool workers =
      std::any_of(chats_.begin(), chats_.end(),
                  [&](const auto& entry) { return has_workers(entry.second.saved); }) ||
      std::any_of(saved_.begin(), saved_.end(),
                  [&](const auto& entry) { return has_workers(entry.second); });
  auto live = chats_.find(id);
  if (workers) {
    // A retired chat has nowhere to show the notice, but the close is refused all the same.
    if (live != chats_.end())
      live->second.notice = std::string(kWorkersFirst);
    shell_.notify();
    return false;
  }
  // A running turn is stopped before the chat goes. The pane is noted first, the tab stays, and
  // finish_closed_chats removes the chat once `running` is false. A chat marked running without a
  // connection has nothing to stop and is forgotten at once.
  if (live != chats_.end() && live->second.running && live->second.connected()) {
    live->second.pending_close = pane;
    stop_agent(id);
    return false;
  }
  forget(id);
  return true;
}

// Works for live and retired chats alike, since erasing an absent id does nothing. References and
// iterators to the chat are invalid afterwards.
void Hub::forget(std::uint64_t id) {
  chats_.erase(id);
  saved_.erase(id);
  undo_timers_.erase(id);
}

void Hub::finish_closed_chats() {
  // The ids are gathered first because forget erases from chats_, which would invalidate the
  // iterator of a loop over it.
  std::vector<std::uint64_t> closing;
  for (const auto& [id, chat] : chats_) {
    // Only the presence of the noted pane matters here; the tab is found by the chat's id.
    if (chat.pending_close && !chat.running)
      closing.push_back(id);
  }
  for (const std::uint64_t id : closing) {
    forget(id);
    if (terminal::Session* terminal = near_.terminal(id))
      terminal->kill();
    near_.close_chat_tab(id);
  }
}

void Hub::close_agent_session(std::uint64_t id) {
  end_session(id);
  // A chat that is already archived or done keeps that state and is not marked closed as well.
  // Neither this nor resume_agent saves the workspace.
  auto close = [](agent::SavedChat& record) {
    if (!record.archived && !record.closed && !record.done_at)
      record.closed = true;
  };
  if (auto live = chats_.find(id); live != chats_.end())
    close(live->second.saved);
  if (auto kept = saved_.find(id); kept != saved_.end())
    close(kept->second);
}

// Clears the closed mark only: archived and done chats stay so, and no connection is made here.
void Hub::resume_agent(std::uint64_t id) {
  if (auto live = chats_.find(id); live != chats_.end())
    live->second.saved.closed = false;
  if (auto kept = saved_.find(id); kept != saved_.end())
    kept->second.closed = false;
}

// Saves and redraws nothing, so that archive_done_agents can retire several chats in a row; the
// caller does both.
void Hub::retire_agent(std::uint64_t id) {
  end_session(id);
  if (auto live = chats_.find(id); live != chats_.end())
    live->second.saved.archived = true;
  if (auto kept = saved_.find(id); kept != saved_.end())
    kept->second.archived = true;
}

void Hub::archive_agent(std::uint64_t id) {
  if (!can_request_archive(id))
    return;
  // The neighbour takes over an orchestrator's archiving, so nothing is retired or saved on this
  // path.
  if (const agent::SavedChat* kept = record(id); kept && kept->orchestrator) {
    near_.request_orchestrator_archive(id);
    return;
  }
  retire_agent(id);
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::mark_agent_done(std::uint64_t id, std::int64_t now) {
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.saved.archived || !quorvel::chat::can_end(live->second))
    return;
  end_session(id);
  // The first time is kept: marking at 100 and again at 200 leaves 100.
  if (!live->second.saved.done_at)
    live->second.saved.done_at = now;
}

bool Hub::archive_done_agents(std::int64_t now) {
  const auto age = quorvel::chat::archive_age(shell_.preferences().archive_done_after);
  // Without an age from the preference, nothing is archived automatically.
  if (!age)
    return false;
  // Borrowed pointers into chats_. They stay valid through the loop below because retire_agent
  // flags chats and erases none.
  std::map<std::uint64_t, const quorvel::chat::Record*> live;
  for (const auto& [id, chat] : chats_)
    live.emplace(id, &chat);
  const auto chosen = quorvel::chat::archivable(live, saved_, now, *age, [this](std::uint64_t id) {
    return near_.orchestration_completed_at(id);
  });
  for (const std::uint64_t id : chosen)
    retire_agent(id);
  // True tells the caller that records changed; nothing has been saved or redrawn yet.
  return !chosen.empty();
}

// The link is replaced as a whole when it names the moved folder. A title taken from the old
// folder name stays until the next sync_agent_title.
void Hub::move_meeting_chat_links(const fs::path& from, const fs::path& to) {
  auto move = [&](agent::SavedChat& record) {
    if (record.meeting && quorvel::chat::same_folder(*record.meeting, from))
      record.meeting = to;
  };
  for (auto& [id, chat] : chats_)
    move(chat.saved);
  for (auto& [id, record] : saved_)
    move(record);
}

void Hub::switch_provider(std::uint64_t id, agent::Provider provider) {
  // Used only when the chat has no stored session for this provider and is not a worker.
  agent::SavedSession fresh = new_chat(provider).session;
  auto live = chats_.find(id);
  // Asking for the current provider changes nothing, which use_skill_agent relies on when the chat
  // is already with the right agent.
  if (live == chats_.end() || busy(live->second) || live->second.saved.provider == provider)
    return;
  Chat& chat = live->second;
  // The items go into the outgoing session before the switch, so that a later return to this
  // provider can show them again.
  chat.saved.session.transcript = chat.items;
  if (chat.connection.client)
    chat.shutdowns.push_back(std::move(*chat.connection.client).shutdown());
  // A copy, because switch_to puts another session in its place while title, folder and
  // permissions are still needed from this one.
  const agent::SavedSession old = chat.saved.session;
  // Recorded while the chat still belongs to the old provider, whose conversation the note is
  // about.
  handoff::record(chat.saved, chat.items, provider, shell_.now(), quorvel::chat::shown_texts());
  // Asked before switch_to, to learn whether the chat had a conversation with this provider
  // earlier.
  const bool stored = chat.saved.conversations.contains(provider);
  chat.saved.switch_to(provider);
  agent::SavedSession& session = chat.saved.session;
  if (!stored) {
    if (!chat.saved.worker)
      session = std::move(fresh);
    // The user's permissions carry over when the new provider supports them. If not, an ordinary
    // chat keeps the new-chat default, while a worker's are worked out on a copy: set to Ask and
    // updated, it gives ReadOnly if it comes out as read-only, else Ask.
    if (agent::supported(old.permissions, provider)) {
      session.permissions = old.permissions;
    } else if (chat.saved.worker) {
      agent::SavedChat probe = chat.saved;
      probe.session.permissions = Permissions::Ask;
      probe.update_fennow_permissions();
      session.permissions =
          probe.session.fennow_read_only ? Permissions::ReadOnly : Permissions::Ask;
    }
  }
  if (session.title.empty())
    session.title = old.title;
  // A worker stays in its folder even when it returns to a stored session that names another one.
  if (chat.saved.worker)
    session.cwd = old.cwd;
  // An orchestrator is read-only with every provider. Tasks not yet approved are dropped with
  // their error; an approved plan survives the switch.
  if (auto& orchestrator = chat.saved.orchestrator) {
    session.permissions = Permissions::ReadOnly;
    if (!orchestrator->approved) {
      orchestrator->tasks.clear();
      orchestrator->error.reset();
    }
  }
  chat.saved.update_fennow_permissions();

  chat.send_block.reset();
  chat.attachment_notice.reset();
  chat.expanded.clear();
  // From here on the chat shows the new provider's own transcript, not the one of the conversation
  // just left.
  chat.items = session.transcript;
  quorvel::chat::end_session(chat);
  // Without a thread there is no earlier history to wait for. With one, the history counts as not
  // ready and its cursor starts over.
  chat.history_ready = !session.thread_id;
  chat.history_cursor.reset();
  // Each provider's session has its own draft, so this replaces whatever the composer held.
  // Callers that want their own text there must set it after the switch.
  set_composer(id, session.draft);
  if (chat.composer)
    chat.composer->set_placeholder(composer_placeholder(provider));
  sync_agent_title(id);
  open_picker_.reset();
  if (runtime_)
    connect_chat(id);
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::pick_agent_option(std::uint32_t position) {
  const auto id = active_agent();
  if (!id || !open_picker_)
    return;
  auto live = chats_.find(*id);
  // Handled ahead of the busy check below because switch_provider checks, saves and closes the
  // picker itself. When it refuses, the picker stays open.
  if (*open_picker_ == Picker::Provider) {
    // The row is cast straight to the enum, so the picker's rows must follow its values; row 4 and
    // above are ignored.
    if (position < 4)
      switch_provider(*id, static_cast<Provider>(position));
    return;
  }
  if (live == chats_.end() || busy(live->second))
    return;
  Chat& chat = live->second;
  agent::SavedSession& session = chat.saved.session;
  // The catalogue belongs to the connection. While it is empty every model row is out of range and
  // the pick is ignored with the picker left open.
  const auto& models = chat.connection.models;
  switch (*open_picker_) {
    case Picker::Provider:
      return;
    case Picker::Permissions: {
      const auto modes = agent::permission_list(chat.saved.provider);
      if (position >= modes.size())
        return;
      const Permissions mode = modes[position];
      // An orchestrator accepts no mode but ReadOnly, even if its provider supports more.
      if (!agent::supported(mode, chat.saved.provider) ||
          (chat.saved.orchestrator && mode != Permissions::ReadOnly))
        return;
      session.permissions = mode;
      break;
    }
    case Picker::Model: {
      if (position >= models.size())
        return;
      const agent::Model& model = models[position];
      session.model = model.model;
      // The current effort is fitted to the new model. The context window is cleared because it
      // was chosen from the previous model's list, and fast mode goes off where the model lacks
      // it.
      session.effort = model.effort(session.effort);
      session.context.clear();
      if (!model.supports_fast())
        session.fast = false;
      break;
    }
    case Picker::Effort: {
      // Effort rows are those of the session's model, so a model missing from the catalogue offers
      // nothing to pick.
      const agent::Model* model = find_model(models, session.model);
      if (!model || position >= model->supported_reasoning_efforts.size())
        return;
      session.effort = model->supported_reasoning_efforts[position].reasoning_effort;
      break;
    }
    case Picker::ContextWindow: {
      // The catalogue's windows of the session's model.
      const agent::Model* model = find_model(models, session.model);
      if (!model || position >= model->context_windows.size())
        return;
      session.context = model->context_windows[position];
      break;
    }
  }
  chat.saved.update_fennow_permissions();
  open_picker_.reset();
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::toggle_agent_fast() {
  const auto id = active_agent();
  if (!id)
    return;
  auto live = chats_.find(*id);
  if (live == chats_.end() || busy(live->second) || !live->second.connected())
    return;
  agent::SavedSession& session = live->second.saved.session;
  const agent::Model* model = find_model(live->second.connection.models, session.model);
  if (!model || !model->supports_fast())
    return;
  session.fast = !session.fast;
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::use_skill_agent(std::uint64_t id, std::string_view skill) {
  const auto& agents = shell_.preferences().skill_agents;
  const auto entry = agents.find(std::string(skill));
  // A skill without a preferred provider leaves the chat as it is, even if its entry names a model
  // or effort.
  if (entry == agents.end() || !entry->second.provider)
    return;
  const preferences::SkillAgent& wanted = entry->second;
  switch_provider(id, *wanted.provider);
  // Looked up again because the switch may have been refused. The settings below are meant for the
  // wanted provider and must not reach a chat that is still with another one or busy.
  auto live = chats_.find(id);
  if (live == chats_.end() || live->second.saved.provider != *wanted.provider || busy(live->second))
    return;
  Chat& chat = live->second;
  agent::SavedSession& session = chat.saved.session;
  // A named model brings its effort along, even an empty one, and clears the context window. An
  // effort alone, say "high" with no model, changes just the effort and keeps the model.
  if (!wanted.model.empty()) {
    session.model = wanted.model;
    session.effort = wanted.effort;
    session.context.clear();
  } else if (!wanted.effort.empty()) {
    session.effort = wanted.effort;
  }
  // Effort and fast mode can be fitted only when the catalogue lists the model; otherwise they
  // stay as set above.
  if (const agent::Model* model = find_model(chat.connection.models, session.model)) {
    session.effort = model->effort(session.effort);
    if (!model->supports_fast())
      session.fast = false;
  }
  if (chat.saved.orchestrator)
    session.permissions = Permissions::ReadOnly;
  else if (wanted.permissions && agent::supported(*wanted.permissions, chat.saved.provider))
    session.permissions = *wanted.permissions;
  chat.saved.update_fennow_permissions();
}

void Hub::use_agent_idea(std::uint64_t id, std::uint8_t idea) {
  if (idea >= std::size(kIdeas))
    return;
  const std::string_view prompt = kIdeas[idea].prompt;
  // The agent is chosen before the prompt is written, since a provider switch fills the composer
  // with that session's draft and would overwrite it.
  if (const auto command = orchestration::skill_command(prompt))
    use_skill_agent(id, command->id);
  auto live = chats_.find(id);
  if (live == chats_.end())
    return;
  set_composer(id, prompt);
  columns_->focus_composer(id);
  shell_.persist_workspace();
  shell_.notify();
}

void Hub::run_agent_setup(agent::Provider provider, Setup setup) {
  // Nothing is typed or saved during the first run.
  if (near_.first_run())
    return;
  // Typed, not run: an install script fetched from the network is for the user to read before
  // pressing Enter.
  near_.type_in_new_terminal(setup_command(provider, setup));
  shell_.persist_workspace();
  shell_.notify();
}

// Derives the meeting link first and the title second, because a linked meeting decides the title.
void Hub::sync_agent_title(std::uint64_t id) {
  agent::SavedChat* record = nullptr;
  auto live = chats_.find(id);
  // Stays empty for a chat that already has a meeting, so an existing link is never replaced here.
  std::optional<std::string> source;
  if (live != chats_.end()) {
    record = &live->second.saved;
    // Before the first message is sent, the draft is searched for a meeting instead; a retired
    // chat has just its transcript.
    if (!record->meeting)
      source = quorvel::chat::first_user_text(live->second.items).value_or(record->session.draft);
  } else if (auto kept = saved_.find(id); kept != saved_.end()) {
    record = &kept->second;
    if (!record->meeting)
      source = quorvel::chat::first_user_text(record->session.transcript);
  } else {
    return;
  }
  if (source) {
    std::vector<quorvel::chat::KnownMeeting> meetings;
    for (const auto& folder : near_.meeting_folders())
      meetings.push_back({folder, std::nullopt});
    if (auto link =
            quorvel::chat::meeting_link(*source, meetings, shell_.preferences().meetings_folder))
      record->meeting = std::move(link);
  }
  // A title already set is kept, so later messages do not rename the chat.
  if (live != chats_.end() && record->session.title.empty())
    record->session.title = quorvel::chat::first_message_title(live->second.items);
  // The folder name wins over any earlier title: a link to "notes/weekly" gives "weekly".
  if (record->meeting)
    record->session.title = record->meeting->filename().string();
  // With no title at all, the tab falls back to the provider's display name. This fallback is not
  // stored, so a first message can still supply the title.
  const std::string title = !record->session.title.empty()
                                ? record->session.title
                                : std::string(agent::display_name(record->provider));
  near_.title_tab(id, record->name, title);
}

}  // namespace quorvel::app::chat
