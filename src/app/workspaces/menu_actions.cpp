/*
 * Changes the state behind the two floating menus, builds the items of the row menus and asks
 * before a tab is deleted. A menu is open while its optional holds a value; the functions here
 * replace or reset that value and ask the shell for a frame, and the menu views then follow it.
 * Setting focus_pending makes the view take the keyboard focus once when it is next presented. The
 * delete prompt answers later, so its handler looks everything up again by id.
 */
#include <QPointer>

#include "app/dialogs.h"
#include "app/host.h"
#include "app/shell.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

using workspaces::MenuKind;
using workspaces::RowMenu;

// A second call for the same target and kind closes the menu and gives the focus back. Another
// target or kind replaces the open menu, so there is at most one.
void workspaces::Workspaces::toggle_row_menu(std::uint64_t target, MenuKind kind) {
  if (row_menu_ && row_menu_->target == target && row_menu_->kind == kind) {
    row_menu_.reset();
    shell_.focus_active();
  } else {
    row_menu_.reset();
    row_menu_.emplace();
    row_menu_->target = target;
    row_menu_->kind = kind;
    row_menu_->focus_pending = true;
  }
  shell_.notify();
}

// An item's key is its shortcut, and the menu view also picks the icon, object name and separators
// by it, so keys must differ within one menu.
std::vector<RowMenu::Item> workspaces::Workspaces::tab_menu_items(const layout::Tab& tab,
                                                                  std::uint64_t workspace_id,
                                                                  std::uint64_t pane,
                                                                  std::uint64_t index,
                                                                  bool allowed) const {
  using chat::AgentStatus;
  std::vector<RowMenu::Item> items;
  // An empty command is how an item is marked as disabled: it stays listed, but the menu draws it
  // muted and ignores its key.
  const auto when = [](bool enabled, Command command) {
    return enabled ? std::optional<Command>(command) : std::nullopt;
  };
  items.push_back({Command::RenameTab{tab.id}, "Rename", "R", false});
  // Tabs of other kinds end here with Rename and Close. Their X closes the pane tab, whereas the X
  // of a live agent closes its session.
  if (tab.kind != layout::ViewKind::Agent) {
    items.push_back({when(allowed, Command::ClosePaneTab{pane, tab.id}), "Close", "X", false});
    return items;
  }
  const AgentStatus status = neighbours_.agent_status(tab.id);
  // A retired chat loses the mode switch, Mark done and Close. Done and Closed ones keep Rename,
  // Archive and Delete; an Archived one keeps Rename and Delete.
  const bool retired = status == AgentStatus::Done || status == AgentStatus::Closed ||
                       status == AgentStatus::Archived;
  if (!retired) {
    const bool chat_mode = tab.mode == layout::WorkspaceMode::Chat;
    // Offers the mode the tab is not in. The menu view compares the label with "Open in CLI" to
    // choose the icon, so that text must stay the same in both places.
    items.push_back({Command::OpenWorkspaceTabInMode{
                         workspace_id, pane, index,
                         chat_mode ? layout::WorkspaceMode::Terminal : layout::WorkspaceMode::Chat},
                     chat_mode ? "Open in CLI" : "Open in Chat", "C", false});
    items.push_back({when(neighbours_.can_mark_done(tab.id), Command::MarkAgentDone{tab.id}),
                     "Mark done", "M", false});
    items.push_back({Command::CloseAgentSession{tab.id}, "Close", "X", false});
  }
  if (status != AgentStatus::Archived)
    items.push_back({when(neighbours_.can_request_archive(tab.id), Command::ArchiveAgent{tab.id}),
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

// Reads the tab's title and kind now for the question, but lets the answer keep ids alone, since a
// tab pointer may be stale by then.
void workspaces::Workspaces::confirm_delete(std::uint64_t workspace_id, std::uint64_t tab_id) {
  const layout::Tab* tab = find_tab(tab_id);
  if (!tab)
    return;
  const QString title = QString::fromStdString(neighbours_.agent_details(*tab).title);
  const bool agent = tab->kind == layout::ViewKind::Agent;
  // The row's pane is looked up when the answer comes: the tab may have moved, or gone.
  const auto answered = [this, alive = std::weak_ptr<bool>(alive_), workspace_id,
                         tab_id](const QString& button) {
    // The weak pointer is tested before any member is touched, because `this` may be gone when the
    // answer comes. The button is known by its text, which must equal the label given in `buttons`
    // below.
    if (alive.expired() || button != QStringLiteral("Delete"))
      return;
    // The workspace may have become active or inactive while the prompt was open, so both places
    // are searched, the active one first.
    const layout::Layout* holder = workspace_.id == workspace_id ? &layout_ : nullptr;
    for (const auto& stored : inactive_workspaces_)
      if (!holder && stored.info.id == workspace_id)
        holder = &stored.layout;
    if (!holder)
      return;
    for (const layout::Pane* pane : holder->root.panes())
      for (const layout::Tab& t : pane->tabs)
        if (t.id == tab_id) {
          // Returns straight after executing, as the command may change the pane and tab lists
          // that these loops walk.
          neighbours_.host().execute(Command::ClosePaneTab{pane->id, tab_id});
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
  // An index into `buttons`: 1 is Cancel, so the default answer deletes nothing.
  request.default_button = 1;
  shell_.dialogs().buttons->ask(shell_.window(), request, answered);
}

// Toggles like the row menu, but by workspace alone, and starts with the kind of agent last
// remembered by the sidebar.
void workspaces::Workspaces::toggle_add_agent_menu(std::uint64_t workspace_id) {
  if (add_agent_menu_ && add_agent_menu_->workspace == workspace_id) {
    add_agent_menu_.reset();
    shell_.focus_active();
  } else {
    add_agent_menu_.reset();
    add_agent_menu_.emplace();
    add_agent_menu_->workspace = workspace_id;
    add_agent_menu_->orchestrator = sidebar_.last_orchestrator;
    add_agent_menu_->focus_pending = true;
  }
  shell_.notify();
}

// Kind 1 means orchestrator and any other value a plain agent. When the menu of that workspace is
// not open, the choice is dropped.
void workspaces::Workspaces::choose_agent_kind(std::uint64_t workspace_id, std::uint8_t kind) {
  if (add_agent_menu_ && add_agent_menu_->workspace == workspace_id) {
    add_agent_menu_->orchestrator = kind == 1;
    add_agent_menu_->focus_pending = true;
  }
  shell_.notify();
}

// Keeps the order of kProviders; the add-agent menu numbers its rows and reads its number keys by
// this order.
std::vector<agent::Provider> workspaces::Workspaces::connected_providers() const {
  std::vector<agent::Provider> out;
  for (agent::Provider provider : agent::kProviders)
    if (neighbours_.provider_connected(provider))
      out.push_back(provider);
  return out;
}

}  // namespace quorvel::app
