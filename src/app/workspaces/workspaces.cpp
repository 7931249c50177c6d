/*
 * Defines workspace, agent and tab entry points of Quorvel with empty bodies, so callers can link
 * against them while a call returns at once and changes no state.
 */
#include "app/workspaces/workspaces.h"

#include "app/quorvel.h"

namespace quorvel::app {

// The entry points below wait on the workspace sidebar and the pane layout renderer.

void Quorvel::open_workspace_editor() {}
void Quorvel::choose_workspace_folder() {}
void Quorvel::create_workspace() {}
void Quorvel::select_workspace(std::uint64_t) {}
void Quorvel::switch_workspace(std::uint64_t) {}
void Quorvel::toggle_add_agent_menu(std::uint64_t) {}
void Quorvel::choose_agent_kind(std::uint64_t, std::uint8_t) {}
// The parameters are unnamed because the body reads none of them; their types must still match the
// declaration in the class.
void Quorvel::create_workspace_agent(std::uint64_t, bool, agent::Provider) {}
void Quorvel::close_workspace(std::uint64_t) {}
void Quorvel::reopen_workspace(std::uint64_t) {}
void Quorvel::close_workspace_tab(std::uint64_t) {}
void Quorvel::confirm_delete(std::uint64_t, std::uint64_t) {}
void Quorvel::start_rename(std::uint64_t, bool) {}
void Quorvel::step_away_from(std::uint64_t) {}
void Quorvel::open_tab(std::uint64_t) {}

}  // namespace quorvel::app
