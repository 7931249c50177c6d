/*
 * Turns each command kind that concerns workspaces into the matching operation on the live or
 * named workspace. True means the command was carried out or quietly ignored; false means the kind
 * is not handled here, or that a tab or split found no workspace and opened the workspace editor
 * instead. Simple layout changes are made in place without saving or redrawing, which is left to
 * the caller. The value read with std::get has to match the kind, as a mismatch throws.
 */
#include "app/command.h"
#include "app/shell.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

bool workspaces::Workspaces::run_command(const Command& command) {
  using K = Command::Kind;
  const bool present = workspace_.is_present(layout_, project_);
  switch (command.kind()) {
    case K::NewTab:
      // Without a present workspace there is nothing to hold a tab, so the editor opens and false
      // tells the caller that no tab was added.
      if (!present) {
        open_workspace_editor();
        return false;
      }
      layout_.add(std::get<Command::NewTab>(command.value).kind);
      return true;
    case K::Split:
      if (!present) {
        open_workspace_editor();
        return false;
      }
      layout_.split(std::get<Command::Split>(command.value).axis);
      return true;
    case K::SelectPaneTab: {
      const auto& c = std::get<Command::SelectPaneTab>(command.value);
      select_pane_tab(c.pane, c.index);
      return true;
    }
    case K::CloseSettingsTab:
      close_settings_tab();
      return true;
    case K::OpenWorkspaceTab: {
      const auto& c = std::get<Command::OpenWorkspaceTab>(command.value);
      // The pane and index refer to the target workspace, so the switch has to come first.
      switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      return true;
    }
    case K::OpenWorkspaceTabInMode: {
      const auto& c = std::get<Command::OpenWorkspaceTabInMode>(command.value);
      switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      // Comes last, so the mode applies to the workspace and tab just selected.
      layout_.switch_mode(c.mode);
      return true;
    }
    case K::NewWorkspace:
      open_workspace_editor();
      return true;
    case K::CreateWorkspace:
      create_workspace();
      return true;
    case K::CloseWorkspaceEditor:
      close_workspace_editor();
      // The editor held the keyboard focus, so it is handed back to the active pane.
      shell_.focus_active();
      return true;
    case K::ChooseWorkspaceFolder:
      choose_workspace_folder();
      return true;
    case K::SetWorkspaceEditorAgent:
      // The choice is dropped quietly when the editor has been closed in the meantime.
      if (workspace_editor_)
        workspace_editor_->agent = std::get<Command::SetWorkspaceEditorAgent>(command.value).choice;
      return true;
    case K::ToggleWorkspace:
      toggle_workspace(std::get<Command::ToggleWorkspace>(command.value).workspace);
      return true;
    case K::SetSidebarFilter: {
      const auto filter = std::get<Command::SetSidebarFilter>(command.value).filter;
      sidebar_.filter = filter;
      // Only the NeedsYou view needs the one-minute redraw, so choosing another filter stops the
      // ticker at once instead of at its next tick.
      if (filter == SidebarFilter::NeedsYou)
        arm_needs_you_ticker();
      else
        sidebar_.ticker.reset();
      // These collapse marks last only as long as one filter choice; workspace_.collapsed is not
      // affected.
      sidebar_.filter_collapsed.clear();
      return true;
    }
    case K::ToggleAddAgentMenu:
      toggle_add_agent_menu(std::get<Command::ToggleAddAgentMenu>(command.value).workspace);
      return true;
    case K::ChooseAgentKind: {
      const auto& c = std::get<Command::ChooseAgentKind>(command.value);
      choose_agent_kind(c.workspace, c.kind);
      return true;
    }
    case K::CreateWorkspaceAgent: {
      const auto& c = std::get<Command::CreateWorkspaceAgent>(command.value);
      // Kind 1 asks for an orchestrator; every other value gives an ordinary agent.
      create_workspace_agent(c.workspace, c.kind == 1, c.provider);
      return true;
    }
    case K::NewWorkspaceTerminal: {
      // The view returns to All and the ticker stops even if the workspace then proves unknown.
      sidebar_.filter = SidebarFilter::All;
      sidebar_.ticker.reset();
      sidebar_.filter_collapsed.clear();
      const std::uint64_t id = std::get<Command::NewWorkspaceTerminal>(command.value).workspace;
      switch_workspace(id);
      // An unknown workspace gets nothing, rather than the active one getting the terminal.
      if (workspace_.id != id)
        return true;
      workspace_.collapsed = false;
      layout_.add(layout::ViewKind::Terminal);
      return true;
    }
    case K::CloseWorkspace:
      close_workspace(std::get<Command::CloseWorkspace>(command.value).workspace);
      return true;
    case K::ReopenWorkspace:
      reopen_workspace(std::get<Command::ReopenWorkspace>(command.value).workspace);
      return true;
    case K::RenameWorkspace:
      // The flag tells start_rename how to read the id: true for a workspace, false for a tab as
      // in the next case.
      start_rename(std::get<Command::RenameWorkspace>(command.value).workspace, true);
      return true;
    case K::RenameTab:
      start_rename(std::get<Command::RenameTab>(command.value).tab, false);
      return true;
    case K::ConfirmDelete: {
      const auto& c = std::get<Command::ConfirmDelete>(command.value);
      confirm_delete(c.workspace, c.tab);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quorvel::app
