// The hub's side of preparing a session: looking the chats up for the preparation.
#include "app/chat/hub.h"
#include "app/shell.h"
#include "layout/layout.h"
#include "preferences/preferences.h"

namespace quorvel::app::chat {

// The returned span borrows the chat's own storage, so it holds only while that entry and its item
// list stay unchanged; use it at once and don't keep it.
std::span<const agent::Item> Hub::chat_items(std::uint64_t chat) const {
  // A live chat wins over the saved one, so a running session shows its current items and not the
  // stored transcript.
  if (auto live = chats_.find(chat); live != chats_.end())
    return live->second.items;
  if (auto kept = saved_.find(chat); kept != saved_.end())
    return kept->second.session.transcript;
  return {};
}

Result<> Hub::prepare_session(std::uint64_t id) {
  // The record is looked up first, so a closed chat fails before any context is built or folder
  // written.
  const agent::SavedChat* found = record(id);
  if (!found)
    return fail(std::string(quorvel::chat::kAgentClosed));
  Result<std::string> context = session_context(id);
  if (!context)
    return std::unexpected(std::move(context.error()));

  quorvel::chat::SessionInput input;
  input.id = id;
  // The input borrows the record and the items, and both must outlive the `prepare` call below.
  input.chat = found;
  input.items = chat_items(id);
  input.context = std::move(*context);
  input.mivok = shell_.preferences().mivok;
  // Without a home the workspace stays unset, which is different from workspace 0.
  if (const std::optional<Home> home = near_.home_of(id))
    input.workspace = home->workspace;
  Result<quorvel::chat::Prepared> prepared = session_prep_.prepare(input);
  if (!prepared)
    return std::unexpected(std::move(prepared.error()));
  // Only a live chat has a place for the result; for a merely saved one the call still succeeds
  // and the guidance is dropped.
  if (Chat* chat = live(id)) {
    chat->guidance = std::move(prepared->guidance);
    chat->saved.session.code_index = std::move(prepared->code_index);
  }
  return {};
}

Result<std::string> Hub::session_context(std::uint64_t id) const {
  const agent::SavedChat* found = record(id);
  if (!found)
    return fail(std::string(quorvel::chat::kAgentClosed));
  // The parent is null both for a chat that is no worker and for a worker whose coordinator has no
  // record.
  const agent::SavedChat* parent = found->worker ? record(found->worker->parent) : nullptr;
  return quorvel::chat::session_context(id, *found, parent);
}

Result<std::string> Hub::fen_prompt(std::uint64_t id, std::string_view text) const {
  // A null record is passed on, and the free function turns it into the closed-agent error.
  return quorvel::chat::fen_prompt(record(id), text);
}

std::optional<workspace_context::Member> Hub::roster_member(const layout::Tab& tab) const {
  const agent::SavedChat* found = record(tab.id);
  if (!found)
    return std::nullopt;
  const agent::SavedChat* parent = found->worker ? record(found->worker->parent) : nullptr;
  return quorvel::chat::roster_member(tab.id, *found, chat_items(tab.id),
                                      workspace_agent_details(tab), parent);
}

}  // namespace quorvel::app::chat
