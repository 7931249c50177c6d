#include <algorithm>

#include <QPointer>
#include <QTimer>

#include "app/appearance.h"
#include "app/quorvel.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

using K = Command::Kind;

// Commands that close the Board/Archive page as well as the add-agent menu.
bool closes_page(K kind) {
  switch (kind) {
    case K::ResumeAgent:
    case K::ToggleDock:
    case K::OpenSearchHit:
    case K::ToggleInspectorView:
    case K::OpenEntry:
    case K::OpenChange:
    case K::EditProfile:
    case K::SetTabMode:
    case K::NewTab:
    case K::Split:
    case K::ShowSettings:
    case K::RunAgentSetup:
    case K::SelectPaneTab:
    case K::CreateWorkspace:
    case K::SelectWorkspace:
    case K::CreateWorkspaceAgent:
    case K::NewWorkspaceTerminal:
    case K::CloseWorkspace:
    case K::ReopenWorkspace:
    case K::OpenChat:
    case K::OpenDecision:
    case K::OpenWorkspaceTab:
    case K::OpenWorkspaceTabInMode:
      return true;
    default:
      return false;
  }
}

// Commands that leave a shown document or meeting page for the active pane.
bool leaves_document(K kind) {
  switch (kind) {
    case K::ResumeAgent:
    case K::SetTabMode:
    case K::NewTab:
    case K::Split:
    case K::RunAgentSetup:
    case K::SelectPaneTab:
    case K::OpenChat:
    case K::OpenDecision:
      return true;
    default:
      return false;
  }
}

bool profile_command(K kind) {
  return kind == K::ChooseAvatar || kind == K::AvatarCrop || kind == K::SaveProfile;
}

}  // namespace

void Quorvel::execute(const Command& command) {
  const K kind = command.kind();

  // While the first-run guide runs only its own commands act; the window redraws either way.
  if (onboarding) {
    if (const auto* c = command.get<Command::RunOnboardingAction>()) {
      onboarding_action(c->action, c->argument);
    } else if (kind == K::SetupFennow) {
      setup_fennow();
    } else if (profile_command(kind) && onboarding->step == onboarding::Step::Profile) {
      run_arm(command);
    }
    notify();
    return;
  }
  if (!passes_gates(command))
    return;

  // Two commands resolve their target before anything closes.
  bool decision_plan = false;
  if (const auto* c = command.get<Command::OpenDecision>()) {
    const std::optional<chat::Decision> waiting = decision(c->chat);
    if (!waiting) {
      notify();
      return;
    }
    decision_plan = waiting->plan;
  }
  search_hit_.reset();
  if (const auto* c = command.get<Command::OpenSearchHit>()) {
    if (!search)
      return;
    search_hit_ = search->messages.target(c->generation, c->hit);
    if (!search_hit_)
      return;
  }

  close_transient(command);
  if (leaves_document(kind))
    leave_document_view();

  const Ending ending = run_arm(command);
  if (decision_plan && kind == K::OpenDecision)
    inspector.view = InspectorView::Tasks;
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
      run_tail(command, search_hit_);
      return;
  }
}

bool Quorvel::passes_gates(const Command& command) {
  const K kind = command.kind();
  if (profile_editor && !profile_inline)
    return profile_command(kind) || kind == K::CloseProfile;
  if (workspace_editor) {
    return kind == K::CreateWorkspace || kind == K::CloseWorkspaceEditor ||
           kind == K::ChooseWorkspaceFolder || kind == K::SetWorkspaceEditorAgent;
  }
  return true;
}

void Quorvel::close_transient(const Command& command) {
  const K kind = command.kind();
  if (kind != K::ShowSearch && kind != K::FindInChat)
    search.reset();
  row_menu.reset();
  if (closes_page(kind)) {
    workspace_page.reset();
    add_agent_menu.reset();
  } else if (kind != K::ToggleAddAgentMenu && kind != K::ChooseAgentKind) {
    add_agent_menu.reset();
  }
}

void Quorvel::leave_document_view() {
  const bool meeting_shown = workspace.meetings && meeting && meeting_page;
  if (!inspector.shown_document() && !meeting_shown)
    return;
  meeting_page = false;
  inspector.shown.reset();
  document_focus_requested = false;
  remember_documents();
  notify();
}

void Quorvel::set_theme(theme::Theme value) {
  preferences.theme = value;
  settings.theme_menu_open = false;
  set_window_appearance(theme::is_light(value) ? Appearance::Light : Appearance::Dark);
}

Quorvel::Ending Quorvel::run_arm(const Command& command) {
  const bool present = workspace.is_present(layout, project);
  // Selecting a tab of a pane by position, as several commands do.
  auto select_pane_tab = [this](std::uint64_t pane_id, std::uint64_t index) {
    layout::Pane* pane = layout.root.pane_mut(pane_id);
    if (pane && index < pane->tabs.size()) {
      pane->active = static_cast<std::size_t>(index);
      layout.active_pane = pane_id;
    }
  };
  auto open_chat = [this](std::uint64_t chat) {
    open_tab(chat);
    show_document(std::nullopt);
    layout.switch_mode(layout::WorkspaceMode::Chat);
  };
  auto now = [this] { return environment_.now(); };

  switch (command.kind()) {
    // First run and skills bundle.
    case K::RunOnboardingAction:
      return Ending::End;  // outside the guide there is nothing to run
    case K::ReplayGuide:
      replay_guide();
      setFocus(Qt::OtherFocusReason);
      return Ending::Redraw;
    case K::SetupFennow:
      setup_fennow();
      return Ending::End;

    // Chats.
    case K::TogglePicker: {
      const auto& c = std::get<Command::TogglePicker>(command.value);
      if (open_picker == c.picker)
        open_picker.reset();
      else
        open_picker = c.picker;
      return Ending::Redraw;
    }
    case K::ToggleAgentFast:
      toggle_agent_fast();
      return Ending::End;
    case K::PickAgentOption:
      pick_agent_option(std::get<Command::PickAgentOption>(command.value).row);
      return Ending::End;
    case K::ReconnectChat:
      reconnect_chat(std::get<Command::ReconnectChat>(command.value).chat);
      return Ending::End;
    case K::ReconnectOffline:
      for (std::uint64_t chat : offline_chats())
        reconnect_chat(chat);
      return Ending::End;
    case K::ToggleAgentControls: {
      const std::uint64_t chat = std::get<Command::ToggleAgentControls>(command.value).chat;
      if (workspace_page) {
        workspace_page.reset();
        open_tab(chat);
        layout.switch_mode(layout::WorkspaceMode::Chat);
      }
      toggle_agent_controls(chat);
      focus_active();
      return Ending::End;
    }
    case K::HideChatCommand:
      hide_chat_command(std::get<Command::HideChatCommand>(command.value).chat);
      focus_active();
      return Ending::End;
    case K::SendAgentMessage:
      send_agent_message(std::get<Command::SendAgentMessage>(command.value).chat, std::nullopt);
      return Ending::End;
    case K::StopAgent: {
      const std::uint64_t chat = std::get<Command::StopAgent>(command.value).chat;
      if (is_orchestrator(chat))
        control_plan(chat, orchestration::Control{orchestration::Action::Stop, std::nullopt});
      stop_agent(chat);
      return Ending::End;
    }
    case K::ToggleDictation:
      toggle_dictation(std::get<Command::ToggleDictation>(command.value).chat);
      return Ending::End;
    case K::LoadAgentHistory:
      load_agent_history(std::get<Command::LoadAgentHistory>(command.value).chat);
      return Ending::End;
    case K::ArchiveAgent:
      archive_agent(std::get<Command::ArchiveAgent>(command.value).chat);
      return Ending::Tail;
    case K::MarkAgentDone:
      mark_agent_done(std::get<Command::MarkAgentDone>(command.value).chat, now());
      return Ending::Tail;
    case K::CloseAgentSession: {
      const std::uint64_t chat = std::get<Command::CloseAgentSession>(command.value).chat;
      close_agent_session(chat);
      step_away_from(chat);
      return Ending::Tail;
    }
    case K::ResumeAgent: {
      const std::uint64_t chat = std::get<Command::ResumeAgent>(command.value).chat;
      open_tab(chat);
      resume_agent(chat);
      return Ending::Tail;
    }
    case K::AnswerAgent: {
      const auto& c = std::get<Command::AnswerAgent>(command.value);
      answer_agent(c.chat, c.answer);
      return Ending::End;
    }
    case K::AnswerAgentOption: {
      const auto& c = std::get<Command::AnswerAgentOption>(command.value);
      agent_answer_option(c.chat, c.question, c.option);
      return Ending::End;
    }
    case K::UseAgentIdea: {
      const auto& c = std::get<Command::UseAgentIdea>(command.value);
      use_agent_idea(c.chat, c.idea);
      return Ending::End;
    }
    case K::BrowseChatFiles:
      browse_chat_files(std::get<Command::BrowseChatFiles>(command.value).chat);
      return Ending::End;
    case K::ShowRunTerminal:
      show_run_terminal(std::get<Command::ShowRunTerminal>(command.value).chat);
      return Ending::End;
    case K::DiscardRunOutputs:
      discard_run_outputs(std::get<Command::DiscardRunOutputs>(command.value).chat);
      return Ending::End;
    case K::ConnectSettingsAgent:
      connect_settings_agent(std::get<Command::ConnectSettingsAgent>(command.value).provider);
      return Ending::End;
    case K::RunAgentSetup: {
      const auto& c = std::get<Command::RunAgentSetup>(command.value);
      run_agent_setup(c.provider, c.setup);
      return Ending::End;
    }
    case K::OpenChat:
      open_chat(std::get<Command::OpenChat>(command.value).chat);
      return Ending::Tail;
    case K::OpenDecision:
      open_chat(std::get<Command::OpenDecision>(command.value).chat);
      sidebar.filter_collapsed.erase(workspace.id);
      return Ending::Tail;

    // Window, panes and tabs.
    case K::ToggleSidebar:
      preferences.sidebar = !preferences.sidebar;
      return Ending::PreferencesThenTail;
    case K::ToggleDock:
      if (!present) {
        open_workspace_editor();
        return Ending::End;
      }
      layout.switch_mode(layout::WorkspaceMode::Terminal);
      preferences.dock = !preferences.dock;
      return Ending::PreferencesThenTail;
    case K::NewTab:
      if (!present) {
        open_workspace_editor();
        return Ending::End;
      }
      layout.add(std::get<Command::NewTab>(command.value).kind);
      return Ending::Tail;
    case K::Split:
      if (!present) {
        open_workspace_editor();
        return Ending::End;
      }
      layout.split(std::get<Command::Split>(command.value).axis);
      return Ending::Tail;
    case K::SetTabMode: {
      const layout::WorkspaceMode mode = std::get<Command::SetTabMode>(command.value).mode;
      if (mode == layout::WorkspaceMode::Terminal && !layout.mode_is_terminal()) {
        sync_terminals();
        if (const layout::Pane* pane = layout.active();
            pane && pane->shown() && pane->shown()->kind == layout::ViewKind::Agent)
          handoff_chat_draft(pane->shown()->id);
      }
      layout.switch_mode(mode);
      return Ending::Tail;
    }
    case K::SelectPaneTab: {
      const auto& c = std::get<Command::SelectPaneTab>(command.value);
      select_pane_tab(c.pane, c.index);
      return Ending::Tail;
    }
    case K::ClosePaneTab: {
      const auto& c = std::get<Command::ClosePaneTab>(command.value);
      if (!close_agent(c.pane, c.tab))
        return Ending::End;
      const auto view = terminals.find(c.tab);
      const bool has_view = view != terminals.end() && view->second;
      if (has_view)
        view->second->kill();
      const layout::Tab* tab = layout.tab(c.tab);
      if (tab && tab->kind == layout::ViewKind::Agent) {
        close_workspace_tab(c.tab);
      } else if (!has_view) {
        // A terminal tab goes when its view reports that its runtime terminal closed.
        layout.close(c.pane, c.tab);
      }
      return Ending::Tail;
    }
    case K::CloseSettingsTab: {
      if (layout::Pane* pane = layout.active();
          pane && pane->shown() && pane->shown()->kind == layout::ViewKind::Settings)
        layout.close(pane->id, pane->shown()->id);
      if (return_tab) {
        const auto [pane_id, tab_id] = *return_tab;
        if (layout::Pane* pane = layout.root.pane_mut(pane_id)) {
          const auto at = std::find_if(pane->tabs.begin(), pane->tabs.end(),
                                       [&](const layout::Tab& t) { return t.id == tab_id; });
          if (at != pane->tabs.end()) {
            pane->active = static_cast<std::size_t>(at - pane->tabs.begin());
            layout.active_pane = pane_id;
          }
        }
      }
      return_tab.reset();
      return Ending::Tail;
    }
    case K::OpenProject:
      if (!present) {
        open_workspace_editor();
        return Ending::End;
      }
      prompt_open_project();
      return Ending::Tail;
    case K::ShowSettings:
      open_settings_page();
      return Ending::Tail;
    case K::OpenWorkspaceTab: {
      const auto& c = std::get<Command::OpenWorkspaceTab>(command.value);
      switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      return Ending::Tail;
    }
    case K::OpenWorkspaceTabInMode: {
      const auto& c = std::get<Command::OpenWorkspaceTabInMode>(command.value);
      switch_workspace(c.workspace);
      select_pane_tab(c.pane, c.index);
      layout.switch_mode(c.mode);
      return Ending::Tail;
    }

    // Workspaces and the sidebar.
    case K::NewWorkspace:
      open_workspace_editor();
      return Ending::End;
    case K::CreateWorkspace:
      create_workspace();
      return Ending::End;
    case K::CloseWorkspaceEditor:
      workspace_editor.reset();
      focus_active();
      return Ending::Redraw;
    case K::ChooseWorkspaceFolder:
      choose_workspace_folder();
      return Ending::End;
    case K::SetWorkspaceEditorAgent:
      if (workspace_editor)
        workspace_editor->agent = std::get<Command::SetWorkspaceEditorAgent>(command.value).choice;
      return Ending::Redraw;
    case K::SelectWorkspace: {
      const std::uint64_t id = std::get<Command::SelectWorkspace>(command.value).workspace;
      select_workspace(id);
      if (workspace.meetings) {
        if (meeting && meeting->live())
          meeting_action(meeting::Action::ShowLive);
        else if (preferences.meetings && meeting_notes_supported())
          open_workspace_page(id, PageKind::Board);
      }
      return Ending::Tail;
    }
    case K::SelectAndToggleWorkspace: {
      const std::uint64_t id = std::get<Command::SelectAndToggleWorkspace>(command.value).workspace;
      bool collapsed = false;
      if (workspace.id == id) {
        collapsed = workspace.collapsed;
      } else {
        for (const auto& stored : inactive_workspaces)
          if (stored.info.id == id) {
            collapsed = stored.info.collapsed;
            break;
          }
      }
      execute(Command::SelectWorkspace{id});
      workspace.collapsed = collapsed;
      execute(Command::ToggleWorkspace{id});
      return Ending::End;
    }
    case K::ToggleWorkspace: {
      const std::uint64_t id = std::get<Command::ToggleWorkspace>(command.value).workspace;
      workspace::WorkspaceInfo* info = workspace.id == id ? &workspace : nullptr;
      for (auto& stored : inactive_workspaces)
        if (!info && stored.info.id == id)
          info = &stored.info;
      const bool meetings_workspace = info && info->meetings;
      if (sidebar.filter != workspaces::SidebarFilter::All && !meetings_workspace) {
        if (!sidebar.filter_collapsed.erase(id))
          sidebar.filter_collapsed.insert(id);
      } else if (info) {
        info->collapsed = !info->collapsed;
      }
      return Ending::Tail;
    }
    case K::SetSidebarFilter: {
      const auto filter = std::get<Command::SetSidebarFilter>(command.value).filter;
      sidebar.filter = filter;
      if (filter == workspaces::SidebarFilter::NeedsYou)
        arm_needs_you_ticker();
      else
        sidebar.ticker.reset();
      sidebar.filter_collapsed.clear();
      return Ending::Redraw;
    }
    case K::ToggleAddAgentMenu:
      toggle_add_agent_menu(std::get<Command::ToggleAddAgentMenu>(command.value).workspace);
      return Ending::End;
    case K::ChooseAgentKind: {
      const auto& c = std::get<Command::ChooseAgentKind>(command.value);
      choose_agent_kind(c.workspace, c.kind);
      return Ending::End;
    }
    case K::CreateWorkspaceAgent: {
      const auto& c = std::get<Command::CreateWorkspaceAgent>(command.value);
      create_workspace_agent(c.workspace, c.kind == 1, c.provider);
      return Ending::End;
    }
    case K::NewWorkspaceTerminal: {
      sidebar.filter = workspaces::SidebarFilter::All;
      sidebar.ticker.reset();
      sidebar.filter_collapsed.clear();
      const std::uint64_t id = std::get<Command::NewWorkspaceTerminal>(command.value).workspace;
      switch_workspace(id);
      // An unknown workspace gets nothing, rather than the active one getting the terminal.
      if (workspace.id != id)
        return Ending::Tail;
      workspace.collapsed = false;
      layout.add(layout::ViewKind::Terminal);
      return Ending::Tail;
    }
    case K::CloseWorkspace:
      close_workspace(std::get<Command::CloseWorkspace>(command.value).workspace);
      return Ending::Tail;
    case K::ReopenWorkspace:
      reopen_workspace(std::get<Command::ReopenWorkspace>(command.value).workspace);
      return Ending::Tail;
    case K::RenameWorkspace:
      start_rename(std::get<Command::RenameWorkspace>(command.value).workspace, true);
      return Ending::End;
    case K::RenameTab:
      start_rename(std::get<Command::RenameTab>(command.value).tab, false);
      return Ending::End;
    case K::ConfirmDelete: {
      const auto& c = std::get<Command::ConfirmDelete>(command.value);
      confirm_delete(c.workspace, c.tab);
      return Ending::Redraw;
    }

    // Board and pages.
    case K::OpenWorkspacePage: {
      const auto& c = std::get<Command::OpenWorkspacePage>(command.value);
      open_workspace_page(c.workspace, c.page);
      return Ending::End;
    }
    case K::ToggleWorkspaceSearch:
      toggle_workspace_search();
      return Ending::End;
    case K::RetireBoardAgent:
      retire_board_agent(std::get<Command::RetireBoardAgent>(command.value).chat, false);
      return Ending::Tail;
    case K::RetireBoardAgentNow:
      retire_board_agent(std::get<Command::RetireBoardAgentNow>(command.value).chat, true);
      return Ending::Tail;
    case K::CloseWorkspacePage:
      workspace_page.reset();
      return Ending::Tail;

    // Orchestration.
    case K::ApprovePlan:
      approve_plan(std::get<Command::ApprovePlan>(command.value).chat);
      return Ending::End;
    case K::RejectPlanTask: {
      const auto& c = std::get<Command::RejectPlanTask>(command.value);
      reject_plan_task(c.chat, c.task);
      return Ending::End;
    }
    case K::PausePlan:
      pause_plan(std::get<Command::PausePlan>(command.value).chat);
      return Ending::End;
    case K::RevisePlan: {
      const std::uint64_t chat = std::get<Command::RevisePlan>(command.value).chat;
      if (workspace_page && can_revise_plan(chat)) {
        workspace_page.reset();
        open_tab(chat);
        layout.switch_mode(layout::WorkspaceMode::Chat);
      }
      revise_plan(chat);
      return Ending::End;
    }
    case K::ControlPlan: {
      const auto& c = std::get<Command::ControlPlan>(command.value);
      control_plan(c.chat, c.control);
      return Ending::End;
    }
    case K::ToggleExpanded: {
      const auto& c = std::get<Command::ToggleExpanded>(command.value);
      const std::pair<std::uint64_t, std::uint64_t> row{c.chat, c.task};
      if (!inspector.expanded.erase(row))
        inspector.expanded.insert(row);
      return Ending::Tail;
    }

    // Workbench, documents, search and profile.
    case K::ShowSearch:
      open_search(std::nullopt);
      return Ending::End;
    case K::FindInChat:
      if (const std::optional<std::uint64_t> chat = searchable_chat())
        open_search(*chat);
      return Ending::End;
    case K::OpenSearchHit:
      open_chat(search_hit_->chat);
      return Ending::Tail;
    case K::ToggleInspectorView: {
      const InspectorView view = std::get<Command::ToggleInspectorView>(command.value).view;
      if (inspector.view == view) {
        inspector.view.reset();
      } else {
        inspector.view = view;
        if (view != InspectorView::Tasks)
          refresh_project();
      }
      return Ending::Tail;
    }
    case K::OpenEntry:
      open_entry(static_cast<std::size_t>(std::get<Command::OpenEntry>(command.value).index));
      return Ending::Tail;
    case K::OpenChange:
      open_change(static_cast<std::size_t>(std::get<Command::OpenChange>(command.value).index));
      return Ending::Tail;
    case K::SetInlineDiff:
      inspector.inline_diff = std::get<Command::SetInlineDiff>(command.value).value;
      return Ending::Tail;
    case K::SetMarkdownSource:
      inspector.markdown_source = std::get<Command::SetMarkdownSource>(command.value).value;
      return Ending::Tail;
    case K::ShowDocument: {
      const auto& index = std::get<Command::ShowDocument>(command.value).index;
      show_document(index ? std::optional<std::size_t>(static_cast<std::size_t>(*index))
                          : std::nullopt);
      focus_active();
      return Ending::Tail;
    }
    case K::CloseDocument:
      close_document(
          static_cast<std::size_t>(std::get<Command::CloseDocument>(command.value).index));
      focus_active();
      return Ending::Tail;
    case K::ResolveConflict:
      resolve_conflict(std::get<Command::ResolveConflict>(command.value).choice);
      return Ending::Tail;
    case K::RevealFile:
      if (const workbench::Document* shown = inspector.shown_document())
        reveal_file(shown->path);
      return Ending::Tail;
    case K::EditProfile:
      open_settings_page();
      settings_page = 1;
      open_profile();
      persist_workspace();
      return Ending::End;
    case K::ChooseAvatar:
      choose_avatar();
      return Ending::Redraw;
    case K::AvatarCrop: {
      const auto& c = std::get<Command::AvatarCrop>(command.value);
      avatar_crop_action(c.action, c.value);
      return Ending::End;
    }
    case K::SaveProfile:
      save_profile();
      return Ending::End;
    case K::CloseProfile:
      close_profile();
      return Ending::End;

    // Settings and appearance.
    case K::SelectSettingsPage:
      settings_page = std::get<Command::SelectSettingsPage>(command.value).page;
      if (settings_page == 1 && !profile_editor)
        open_profile();
      return Ending::Tail;
    case K::RunSettingsAction:
      settings_action(std::get<Command::RunSettingsAction>(command.value).action);
      return Ending::End;
    case K::SetFontSize:
      preferences.font_size =
          std::clamp<std::uint8_t>(std::get<Command::SetFontSize>(command.value).size, 11, 20);
      return Ending::PreferencesThenTail;
    case K::SetReadingWidth:
      preferences.reading_width = std::get<Command::SetReadingWidth>(command.value).width;
      return Ending::PreferencesThenTail;
    case K::SetTheme:
      set_theme(std::get<Command::SetTheme>(command.value).theme);
      return Ending::PreferencesThenTail;

    // Wallpaper.
    case K::ToggleBackground:
      preferences.background.enabled = !preferences.background.enabled;
      return Ending::PreferencesThenTail;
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
          weak->backdrop->load_backdrop(background::Import{**answer, bound});
        }
      });
      return Ending::Tail;
    }
    case K::RemoveBackgroundImage: {
      if (!preferences.background.image)
        return Ending::Tail;
      const auto folder = preferences::Preferences::folder();
      const background::Removal removal = background::remove_image(
          preferences.background, folder ? *folder : std::filesystem::path());
      preferences.background = removal.settings;
      save_preferences();
      if (removal.notice)
        set_notice(*removal.notice);
      backdrop->load_backdrop();
      return Ending::Tail;
    }

    // Meetings.
    case K::RunMeetingAction:
      meeting_action(std::get<Command::RunMeetingAction>(command.value).action);
      return Ending::End;
  }
  return Ending::End;
}

void Quorvel::run_tail(const Command& command, const std::optional<chat::SearchTarget>& hit) {
  sync_terminals();
  sync_agents();
  if (hit) {
    if (hit->group) {
      if (auto chat = hub.chats.find(hit->chat); chat != hub.chats.end()) {
        chat->second.expanded.insert("activity-group-" + *hit->group);
        if (hit->item)
          chat->second.expanded.insert("activity-item-" + *hit->item);
      }
    }
    const std::uint64_t generation = hub.highlight ? hub.highlight->generation + 1 : 0;
    hub.highlight = chat::Highlight{*hit, generation, true};
  }
  sync_settings();
  open_picker.reset();
  persist_workspace();
  focus_active();

  std::optional<std::uint64_t> reveal;
  if (const auto* c = command.get<Command::OpenChat>())
    reveal = c->chat;
  else if (const auto* d = command.get<Command::OpenDecision>())
    reveal = d->chat;
  if (reveal) {
    // Runs once this update is over, when the chat view exists.
    QTimer::singleShot(0, this, [this, chat = *reveal] {
      const layout::Pane* pane = layout.active();
      const layout::Tab* tab = pane ? pane->shown() : nullptr;
      if (tab && tab->kind == layout::ViewKind::Agent && tab->id == chat)
        reveal_agent_input(chat);
    });
  } else if (command.is<Command::ToggleDock>() && dock_visible()) {
    if (auto dock = terminals.find(0); dock != terminals.end() && dock->second)
      dock->second->setFocus(Qt::OtherFocusReason);
  }
  notify();
}

}  // namespace quorvel::app
