#include <algorithm>

#include <QPointer>
#include <QTimer>

#include "app/appearance.h"
#include "app/chat/hub.h"
#include "app/chat/sessions.h"
#include "app/meeting/meeting.h"
#include "app/onboarding/guide.h"
#include "app/onboarding/onboarding.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/settings/settings.h"
#include "app/terminals/terminals.h"
#include "app/terminals/views.h"
#include "app/workbench/tools.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/desk.h"
#include "app/workspaces/workspaces.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

using K = Command::Kind;

}  // namespace

void Quorvel::execute(const Command& command) {
  const K kind = command.kind();

  // While the first-run guide runs only its own commands act; the window redraws either way.
  if (first_run().onboarding()) {
    if (const auto* c = command.get<Command::RunOnboardingAction>()) {
      guide().onboarding_action(c->action, c->argument);
    } else if (kind == K::SetupFennow) {
      guide().setup_fennow();
    } else if (traits(kind).has(kProfileForm) &&
               first_run().onboarding()->step == onboarding::Step::Profile) {
      run_arm(command, nullptr);
    }
    notify();
    return;
  }
  if (!passes_gates(command))
    return;

  // Two commands resolve their target before anything closes.
  bool decision_plan = false;
  if (const auto* c = command.get<Command::OpenDecision>()) {
    const std::optional<chat::Decision> waiting = sessions().decision(c->chat);
    if (!waiting) {
      notify();
      return;
    }
    decision_plan = waiting->plan;
  }
  std::optional<chat::SearchTarget> hit;
  if (const auto* c = command.get<Command::OpenSearchHit>()) {
    if (!workbench().search())
      return;
    hit = workbench().search()->messages.target(c->generation, c->hit);
    if (!hit)
      return;
  }

  close_transient(command);
  if (traits(kind).has(kLeavesDocument))
    leave_document_view();

  // An arm that stops early (nothing to act on yet) skips its ending.
  const bool ran = run_arm(command, hit ? &*hit : nullptr);
  const Ending ending = ran ? traits(kind).ending : Ending::End;
  if (decision_plan && kind == K::OpenDecision)
    workbench().inspector().view = InspectorView::Tasks;
  switch (ending) {
    case Ending::End:
      return;
    case Ending::Redraw:
      notify();
      return;
    case Ending::PreferencesThenTail:
      save_preferences();
      [[fallthrough]];
    case Ending::Tail:
      run_tail(command, hit ? &*hit : nullptr);
      return;
  }
}

bool Quorvel::passes_gates(const Command& command) {
  const K kind = command.kind();
  if (workbench().profile_editor() && !workbench().profile_inline())
    return traits(kind).has(kProfileAllows);
  if (workspaces().workspace_editor())
    return traits(kind).has(kEditorAllows);
  return true;
}

void Quorvel::close_transient(const Command& command) {
  const K kind = command.kind();
  const CommandTraits& command_traits = traits(kind);
  if (!command_traits.has(kKeepsSearch))
    workbench().search().reset();
  workspaces().row_menu().reset();
  if (command_traits.has(kClosesPage)) {
    hub().workspace_page().reset();
    workspaces().add_agent_menu().reset();
  } else if (!command_traits.has(kKeepsAddAgentMenu)) {
    workspaces().add_agent_menu().reset();
  }
}

void Quorvel::leave_document_view() {
  if (!workbench().inspector().shown_document() && !meetings().page_shown())
    return;
  meetings().hide_page();
  workbench().inspector().shown.reset();
  workbench().document_focus_requested() = false;
  tools().remember_documents();
  notify();
}

void Quorvel::set_theme(theme::Theme value) {
  preferences_.theme = value;
  settings().close_theme_menu();
  set_window_appearance(theme::is_light(value) ? Appearance::Light : Appearance::Dark);
}

bool Quorvel::run_arm(const Command& command, const chat::SearchTarget* hit) {
  const bool present =
      workspaces().workspace().is_present(workspaces().layout(), workspaces().project());
  // Selecting a tab of a pane by position, as several commands do.
  auto select_pane_tab = [this](std::uint64_t pane_id, std::uint64_t index) {
    layout::Pane* pane = workspaces().layout().root.pane_mut(pane_id);
    if (pane && index < pane->tabs.size()) {
      pane->active = static_cast<std::size_t>(index);
      workspaces().layout().active_pane = pane_id;
    }
  };
  auto open_chat = [this](std::uint64_t chat) {
    desk().open_tab(chat);
    tools().show_document(std::nullopt);
    workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
  };
  auto now = [this] { return environment_.now(); };

  switch (command.kind()) {
    // First run and skills bundle.
    case K::RunOnboardingAction:
      return true;  // outside the guide there is nothing to run
    case K::ReplayGuide:
      guide().replay_guide();
      setFocus(Qt::OtherFocusReason);
      return true;
    case K::SetupFennow:
      guide().setup_fennow();
      return true;

    // Chats.
    case K::TogglePicker: {
      const auto& c = std::get<Command::TogglePicker>(command.value);
      if (hub().open_picker() == c.picker)
        hub().open_picker().reset();
      else
        hub().open_picker() = c.picker;
      return true;
    }
    case K::ToggleAgentFast:
      sessions().toggle_agent_fast();
      return true;
    case K::PickAgentOption:
      sessions().pick_agent_option(std::get<Command::PickAgentOption>(command.value).row);
      return true;
    case K::ReconnectChat:
      sessions().reconnect_chat(std::get<Command::ReconnectChat>(command.value).chat);
      return true;
    case K::ReconnectOffline:
      for (std::uint64_t chat : sessions().offline_chats())
        sessions().reconnect_chat(chat);
      return true;
    case K::ToggleAgentControls: {
      const std::uint64_t chat = std::get<Command::ToggleAgentControls>(command.value).chat;
      if (hub().workspace_page()) {
        hub().workspace_page().reset();
        desk().open_tab(chat);
        workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
      }
      sessions().toggle_agent_controls(chat);
      focus_active();
      return true;
    }
    case K::HideChatCommand:
      sessions().hide_chat_command(std::get<Command::HideChatCommand>(command.value).chat);
      focus_active();
      return true;
    case K::SendAgentMessage:
      sessions().send_agent_message(std::get<Command::SendAgentMessage>(command.value).chat,
                                    std::nullopt);
      return true;
    case K::StopAgent: {
      const std::uint64_t chat = std::get<Command::StopAgent>(command.value).chat;
      if (orchestration().is_orchestrator(chat))
        orchestration().control_plan(
            chat, orchestration::Control{orchestration::Action::Stop, std::nullopt});
      sessions().stop_agent(chat);
      return true;
    }
    case K::ToggleDictation:
      sessions().toggle_dictation(std::get<Command::ToggleDictation>(command.value).chat);
      return true;
    case K::LoadAgentHistory:
      sessions().load_agent_history(std::get<Command::LoadAgentHistory>(command.value).chat);
      return true;
    case K::ArchiveAgent:
      sessions().archive_agent(std::get<Command::ArchiveAgent>(command.value).chat);
      return true;
    case K::MarkAgentDone:
      sessions().mark_agent_done(std::get<Command::MarkAgentDone>(command.value).chat, now());
      return true;
    case K::CloseAgentSession: {
      const std::uint64_t chat = std::get<Command::CloseAgentSession>(command.value).chat;
      sessions().close_agent_session(chat);
      desk().step_away_from(chat);
      return true;
    }
    case K::ResumeAgent: {
      const std::uint64_t chat = std::get<Command::ResumeAgent>(command.value).chat;
      desk().open_tab(chat);
      sessions().resume_agent(chat);
      return true;
    }
    case K::AnswerAgent: {
      const auto& c = std::get<Command::AnswerAgent>(command.value);
      sessions().answer_agent(c.chat, c.answer);
      return true;
    }
    case K::AnswerAgentOption: {
      const auto& c = std::get<Command::AnswerAgentOption>(command.value);
      sessions().agent_answer_option(c.chat, c.question, c.option);
      return true;
    }
    case K::UseAgentIdea: {
      const auto& c = std::get<Command::UseAgentIdea>(command.value);
      sessions().use_agent_idea(c.chat, c.idea);
      return true;
    }
    case K::BrowseChatFiles:
      sessions().browse_chat_files(std::get<Command::BrowseChatFiles>(command.value).chat);
      return true;
    case K::ShowRunTerminal:
      sessions().show_run_terminal(std::get<Command::ShowRunTerminal>(command.value).chat);
      return true;
    case K::DiscardRunOutputs:
      sessions().discard_run_outputs(std::get<Command::DiscardRunOutputs>(command.value).chat);
      return true;
    case K::ConnectSettingsAgent:
      sessions().connect_settings_agent(
          std::get<Command::ConnectSettingsAgent>(command.value).provider);
      return true;
    case K::RunAgentSetup: {
      const auto& c = std::get<Command::RunAgentSetup>(command.value);
      sessions().run_agent_setup(c.provider, c.setup);
      return true;
    }
    case K::OpenChat:
      open_chat(std::get<Command::OpenChat>(command.value).chat);
      return true;
    case K::OpenDecision:
      open_chat(std::get<Command::OpenDecision>(command.value).chat);
      workspaces().sidebar().filter_collapsed.erase(workspaces().workspace().id);
      return true;

    // Window, panes and tabs.
    case K::ToggleSidebar:
      preferences_.sidebar = !preferences_.sidebar;
      return true;
    case K::ToggleDock:
      if (!present) {
        desk().open_workspace_editor();
        return false;
      }
      workspaces().layout().switch_mode(layout::WorkspaceMode::Terminal);
      preferences_.dock = !preferences_.dock;
      return true;
    case K::NewTab:
      if (!present) {
        desk().open_workspace_editor();
        return false;
      }
      workspaces().layout().add(std::get<Command::NewTab>(command.value).kind);
      return true;
    case K::Split:
      if (!present) {
        desk().open_workspace_editor();
        return false;
      }
      workspaces().layout().split(std::get<Command::Split>(command.value).axis);
      return true;
    case K::SetTabMode: {
      const layout::WorkspaceMode mode = std::get<Command::SetTabMode>(command.value).mode;
      if (mode == layout::WorkspaceMode::Terminal && !workspaces().layout().mode_is_terminal()) {
        terminal_views().sync_terminals();
        if (const layout::Pane* pane = workspaces().layout().active();
            pane && pane->shown() && pane->shown()->kind == layout::ViewKind::Agent)
          sessions().handoff_chat_draft(pane->shown()->id);
      }
      workspaces().layout().switch_mode(mode);
      return true;
    }
    case K::SelectPaneTab: {
      const auto& c = std::get<Command::SelectPaneTab>(command.value);
      select_pane_tab(c.pane, c.index);
      return true;
    }
    case K::ClosePaneTab: {
      const auto& c = std::get<Command::ClosePaneTab>(command.value);
      if (!sessions().close_agent(c.pane, c.tab))
        return false;
      const auto view = terminals().views().find(c.tab);
      const bool has_view = view != terminals().views().end() && view->second;
      if (has_view)
        view->second->kill();
      const layout::Tab* tab = workspaces().layout().tab(c.tab);
      if (tab && tab->kind == layout::ViewKind::Agent) {
        desk().close_workspace_tab(c.tab);
      } else if (!has_view) {
        // A terminal tab goes when its view reports that its runtime terminal closed.
        workspaces().layout().close(c.pane, c.tab);
      }
      return true;
    }
    case K::CloseSettingsTab:
      workspaces().close_settings_tab();
      return true;
    case K::OpenProject:
      if (!present) {
        desk().open_workspace_editor();
        return false;
      }
      prompt_open_project();
      return true;
    case K::ShowSettings:
      settings().open_settings_page();
      return true;
    case K::OpenWorkspaceTab: {
      const auto& c = std::get<Command::OpenWorkspaceTab>(command.value);
      desk().switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      return true;
    }
    case K::OpenWorkspaceTabInMode: {
      const auto& c = std::get<Command::OpenWorkspaceTabInMode>(command.value);
      desk().switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      workspaces().layout().switch_mode(c.mode);
      return true;
    }

    // Workspaces and the sidebar.
    case K::NewWorkspace:
      desk().open_workspace_editor();
      return true;
    case K::CreateWorkspace:
      desk().create_workspace();
      return true;
    case K::CloseWorkspaceEditor:
      workspaces().workspace_editor().reset();
      focus_active();
      return true;
    case K::ChooseWorkspaceFolder:
      desk().choose_workspace_folder();
      return true;
    case K::SetWorkspaceEditorAgent:
      if (workspaces().workspace_editor())
        workspaces().workspace_editor()->agent =
            std::get<Command::SetWorkspaceEditorAgent>(command.value).choice;
      return true;
    case K::SelectWorkspace: {
      const std::uint64_t id = std::get<Command::SelectWorkspace>(command.value).workspace;
      desk().select_workspace(id);
      if (workspaces().workspace().meetings) {
        if (meetings().meeting() && meetings().meeting()->live())
          meetings().meeting_action(meeting::Action::ShowLive);
        else if (preferences_.meetings && meetings().meeting_notes_supported())
          sessions().open_workspace_page(id, PageKind::Board);
      }
      return true;
    }
    case K::SelectAndToggleWorkspace: {
      const std::uint64_t id = std::get<Command::SelectAndToggleWorkspace>(command.value).workspace;
      bool collapsed = false;
      if (workspaces().workspace().id == id) {
        collapsed = workspaces().workspace().collapsed;
      } else {
        for (const auto& stored : workspaces().inactive_workspaces())
          if (stored.info.id == id) {
            collapsed = stored.info.collapsed;
            break;
          }
      }
      execute(Command::SelectWorkspace{id});
      workspaces().workspace().collapsed = collapsed;
      execute(Command::ToggleWorkspace{id});
      return true;
    }
    case K::ToggleWorkspace: {
      const std::uint64_t id = std::get<Command::ToggleWorkspace>(command.value).workspace;
      workspace::WorkspaceInfo* info =
          workspaces().workspace().id == id ? &workspaces().workspace() : nullptr;
      for (auto& stored : workspaces().inactive_workspaces())
        if (!info && stored.info.id == id)
          info = &stored.info;
      const bool meetings_workspace = info && info->meetings;
      if (workspaces().sidebar().filter != workspaces::SidebarFilter::All && !meetings_workspace) {
        if (!workspaces().sidebar().filter_collapsed.erase(id))
          workspaces().sidebar().filter_collapsed.insert(id);
      } else if (info) {
        info->collapsed = !info->collapsed;
      }
      return true;
    }
    case K::SetSidebarFilter: {
      const auto filter = std::get<Command::SetSidebarFilter>(command.value).filter;
      workspaces().sidebar().filter = filter;
      if (filter == workspaces::SidebarFilter::NeedsYou)
        workspaces().arm_needs_you_ticker();
      else
        workspaces().sidebar().ticker.reset();
      workspaces().sidebar().filter_collapsed.clear();
      return true;
    }
    case K::ToggleAddAgentMenu:
      desk().toggle_add_agent_menu(std::get<Command::ToggleAddAgentMenu>(command.value).workspace);
      return true;
    case K::ChooseAgentKind: {
      const auto& c = std::get<Command::ChooseAgentKind>(command.value);
      desk().choose_agent_kind(c.workspace, c.kind);
      return true;
    }
    case K::CreateWorkspaceAgent: {
      const auto& c = std::get<Command::CreateWorkspaceAgent>(command.value);
      desk().create_workspace_agent(c.workspace, c.kind == 1, c.provider);
      return true;
    }
    case K::NewWorkspaceTerminal: {
      workspaces().sidebar().filter = workspaces::SidebarFilter::All;
      workspaces().sidebar().ticker.reset();
      workspaces().sidebar().filter_collapsed.clear();
      const std::uint64_t id = std::get<Command::NewWorkspaceTerminal>(command.value).workspace;
      desk().switch_workspace(id);
      // An unknown workspace gets nothing, rather than the active one getting the terminal.
      if (workspaces().workspace().id != id)
        return true;
      workspaces().workspace().collapsed = false;
      workspaces().layout().add(layout::ViewKind::Terminal);
      return true;
    }
    case K::CloseWorkspace:
      desk().close_workspace(std::get<Command::CloseWorkspace>(command.value).workspace);
      return true;
    case K::ReopenWorkspace:
      desk().reopen_workspace(std::get<Command::ReopenWorkspace>(command.value).workspace);
      return true;
    case K::RenameWorkspace:
      desk().start_rename(std::get<Command::RenameWorkspace>(command.value).workspace, true);
      return true;
    case K::RenameTab:
      desk().start_rename(std::get<Command::RenameTab>(command.value).tab, false);
      return true;
    case K::ConfirmDelete: {
      const auto& c = std::get<Command::ConfirmDelete>(command.value);
      desk().confirm_delete(c.workspace, c.tab);
      return true;
    }

    // Board and pages.
    case K::OpenWorkspacePage: {
      const auto& c = std::get<Command::OpenWorkspacePage>(command.value);
      sessions().open_workspace_page(c.workspace, c.page);
      return true;
    }
    case K::ToggleWorkspaceSearch:
      sessions().toggle_workspace_search();
      return true;
    case K::RetireBoardAgent:
      sessions().retire_board_agent(std::get<Command::RetireBoardAgent>(command.value).chat, false);
      return true;
    case K::RetireBoardAgentNow:
      sessions().retire_board_agent(std::get<Command::RetireBoardAgentNow>(command.value).chat,
                                    true);
      return true;
    case K::CloseWorkspacePage:
      hub().workspace_page().reset();
      return true;

    // Orchestration.
    case K::ApprovePlan:
      orchestration().approve_plan(std::get<Command::ApprovePlan>(command.value).chat);
      return true;
    case K::RejectPlanTask: {
      const auto& c = std::get<Command::RejectPlanTask>(command.value);
      orchestration().reject_plan_task(c.chat, c.task);
      return true;
    }
    case K::PausePlan:
      orchestration().pause_plan(std::get<Command::PausePlan>(command.value).chat);
      return true;
    case K::RevisePlan: {
      const std::uint64_t chat = std::get<Command::RevisePlan>(command.value).chat;
      if (hub().workspace_page() && orchestration().can_revise_plan(chat)) {
        hub().workspace_page().reset();
        desk().open_tab(chat);
        workspaces().layout().switch_mode(layout::WorkspaceMode::Chat);
      }
      orchestration().revise_plan(chat);
      return true;
    }
    case K::ControlPlan: {
      const auto& c = std::get<Command::ControlPlan>(command.value);
      orchestration().control_plan(c.chat, c.control);
      return true;
    }
    case K::ToggleExpanded: {
      const auto& c = std::get<Command::ToggleExpanded>(command.value);
      const std::pair<std::uint64_t, std::uint64_t> row{c.chat, c.task};
      if (!workbench().inspector().expanded.erase(row))
        workbench().inspector().expanded.insert(row);
      return true;
    }

    // Workbench, documents, search and profile.
    case K::ShowSearch:
      tools().open_search(std::nullopt);
      return true;
    case K::FindInChat:
      if (const std::optional<std::uint64_t> chat = tools().searchable_chat())
        tools().open_search(*chat);
      return true;
    case K::OpenSearchHit:
      open_chat(hit->chat);
      return true;
    case K::ToggleInspectorView: {
      const InspectorView view = std::get<Command::ToggleInspectorView>(command.value).view;
      if (workbench().inspector().view == view) {
        workbench().inspector().view.reset();
      } else {
        workbench().inspector().view = view;
        if (view != InspectorView::Tasks)
          tools().refresh_project();
      }
      return true;
    }
    case K::OpenEntry:
      tools().open_entry(
          static_cast<std::size_t>(std::get<Command::OpenEntry>(command.value).index));
      return true;
    case K::OpenChange:
      tools().open_change(
          static_cast<std::size_t>(std::get<Command::OpenChange>(command.value).index));
      return true;
    case K::SetInlineDiff:
      workbench().inspector().inline_diff = std::get<Command::SetInlineDiff>(command.value).value;
      return true;
    case K::SetMarkdownSource:
      workbench().inspector().markdown_source =
          std::get<Command::SetMarkdownSource>(command.value).value;
      return true;
    case K::ShowDocument: {
      const auto& index = std::get<Command::ShowDocument>(command.value).index;
      tools().show_document(index ? std::optional<std::size_t>(static_cast<std::size_t>(*index))
                                  : std::nullopt);
      focus_active();
      return true;
    }
    case K::CloseDocument:
      tools().close_document(
          static_cast<std::size_t>(std::get<Command::CloseDocument>(command.value).index));
      focus_active();
      return true;
    case K::ResolveConflict:
      tools().resolve_conflict(std::get<Command::ResolveConflict>(command.value).choice);
      return true;
    case K::RevealFile:
      if (const workbench::Document* shown = workbench().inspector().shown_document())
        tools().reveal_file(shown->path);
      return true;
    case K::EditProfile:
      settings().open_settings_page();
      settings().select_page(settings::Page::Profile);
      tools().open_profile();
      persist_workspace();
      return true;
    case K::ChooseAvatar:
      tools().choose_avatar();
      return true;
    case K::AvatarCrop: {
      const auto& c = std::get<Command::AvatarCrop>(command.value);
      tools().avatar_crop_action(c.action, c.value);
      return true;
    }
    case K::SaveProfile:
      tools().save_profile();
      return true;
    case K::CloseProfile:
      tools().close_profile();
      return true;

    // Settings and appearance.
    case K::SelectSettingsPage:
      settings().select_page(std::get<Command::SelectSettingsPage>(command.value).page);
      if (settings().page() == settings::Page::Profile && !workbench().profile_editor())
        tools().open_profile();
      return true;
    case K::RunSettingsAction:
      settings().settings_action(std::get<Command::RunSettingsAction>(command.value).action);
      return true;
    case K::SetFontSize:
      preferences_.font_size =
          std::clamp<std::uint8_t>(std::get<Command::SetFontSize>(command.value).size, 11, 20);
      return true;
    case K::SetReadingWidth:
      preferences_.reading_width = std::get<Command::SetReadingWidth>(command.value).width;
      return true;
    case K::SetTheme:
      set_theme(std::get<Command::SetTheme>(command.value).theme);
      return true;

    // Wallpaper.
    case K::ToggleBackground:
      preferences_.background.enabled = !preferences_.background.enabled;
      return true;
    case K::ChooseBackgroundImage: {
      const int bound = background::image_bound(window() ? window()->screen() : nullptr);
      QPointer<Quorvel> weak(this);
      background::choose_image(window(), [weak, bound](background::PickAnswer answer) {
        if (!weak)
          return;
        if (!answer) {
          weak->set_notice(background::pick_failed_notice(answer.error()));
          weak->notify();
        } else if (*answer) {
          weak->backdrop().load_backdrop(background::Import{**answer, bound});
        }
      });
      return true;
    }
    case K::RemoveBackgroundImage: {
      if (!preferences_.background.image)
        return true;
      const auto folder = preferences::Preferences::folder();
      const background::Removal removal = background::remove_image(
          preferences_.background, folder ? *folder : std::filesystem::path());
      preferences_.background = removal.settings;
      save_preferences();
      if (removal.notice)
        set_notice(*removal.notice);
      backdrop_->load_backdrop();
      return true;
    }

    // Meetings.
    case K::RunMeetingAction:
      meetings().meeting_action(std::get<Command::RunMeetingAction>(command.value).action);
      return true;
  }
  return false;
}

void Quorvel::run_tail(const Command& command, const chat::SearchTarget* hit) {
  terminal_views().sync_terminals();
  sessions().sync_agents();
  if (hit) {
    if (hit->group) {
      if (auto chat = hub().chats().find(hit->chat); chat != hub().chats().end()) {
        chat->second.expanded.insert("activity-group-" + *hit->group);
        if (hit->item)
          chat->second.expanded.insert("activity-item-" + *hit->item);
      }
    }
    const std::uint64_t generation = hub().highlight() ? hub().highlight()->generation + 1 : 0;
    hub().highlight() = chat::Highlight{*hit, generation, true};
  }
  settings().sync_settings();
  hub().open_picker().reset();
  persist_workspace();
  focus_active();

  std::optional<std::uint64_t> reveal;
  if (const auto* c = command.get<Command::OpenChat>())
    reveal = c->chat;
  else if (const auto* d = command.get<Command::OpenDecision>())
    reveal = d->chat;
  else if (const auto* t = command.get<Command::OpenWorkspaceTabInMode>();
           t && t->mode == layout::WorkspaceMode::Chat && active_tab())
    reveal = active_tab()->id;  // a board card's chat
  if (reveal) {
    // Runs once this update is over, when the chat view exists.
    QTimer::singleShot(0, this, [this, chat = *reveal] {
      const layout::Pane* pane = workspaces().layout().active();
      const layout::Tab* tab = pane ? pane->shown() : nullptr;
      if (tab && tab->kind == layout::ViewKind::Agent && tab->id == chat)
        sessions().reveal_agent_input(chat);
    });
  } else if (command.is<Command::ToggleDock>() && dock_visible()) {
    if (auto dock = terminals().views().find(0); dock != terminals().views().end() && dock->second)
      dock->second->setFocus(Qt::OtherFocusReason);
  }
  notify();
}

}  // namespace quorvel::app
