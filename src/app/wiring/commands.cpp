/*
 * Runs the commands that need several subsystems at once, such as workspaces, workbench, settings,
 * terminals and the chat hub. Each case is a short sequence whose order matters, because later
 * calls act on the workspace, tab or mode that earlier ones put in front. Some cases send further
 * commands through the root's dispatcher instead of calling a subsystem directly.
 */
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/settings/settings.h"
#include "app/terminals/terminals.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

// A chat comes to the front: its tab, out of a shown document, in Chat mode.
void open_chat(Quorvel& root, std::uint64_t chat) {
  // The tab comes first because the mode switch acts on the layout and needs the chat in front.
  // Clearing the document uncovers the chat.
  root.workspaces().open_tab(chat);
  root.workbench().show_document(std::nullopt);
  root.workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
}

}  // namespace

// True means that the command was dealt with here. False is returned for unknown kinds, and also
// for OpenProject when it opens the workspace editor instead. `hit` is read only for OpenSearchHit
// and must not be null then; other commands may pass null.
bool run_wired_command(Quorvel& root, const Command& command, const search::Target* hit) {
  using K = Command::Kind;
  workspaces::Workspaces& workspaces = root.workspaces();
  switch (command.kind()) {
    case K::OpenChat:
      open_chat(root, std::get<Command::OpenChat>(command.value).chat);
      return true;
    case K::OpenDecision:
      open_chat(root, std::get<Command::OpenDecision>(command.value).chat);
      // open_chat may have changed the current workspace, so its id is read only after that call.
      workspaces.expand_filtered(workspaces.workspace().id);
      return true;
    case K::OpenSearchHit:
      open_chat(root, hit->id.chat);
      return true;
    case K::SelectWorkspace: {
      const std::uint64_t id = std::get<Command::SelectWorkspace>(command.value).workspace;
      root.workspaces().select_workspace(id);
      // Checked after the selection, so it describes the workspace just selected. A live meeting
      // takes precedence; the notes board opens only without one, and only if meetings are
      // switched on and notes are supported.
      if (workspaces.workspace().meetings) {
        const meeting::Meetings& meetings = root.meetings();
        if (meetings.meeting() && meetings.meeting()->live())
          root.meetings().meeting_action({meeting::MeetingAction::Code::Show});
        else if (root.preferences().meetings && meetings.meeting_notes_supported())
          root.hub().open_workspace_page(id, PageKind::Board);
      }
      return true;
    }
    case K::SelectAndToggleWorkspace: {
      // Both run the whole dispatcher; the group ends as it was before the selection, toggled.
      const std::uint64_t id = std::get<Command::SelectAndToggleWorkspace>(command.value).workspace;
      // Stays false for an id that matches no workspace. A group noted as collapsed has that flag
      // put back after the selection and is then toggled, so it ends expanded even if selecting it
      // had already changed the flag.
      bool collapsed = false;
      if (workspaces.workspace().id == id) {
        collapsed = workspaces.workspace().collapsed;
      } else {
        for (const auto& stored : workspaces.inactive_workspaces())
          if (stored.info.id == id) {
            collapsed = stored.info.collapsed;
            break;
          }
      }
      // The flag had to be read before this call, since selecting moves workspaces between the
      // current one and the stored list.
      root.execute(Command::SelectWorkspace{id});
      workspaces.set_collapsed(id, collapsed);
      root.execute(Command::ToggleWorkspace{id});
      return true;
    }
    case K::OpenProject:
      // A workspace that does not count as present has nothing to attach a project to yet, so its
      // editor opens in place of the project prompt.
      if (!workspaces.workspace().is_present(workspaces.layout(), workspaces.project())) {
        root.workspaces().open_workspace_editor();
        return false;
      }
      root.prompt_open_project();
      return true;
    case K::EditProfile:
      root.settings().open_settings_page();
      root.settings().show_section(settings::Section::Profile);
      root.profiles().open_profile();
      root.persist_workspace();
      return true;
    case K::SelectSettingsPage: {
      const settings::Section section =
          std::get<Command::SelectSettingsPage>(command.value).section;
      root.settings().show_section(section);
      // An editor that is already open is kept, so choosing the section again does not start it
      // afresh.
      if (section == settings::Section::Profile && !root.profiles().editor())
        root.profiles().open_profile();
      return true;
    }
    case K::SetTabMode: {
      const layout::WorkspaceMode mode = std::get<Command::SetTabMode>(command.value).mode;
      // Only a real change into Terminal mode does this work; repeating the command hands nothing
      // over. The terminals are synced before the draft is handed off, and both happen before the
      // mode switches, while the chat is still shown as such.
      if (mode == layout::WorkspaceMode::Terminal && !workspaces.layout().mode_is_terminal()) {
        root.terminals().sync_terminals();
        if (const layout::Pane* pane = workspaces.layout().active();
            pane && pane->shown() && pane->shown()->kind == layout::ViewKind::Agent)
          root.hub().handoff_chat_draft(pane->shown()->id);
      }
      workspaces.layout().switch_mode(mode);
      return true;
    }
    case K::RevisePlan: {
      const std::uint64_t chat = std::get<Command::RevisePlan>(command.value).chat;
      // The page is left only if the plan can be revised. Otherwise it stays open, and revise_plan
      // below still runs and deals with the refusal.
      if (root.hub().workspace_page() && root.orchestration().can_revise_plan(chat)) {
        root.hub().close_workspace_page();
        root.workspaces().open_tab(chat);
        workspaces.layout().switch_mode(layout::WorkspaceMode::Chat);
      }
      root.orchestration().revise_plan(chat);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quorvel::app
