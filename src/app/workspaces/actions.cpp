#include <algorithm>
#include <vector>

#include "app/quorvel.h"
#include "app/workspaces/fields.h"
#include "app/workspaces/look.h"
#include "base/utf8.h"
#include "workspace_list/actions.h"

namespace quorvel::app {

namespace ws = quorvel::workspace_list;

namespace {

// Whether a chat is archived, closed or done, from its live record first.
bool retired(const chat::Hub& hub, std::uint64_t chat) {
  const agent::SavedChat* record = hub.record(chat);
  return record && (record->archived || record->closed || record->done_at);
}

}  // namespace

workspace::WorkspaceState Quorvel::workspace_state() const {
  return workspace::WorkspaceState{workspace, layout, project};
}

void Quorvel::create_workspace() {
  if (!workspace_editor || workspace_editor->picking)
    return;
  const QLineEdit* field = qobject_cast<const QLineEdit*>(workspace_editor->name_field.data());
  const std::string typed = field ? field->text().toStdString() : std::string();
  if (std::optional<std::string> refusal = ws::create_refusal(typed, workspace_editor->folder)) {
    workspace_editor->error = std::move(refusal);
    notify();
    return;
  }
  const std::string name(utf8::trim(typed));
  const std::optional<std::filesystem::path> folder = workspace_editor->folder;
  const std::uint8_t first_agent = workspace_editor->agent;
  workspace_editor.reset();

  const std::uint64_t id = ws::new_workspace_id(workspace, inactive_workspaces);
  const bool present = workspace.is_present(layout, project);
  save_documents();
  workspace::WorkspaceState old = workspace_state();

  layout = layout.empty_after();
  workspace = workspace::WorkspaceInfo{};
  workspace.id = id;
  workspace.name = name;
  project = folder;
  sidebar.filter = workspaces::SidebarFilter::All;
  sidebar.filter_collapsed.clear();
  if (present)
    inactive_workspaces.push_back(std::move(old));
  workspace_page.reset();
  return_tab.reset();
  inspector = workbench::Inspector{};

  if (first_agent < agent::kProviders.size()) {
    const agent::Provider provider = agent::kProviders[first_agent];
    sidebar.last_provider = provider;
    layout.add(layout::ViewKind::Agent);
    if (const std::optional<std::uint64_t> tab = active_agent()) {
      agent::SavedChat chat = new_chat(provider);
      chat.session.cwd = project;
      hub.saved.insert_or_assign(*tab, std::move(chat));
    }
  }
  sync_agents();
  refresh_project();
  save_preferences();
  persist_workspace();
  focus_active();
  notify();
}

void Quorvel::switch_workspace(std::uint64_t id) {
  if (id == workspace.id) {
    if (sidebar.filter == workspaces::SidebarFilter::All)
      workspace.collapsed = false;
    return;
  }
  const bool stored = std::any_of(inactive_workspaces.begin(), inactive_workspaces.end(),
                                  [&](const auto& state) { return state.info.id == id; });
  if (!stored)
    return;
  save_documents();
  workspace::WorkspaceState active{std::move(workspace), std::move(layout), std::move(project)};
  ws::swap_workspace(active, inactive_workspaces, id);
  workspace = std::move(active.info);
  layout = std::move(active.layout);
  project = std::move(active.project);
  // Chats and tabs share one id space across all workspaces: a new id must be new everywhere.
  std::vector<std::uint64_t> chats;
  for (const auto& [chat, live] : hub.chats)
    chats.push_back(chat);
  for (const auto& [chat, saved] : hub.saved)
    chats.push_back(chat);
  ws::raise_next_id(layout, inactive_workspaces, chats);
  if (sidebar.filter == workspaces::SidebarFilter::All)
    workspace.collapsed = false;

  workspace_page.reset();
  return_tab.reset();
  const std::optional<InspectorView> view = inspector.view;
  inspector = workbench::Inspector{};
  inspector.view = view;
  refresh_project();
  restore_documents();
}

void Quorvel::select_workspace(std::uint64_t id) {
  switch_workspace(id);
  if (workspace.id != id)
    return;
  const auto shows_archived = [this](const layout::Pane* pane) {
    const layout::Tab* tab = pane->shown();
    return tab && tab->kind == layout::ViewKind::Agent &&
           agent_status(tab->id) == chat::AgentStatus::Archived;
  };
  std::vector<std::uint64_t> archived;
  for (const layout::Pane* pane : layout.root.panes())
    if (shows_archived(pane))
      archived.push_back(pane->shown()->id);
  for (std::uint64_t tab : archived)
    step_away_from(tab);
  const std::vector<const layout::Pane*> panes = std::as_const(layout).root.panes();
  if (std::any_of(panes.begin(), panes.end(), shows_archived))
    open_workspace_page(id, PageKind::Board);
}

void Quorvel::reopen_workspace(std::uint64_t id) {
  if (workspace.id == id) {
    workspace.closed = false;
  } else {
    for (auto& stored : inactive_workspaces)
      if (stored.info.id == id)
        stored.info.closed = false;
  }
  switch_workspace(id);
  workspace.collapsed = false;
}

void Quorvel::close_workspace(std::uint64_t id) {
  // An unknown id closes nothing (the switch would leave the active workspace in place).
  const bool known =
      workspace.id == id || std::any_of(inactive_workspaces.begin(), inactive_workspaces.end(),
                                        [&](const auto& state) { return state.info.id == id; });
  if (!known)
    return;
  switch_workspace(id);
  sync_terminals();
  struct Entry {
    std::uint64_t pane;
    std::uint64_t tab;
    layout::ViewKind kind;
  };
  std::vector<Entry> entries;
  for (const layout::Pane* pane : std::as_const(layout).root.panes())
    for (const layout::Tab& tab : pane->tabs)
      entries.push_back({pane->id, tab.id, tab.kind});
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case layout::ViewKind::Agent:
        close_agent_session(entry.tab);
        break;
      case layout::ViewKind::Terminal: {
        const auto view = terminals.find(entry.tab);
        if (view != terminals.end() && view->second)
          view->second->kill();
        else
          layout.close(entry.pane, entry.tab);
        break;
      }
      case layout::ViewKind::Settings:
        break;
    }
  }
  workspace.collapsed = true;
  workspace.closed = true;
  std::optional<std::uint64_t> next;
  for (const auto& stored : inactive_workspaces)
    if (!stored.info.closed && (!next || stored.info.id < *next))
      next = stored.info.id;
  if (next)
    switch_workspace(*next);
}

void Quorvel::move_workspace(std::uint64_t from, std::uint64_t to) {
  std::vector<workspace::WorkspaceInfo*> listed;
  if (workspace.is_present(layout, project))
    listed.push_back(&workspace);
  for (auto& stored : inactive_workspaces)
    listed.push_back(&stored.info);
  if (!ws::move_workspace(std::move(listed), from, to))
    return;
  persist_workspace();
  notify();
}

void Quorvel::step_away_from(std::uint64_t tab) {
  layout::Pane* pane = nullptr;
  for (layout::Pane* candidate : layout.root.panes()) {
    const layout::Tab* shown = candidate->shown();
    if (shown && shown->id == tab) {
      pane = candidate;
      break;
    }
  }
  if (!pane)
    return;
  const std::optional<std::size_t> other =
      ws::step_away_index(*pane, tab, [this](std::uint64_t chat) { return retired(hub, chat); });
  if (other)
    pane->active = *other;
  else
    layout.park(pane->id, tab);
}

const layout::Tab* Quorvel::find_tab(std::uint64_t tab) const {
  return ws::find_tab(layout, inactive_workspaces, tab);
}

void Quorvel::open_tab(std::uint64_t tab) {
  std::optional<std::uint64_t> holder;
  if (layout.contains(tab)) {
    holder = workspace.id;
  } else {
    for (const auto& stored : inactive_workspaces)
      if (stored.layout.contains(tab)) {
        holder = stored.info.id;
        break;
      }
  }
  if (!holder)
    return;
  switch_workspace(*holder);
  if (layout::Pane* pane = layout.pane_of(tab)) {
    layout.active_pane = pane->id;
    const auto at = std::find_if(pane->tabs.begin(), pane->tabs.end(),
                                 [&](const layout::Tab& t) { return t.id == tab; });
    pane->active = static_cast<std::size_t>(at - pane->tabs.begin());
  }
}

void Quorvel::close_workspace_tab(std::uint64_t tab) {
  if (workspace_page)
    archive_stale = true;
  if (layout::Pane* pane = layout.pane_of(tab)) {
    layout.close(pane->id, tab);
    return;
  }
  for (auto& stored : inactive_workspaces)
    if (layout::Pane* pane = stored.layout.pane_of(tab)) {
      stored.layout.close(pane->id, tab);
      return;
    }
}

void Quorvel::create_workspace_agent(std::uint64_t id, bool orchestrator,
                                     agent::Provider provider) {
  add_agent_menu.reset();
  sidebar.last_provider = provider;
  sidebar.last_orchestrator = orchestrator;
  sidebar.filter = workspaces::SidebarFilter::All;
  sidebar.filter_collapsed.clear();
  switch_workspace(id);
  // An unknown workspace gets nothing, rather than the active one getting the chat.
  if (workspace.id != id)
    return;
  workspace.collapsed = false;
  if (!layout.add(layout::ViewKind::Agent))
    return;
  const std::optional<std::uint64_t> tab = active_agent();
  if (!tab)
    return;

  agent::SavedChat chat = new_chat(provider);
  agent::SavedSession session;
  if (orchestrator) {
    session.permissions = agent::Permissions::ReadOnly;
  } else {
    const auto defaults = preferences.agent_defaults.find(provider);
    const std::optional<agent::Permissions> wanted =
        defaults != preferences.agent_defaults.end() ? defaults->second.permissions : std::nullopt;
    session.permissions =
        wanted && agent::supported(*wanted, provider) ? *wanted : agent::Permissions::Ask;
  }
  chat.session = std::move(session);
  chat.fennow = true;
  chat.orchestrator = orchestrator ? std::optional(orchestration::Orchestrator{}) : std::nullopt;
  hub.saved.insert_or_assign(*tab, std::move(chat));
  sync_agents();
  persist_workspace();
  focus_active();
  notify();
}

void Quorvel::start_rename(std::uint64_t id, bool is_workspace) {
  std::string label;
  if (is_workspace) {
    if (workspace.id == id) {
      label = workspace.label(project);
    } else {
      const auto stored = std::find_if(inactive_workspaces.begin(), inactive_workspaces.end(),
                                       [&](const auto& state) { return state.info.id == id; });
      if (stored == inactive_workspaces.end())
        return;
      label = stored->info.label(stored->project);
    }
  } else {
    const layout::Tab* tab = find_tab(id);
    if (!tab)
      return;
    label = workspace_agent_details(*tab).title;
  }

  auto* field = new workspaces::TextLine(this);
  field->hide();
  field->setObjectName(QStringLiteral("rename-field"));
  field->setText(QString::fromStdString(label));
  field->selectAll();
  const auto [theme, palette] = frame_palette();
  field->set_look(palette, workspaces::text_size(preferences.font_size, 1));
  QPointer<Quorvel> weak(this);
  QPointer<QWidget> self(field);
  // Each ending checks that this field is still the one being renamed with.
  const auto ending = [weak, self](bool commit) {
    if (!weak || !weak->rename || weak->rename->field.get() != self.data())
      return;
    weak->finish_rename(commit);
    weak->focus_active();
  };
  field->on_submit = [ending] { ending(true); };
  field->on_cancel = [ending] { ending(false); };
  field->on_focus_lost = [ending] { ending(true); };

  rename.reset();
  rename.emplace();
  rename->id = id;
  rename->workspace = is_workspace;
  rename->label = std::move(label);
  rename->field = workspaces::Owned(field);
  notify();
}

void Quorvel::finish_rename(bool commit) {
  if (!rename)
    return;
  const workspaces::Rename ended = std::move(*rename);
  rename.reset();
  const auto* field = qobject_cast<const QLineEdit*>(ended.field.get());
  const std::string text(utf8::trim(field ? field->text().toStdString() : std::string()));
  if (!commit || text == ended.label) {
    notify();
    return;
  }
  if (ended.workspace) {
    workspace::WorkspaceInfo* info = workspace.id == ended.id ? &workspace : nullptr;
    for (auto& stored : inactive_workspaces)
      if (!info && stored.info.id == ended.id)
        info = &stored.info;
    if (!info) {
      notify();
      return;
    }
    info->name = text;
  } else {
    if (workspace_page)
      archive_stale = true;
    if (auto live = hub.chats.find(ended.id); live != hub.chats.end())
      live->second.saved.name = text;
    else if (auto saved = hub.saved.find(ended.id); saved != hub.saved.end())
      saved->second.name = text;
    if (layout::Tab* tab = layout.tab_mut(ended.id))
      tab->name = text;
    for (auto& stored : inactive_workspaces)
      if (layout::Tab* tab = stored.layout.tab_mut(ended.id))
        tab->name = text;
  }
  persist_workspace();
  notify();
}

}  // namespace quorvel::app
