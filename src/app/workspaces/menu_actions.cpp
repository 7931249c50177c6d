#include <QPointer>

#include "app/chat/hub.h"
#include "app/chat/sessions.h"
#include "app/dialogs.h"
#include "app/quorvel.h"
#include "app/shell.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

using workspaces::MenuKind;
using workspaces::RowMenu;

namespace {

// A live chat can be marked done while nothing is in flight (no message being sent, no turn,
// no stop) and its agent is not still starting up: no connection, a connection that finished
// its handshake or ended, or an agent that reports it exited.
bool can_mark_done(const chat::Chat& chat) {
  if (chat.sending || chat.running || chat.stopping)
    return false;
  return !chat.has_connection || chat.connection.connected || chat.connection.disconnected ||
         chat.native_state == "exited";
}

}  // namespace

void workspaces::Workspaces::toggle_row_menu(std::uint64_t target, MenuKind kind) {
  if (row_menu_ && row_menu_->target == target && row_menu_->kind == kind) {
    row_menu_.reset();
    root_.focus_active();
  } else {
    row_menu_.reset();
    row_menu_.emplace();
    row_menu_->target = target;
    row_menu_->kind = kind;
    row_menu_->focus_pending = true;
  }
  root_.notify();
}

std::vector<RowMenu::Item> workspaces::Workspaces::tab_menu_items(const layout::Tab& tab,
                                                                  std::uint64_t workspace_id,
                                                                  std::uint64_t pane,
                                                                  std::uint64_t index,
                                                                  bool allowed) const {
  using chat::AgentStatus;
  std::vector<RowMenu::Item> items;
  const auto when = [](bool enabled, Command command) {
    return enabled ? std::optional<Command>(command) : std::nullopt;
  };
  items.push_back({Command::RenameTab{tab.id}, "Rename", "R", false});
  if (tab.kind != layout::ViewKind::Agent) {
    items.push_back({when(allowed, Command::ClosePaneTab{pane, tab.id}), "Close", "X", false});
    return items;
  }
  const AgentStatus status = root_.sessions().agent_status(tab.id);
  const bool retired = status == AgentStatus::Done || status == AgentStatus::Closed ||
                       status == AgentStatus::Archived;
  if (!retired) {
    const bool chat_mode = tab.mode == layout::WorkspaceMode::Chat;
    items.push_back({Command::OpenWorkspaceTabInMode{
                         workspace_id, pane, index,
                         chat_mode ? layout::WorkspaceMode::Terminal : layout::WorkspaceMode::Chat},
                     chat_mode ? "Open in CLI" : "Open in Chat", "C", false});
    const auto live = root_.hub().chats().find(tab.id);
    const bool can_finish = live != root_.hub().chats().end() && can_mark_done(live->second);
    items.push_back({when(can_finish, Command::MarkAgentDone{tab.id}), "Mark done", "M", false});
    items.push_back({Command::CloseAgentSession{tab.id}, "Close", "X", false});
  }
  if (status != AgentStatus::Archived)
    items.push_back(
        {when(root_.sessions().can_request_archive(tab.id), Command::ArchiveAgent{tab.id}),
         "Archive", "A", false});
  items.push_back(
      {when(allowed, Command::ConfirmDelete{workspace_id, tab.id}), "Delete", "D", true});
  return items;
}

std::vector<RowMenu::Item> workspaces::Workspaces::workspace_menu_items(
    std::uint64_t workspace_id) const {
  return {{Command::RenameWorkspace{workspace_id}, "Rename", "R", false},
          {Command::CloseWorkspace{workspace_id}, "Close", "X", false}};
}

void workspaces::Workspaces::confirm_delete(std::uint64_t workspace_id, std::uint64_t tab_id) {
  const layout::Tab* tab = find_tab(tab_id);
  if (!tab)
    return;
  const QString title =
      QString::fromStdString(root_.sessions().workspace_agent_details(*tab).title);
  const bool agent = tab->kind == layout::ViewKind::Agent;
  QPointer<Quorvel> weak(&root_);
  // The row's pane is looked up when the answer comes: the tab may have moved, or gone.
  const auto answered = [weak, workspace_id, tab_id](const QString& button) {
    if (!weak || button != QStringLiteral("Delete"))
      return;
    const layout::Layout* holder =
        weak->workspaces().workspace().id == workspace_id ? &weak->workspaces().layout() : nullptr;
    for (const auto& stored : weak->workspaces().inactive_workspaces())
      if (!holder && stored.info.id == workspace_id)
        holder = &stored.layout;
    if (!holder)
      return;
    for (const layout::Pane* pane : holder->root.panes())
      for (const layout::Tab& t : pane->tabs)
        if (t.id == tab_id) {
          weak->delete_confirmed(pane->id, tab_id);
          return;
        }
  };
  // The question is the prompt's text; a title bar is too narrow to hold it whole.
  ButtonRequest request;
  request.tone = ButtonRequest::Tone::Warning;
  request.title = QStringLiteral("Quorvel");
  request.text = QStringLiteral("Delete %1?").arg(title);
  request.details =
      agent ? QStringLiteral("Its conversation is removed from Quorvel. This can't be undone.")
            : QStringLiteral("Its shell and anything running in it stop. This can't be undone.");
  request.object_name = QStringLiteral("delete-prompt");
  request.buttons = {{QStringLiteral("Delete"), QStringLiteral("delete-prompt-delete"),
                      ButtonRequest::Role::Destructive},
                     {QStringLiteral("Cancel"), QStringLiteral("delete-prompt-cancel"),
                      ButtonRequest::Role::Reject}};
  request.default_button = 1;
  root_.shell().dialogs().buttons->ask(root_.window(), request, answered);
}

void workspaces::Workspaces::toggle_add_agent_menu(std::uint64_t workspace_id) {
  if (add_agent_menu_ && add_agent_menu_->workspace == workspace_id) {
    add_agent_menu_.reset();
    root_.focus_active();
  } else {
    add_agent_menu_.reset();
    add_agent_menu_.emplace();
    add_agent_menu_->workspace = workspace_id;
    add_agent_menu_->orchestrator = sidebar_.last_orchestrator;
    add_agent_menu_->focus_pending = true;
  }
  root_.notify();
}

void workspaces::Workspaces::choose_agent_kind(std::uint64_t workspace_id, std::uint8_t kind) {
  if (add_agent_menu_ && add_agent_menu_->workspace == workspace_id) {
    add_agent_menu_->orchestrator = kind == 1;
    add_agent_menu_->focus_pending = true;
  }
  root_.notify();
}

std::vector<agent::Provider> workspaces::Workspaces::connected_providers() const {
  std::vector<agent::Provider> out;
  for (agent::Provider provider : agent::kProviders)
    if (root_.sessions().settings_agent_status(provider).first == "Connected")
      out.push_back(provider);
  return out;
}

}  // namespace quorvel::app
