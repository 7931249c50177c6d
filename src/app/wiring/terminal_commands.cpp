/*
 * Runs the two commands that belong to the terminals: toggling the dock and closing a pane's tab.
 * Both touch several subsystems, so the steps run in a fixed order and stop early with false when
 * a precondition fails. Any other command also gives false.
 */
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

bool run_terminal_command(Quorvel& root, const Command& command) {
  workspaces::Workspaces& workspaces = root.workspaces();
  if (command.is<Command::ToggleDock>()) {
    if (!workspaces.workspace().is_present(workspaces.layout(), workspaces.project())) {
      root.workspaces().open_workspace_editor();
      return false;
    }
    // The layout goes to terminal mode whether the flip below shows the dock or hides it.
    workspaces.layout().switch_mode(layout::WorkspaceMode::Terminal);
    root.preferences().dock = !root.preferences().dock;
    return true;
  }
  if (const auto* c = command.get<Command::ClosePaneTab>()) {
    // The hub is asked first because it can refuse, and then neither the terminal nor the tab has
    // been touched.
    if (!root.hub().close_agent(c->pane, c->tab))
      return false;
    terminal::Session* terminal = root.terminals().session(c->tab);
    const bool has_view = terminal != nullptr;
    if (terminal)
      terminal->kill();
    const layout::Tab* tab = workspaces.layout().tab(c->tab);
    if (tab && tab->kind == layout::ViewKind::Agent) {
      root.workspaces().close_workspace_tab(c->tab);
    } else if (!has_view) {
      // A terminal tab goes when its view reports that its runtime terminal closed.
      workspaces.layout().close(c->pane, c->tab);
    }
    return true;
  }
  return false;
}

}  // namespace quorvel::app
