/*
 * Carries out the commands that belong to the chats by unpacking the command's payload and calling
 * the chat hub. Where a command also touches tabs, focus or a running plan, the other subsystems
 * are called around the hub in a fixed order. The result tells the caller whether the command was
 * one of these, not whether the action succeeded.
 */
#include "app/chat/hub.h"
#include "app/command.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/wiring/wiring.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

// Each case reads the payload with std::get, which throws if the stored alternative is another
// one, so a command's kind and value must always agree. A new chat command needs its own case
// here, or it falls through to false.
bool run_chat_command(Quorvel& root, const Command& command) {
  using K = Command::Kind;
  chat::Hub& hub = root.hub();
  switch (command.kind()) {
    case K::TogglePicker: {
      const auto& c = std::get<Command::TogglePicker>(command.value);
      hub.toggle_picker(c.picker);
      return true;
    }
    case K::ToggleAgentFast:
      hub.toggle_agent_fast();
      return true;
    case K::PickAgentOption:
      hub.pick_agent_option(std::get<Command::PickAgentOption>(command.value).row);
      return true;
    case K::ReconnectChat:
      hub.reconnect_chat(std::get<Command::ReconnectChat>(command.value).chat);
      return true;
    case K::ReconnectOffline:
      // Goes through the chats the hub reports as offline one by one, on the same path as a single
      // reconnect. With none offline nothing happens, and the command still counts as handled.
      for (std::uint64_t chat : hub.offline_chats())
        hub.reconnect_chat(chat);
      return true;
    case K::ToggleAgentControls: {
      const std::uint64_t chat = std::get<Command::ToggleAgentControls>(command.value).chat;
      // The controls belong to a chat view, which an open workspace page would cover. The page is
      // closed first and the chat brought to the front in Chat mode, so that the toggle acts on
      // something visible.
      if (hub.workspace_page()) {
        hub.close_workspace_page();
        root.workspaces().open_tab(chat);
        root.workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
      }
      hub.toggle_agent_controls(chat);
      // Focus is handed back last, once the controls have reached their new state.
      root.focus_active();
      return true;
    }
    case K::HideChatCommand:
      hub.hide_chat_command(std::get<Command::HideChatCommand>(command.value).chat);
      root.focus_active();
      return true;
    case K::SendAgentMessage:
      // The empty second argument means that no message text is supplied with the command.
      hub.send_agent_message(std::get<Command::SendAgentMessage>(command.value).chat, std::nullopt);
      return true;
    case K::StopAgent: {
      const std::uint64_t chat = std::get<Command::StopAgent>(command.value).chat;
      // A coordinator without tasks only stops its own turn: "There are no tasks to control."
      // would answer a stop that worked.
      const agent::SavedChat* record = hub.record(chat);
      // All three conditions are needed: a chat may have no record, a record need not be a
      // coordinator, and a coordinator may have no tasks. With two tasks the plan is told to stop
      // and then the chat; with an empty list only the chat is.
      if (record && record->orchestrator && !record->orchestrator->tasks.empty())
        root.orchestration().control_plan(
            chat, orchestration::Control{orchestration::Action::Stop, std::nullopt});
      // Runs in every case, since stopping the plan does not replace stopping the chat's own turn.
      hub.stop_agent(chat);
      return true;
    }
    case K::ToggleDictation:
      hub.toggle_dictation(std::get<Command::ToggleDictation>(command.value).chat);
      return true;
    case K::LoadAgentHistory:
      hub.load_agent_history(std::get<Command::LoadAgentHistory>(command.value).chat);
      return true;
    case K::ArchiveAgent:
      hub.archive_agent(std::get<Command::ArchiveAgent>(command.value).chat);
      return true;
    case K::MarkAgentDone:
      // The time comes from the root view rather than from the system clock, so it follows
      // whatever clock the root uses.
      hub.mark_agent_done(std::get<Command::MarkAgentDone>(command.value).chat, root.now());
      return true;
    case K::CloseAgentSession: {
      const std::uint64_t chat = std::get<Command::CloseAgentSession>(command.value).chat;
      // The session is closed while its tab is still in place; only then do the workspaces step
      // away from the chat.
      hub.close_agent_session(chat);
      root.workspaces().step_away_from(chat);
      return true;
    }
    case K::ResumeAgent: {
      const std::uint64_t chat = std::get<Command::ResumeAgent>(command.value).chat;
      // The tab is opened first, so the chat is in front by the time it resumes.
      root.workspaces().open_tab(chat);
      hub.resume_agent(chat);
      return true;
    }
    case K::AnswerAgent: {
      const auto& c = std::get<Command::AnswerAgent>(command.value);
      hub.answer_agent(c.chat, c.answer);
      return true;
    }
    case K::AnswerAgentOption: {
      const auto& c = std::get<Command::AnswerAgentOption>(command.value);
      hub.agent_answer_option(c.chat, c.question, c.option);
      return true;
    }
    case K::UseAgentIdea: {
      const auto& c = std::get<Command::UseAgentIdea>(command.value);
      hub.use_agent_idea(c.chat, c.idea);
      return true;
    }
    case K::BrowseChatFiles:
      hub.browse_chat_files(std::get<Command::BrowseChatFiles>(command.value).chat);
      return true;
    case K::ShowRunTerminal:
      hub.show_run_terminal(std::get<Command::ShowRunTerminal>(command.value).chat);
      return true;
    case K::DiscardRunOutputs:
      hub.discard_run_outputs(std::get<Command::DiscardRunOutputs>(command.value).chat);
      return true;
    case K::ConnectSettingsAgent:
      hub.connect_settings_agent(std::get<Command::ConnectSettingsAgent>(command.value).provider);
      return true;
    case K::RunAgentSetup: {
      const auto& c = std::get<Command::RunAgentSetup>(command.value);
      hub.run_agent_setup(c.provider, c.setup);
      return true;
    }
    case K::OpenWorkspacePage: {
      const auto& c = std::get<Command::OpenWorkspacePage>(command.value);
      hub.open_workspace_page(c.workspace, c.page);
      return true;
    }
    case K::ToggleWorkspaceSearch:
      hub.toggle_workspace_search();
      return true;
    // This and the next case share one hub call and differ only in the last argument: false here,
    // true for the immediate variant.
    case K::RetireBoardAgent:
      hub.retire_board_agent(std::get<Command::RetireBoardAgent>(command.value).chat, false);
      return true;
    case K::RetireBoardAgentNow:
      hub.retire_board_agent(std::get<Command::RetireBoardAgentNow>(command.value).chat, true);
      return true;
    case K::CloseWorkspacePage:
      hub.close_workspace_page();
      return true;
    // False leaves the command to the caller, and nothing has been changed on this path.
    default:
      return false;
  }
}

}  // namespace quorvel::app
