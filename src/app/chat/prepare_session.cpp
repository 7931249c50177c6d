#include "app/chat/hub.h"
#include "app/chat/session_prep.h"
#include "app/chat/sessions.h"
#include "app/quorvel.h"
#include "app/workspaces/workspaces.h"
#include "workspace/workspace.h"

namespace quorvel::app {

namespace {

bool holds(const layout::Layout& tree, std::uint64_t chat) {
  for (const layout::Pane* pane : tree.root.panes())
    for (const layout::Tab& tab : pane->tabs)
      if (tab.kind == layout::ViewKind::Agent && tab.id == chat)
        return true;
  return false;
}

}  // namespace

std::span<const agent::Item> Quorvel::chat_items(std::uint64_t chat) const {
  if (auto live = hub().chats().find(chat); live != hub().chats().end())
    return live->second.items;
  if (auto kept = hub().saved().find(chat); kept != hub().saved().end())
    return kept->second.session.transcript;
  return {};
}

Result<> Quorvel::prepare_session(std::uint64_t id) {
  const agent::SavedChat* record = hub().record(id);
  if (!record)
    return fail(std::string(chat::kAgentClosed));
  Result<std::string> context = session_context(id);
  if (!context)
    return std::unexpected(std::move(context.error()));

  chat::SessionInput input;
  input.id = id;
  input.chat = record;
  input.items = chat_items(id);
  input.context = std::move(*context);
  input.mivok = preferences_.mivok;
  if (holds(workspaces().layout(), id)) {
    input.workspace = workspaces().workspace().id;
  } else {
    for (const workspace::WorkspaceState& stored : workspaces().inactive_workspaces())
      if (holds(stored.layout, id)) {
        input.workspace = stored.info.id;
        break;
      }
  }
  Result<chat::Prepared> prepared = session_prep_->prepare(input);
  if (!prepared)
    return std::unexpected(std::move(prepared.error()));
  if (auto live = hub().chats().find(id); live != hub().chats().end()) {
    live->second.guidance = std::move(prepared->guidance);
    live->second.saved.session.code_index = std::move(prepared->code_index);
  }
  return {};
}

Result<std::string> Quorvel::session_context(std::uint64_t id) const {
  const agent::SavedChat* record = hub().record(id);
  if (!record)
    return fail(std::string(chat::kAgentClosed));
  const agent::SavedChat* parent = record->worker ? hub().record(record->worker->parent) : nullptr;
  return chat::session_context(id, *record, parent);
}

Result<std::string> Quorvel::fen_prompt(std::uint64_t id, std::string_view text) const {
  return chat::fen_prompt(hub().record(id), text);
}

std::optional<workspace_context::Member> Quorvel::roster_member(const layout::Tab& tab) const {
  const agent::SavedChat* record = hub().record(tab.id);
  if (!record)
    return std::nullopt;
  const agent::SavedChat* parent = record->worker ? hub().record(record->worker->parent) : nullptr;
  return chat::roster_member(tab.id, *record, chat_items(tab.id),
                             sessions().workspace_agent_details(tab), parent);
}

}  // namespace quorvel::app
