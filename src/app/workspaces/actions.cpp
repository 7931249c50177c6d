/*
 * Carries out the changes a user makes to workspaces and to the tabs and chats inside them. One
 * workspace is live, spread over workspace_, layout_ and project_, while the others wait as whole
 * states in inactive_workspaces_, so a lookup by id has to cover both places. switch_workspace
 * brings a stored one into the live fields, and operations aimed at another workspace go through
 * it before they touch the layout. An unknown id leaves the live workspace in place, which is why
 * several callers compare workspace_.id after the switch. Some methods persist and notify
 * themselves; others, such as switch_workspace and close_workspace, leave both to their caller.
 */
#include <algorithm>
#include <chrono>
#include <vector>

#include "app/regions.h"
#include "app/shell.h"
#include "app/timers.h"
#include "app/workspaces/fields.h"
#include "app/workspaces/host.h"
#include "app/workspaces/look.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"
#include "base/utf8.h"
#include "preferences/preferences.h"
#include "workspace_list/actions.h"

namespace quorvel::app {

namespace ws = quorvel::workspace_list;

// One minute, written in milliseconds: the pause between two redraws while the sidebar filter is
// NeedsYou.
constexpr std::chrono::milliseconds kNeedsYouTick{60 * 1000};

workspaces::Workspaces::~Workspaces() = default;

const layout::Tab* workspaces::Workspaces::active_tab() const {
  const layout::Pane* pane = layout_.active();
  return pane ? pane->shown() : nullptr;
}

// A stored workspace only gets its folder replaced; the live one also loses its document list. An
// unknown id changes nothing. Saving and redrawing are left to the caller.
void workspaces::Workspaces::set_project(std::uint64_t workspace,
                                         std::optional<std::filesystem::path> folder) {
  if (workspace != workspace_.id) {
    for (auto& stored : inactive_workspaces_)
      if (stored.info.id == workspace) {
        stored.project = std::move(folder);
        return;
      }
    return;
  }
  // The listed files and the shown file belong to the folder being replaced, so they go before the
  // new folder is set.
  workspace_.files.clear();
  workspace_.file.reset();
  project_ = std::move(folder);
}

void workspaces::Workspaces::set_documents(std::vector<std::filesystem::path> files,
                                           std::optional<std::filesystem::path> file) {
  workspace_.files = std::move(files);
  workspace_.file = std::move(file);
}

// Covers the live and the stored workspaces alike; an id found in neither changes nothing.
void workspaces::Workspaces::set_collapsed(std::uint64_t workspace, bool collapsed) {
  if (workspace == workspace_.id)
    workspace_.collapsed = collapsed;
  for (auto& stored : inactive_workspaces_)
    if (stored.info.id == workspace)
      stored.info.collapsed = collapsed;
}

// Both tabs are looked for in the layout of the one named workspace, so a tab cannot move between
// workspaces here. The result is false for an unknown workspace or when the layout refuses the
// move.
bool workspaces::Workspaces::move_tab(std::uint64_t workspace, std::uint64_t tab,
                                      std::uint64_t target) {
  layout::Layout* into = workspace == workspace_.id ? &layout_ : nullptr;
  for (auto& stored : inactive_workspaces_)
    if (!into && stored.info.id == workspace)
      into = &stored.layout;
  return into && into->move_tab(tab, target);
}

// Goes through every layout, since the tab may sit in a workspace that is not live. An unknown tab
// is passed over silently.
void workspaces::Workspaces::set_tab_titles(std::uint64_t tab, const std::string& name,
                                            const std::string& title) {
  const auto retitle = [&](layout::Layout& layout) {
    if (layout::Tab* found = layout.tab_mut(tab)) {
      found->name = name;
      found->auto_title = title;
    }
  };
  retitle(layout_);
  for (auto& stored : inactive_workspaces_)
    retitle(stored.layout);
}

// True only when a title really changed, so a caller can skip the redraw otherwise. If a terminal
// reports "make" twice, the first call stores it and returns true, the second returns false.
// Unknown tabs and tabs of another kind give false as well.
bool workspaces::Workspaces::set_terminal_title(std::uint64_t tab, const std::string& title) {
  const auto retitle = [&](layout::Layout& in) {
    layout::Tab* found = in.tab_mut(tab);
    if (!found || found->kind != layout::ViewKind::Terminal || found->auto_title == title)
      return false;
    found->auto_title = title;
    return true;
  };
  if (retitle(layout_))
    return true;
  for (auto& stored : inactive_workspaces_)
    if (retitle(stored.layout))
      return true;
  return false;
}

// The pane that is already active and a pane the layout does not hold are both ignored, so
// repeated calls neither schedule a save nor redraw.
void workspaces::Workspaces::activate_pane(std::uint64_t pane) {
  if (layout_.active_pane == pane || !layout_.root.pane(pane))
    return;
  layout_.active_pane = pane;
  // Not saved at once, but before the next launch: it opens on the pane last used.
  shell_.save_draft_later();
  shell_.notify();
}

namespace {

// The active tab's chat, when it is an agent tab.
std::optional<std::uint64_t> agent_of(const layout::Tab* tab) {
  if (tab && tab->kind == layout::ViewKind::Agent)
    return tab->id;
  return std::nullopt;
}

}  // namespace

// Replaces the whole state in one go. It neither saves nor notifies, and it loads no documents or
// chats.
void workspaces::Workspaces::restore(workspace::WorkspaceInfo info, layout::Layout layout,
                                     std::vector<workspace::WorkspaceState> inactive,
                                     std::optional<std::filesystem::path> project) {
  workspace_ = std::move(info);
  layout_ = std::move(layout);
  inactive_workspaces_ = std::move(inactive);
  project_ = std::move(project);
}

// Returns copies, so the live fields stay usable afterwards; create_workspace relies on that when
// it derives the next layout from the current one.
workspace::WorkspaceState workspaces::Workspaces::workspace_state() const {
  return workspace::WorkspaceState{workspace_, layout_, project_};
}

void workspaces::Workspaces::create_workspace() {
  if (!workspace_editor_ || workspace_editor_->picking)
    return;
  // The cast yields null when the widget is gone or of another type; the name then counts as
  // empty, and create_refusal decides on that.
  const auto* field =
      qobject_cast<const text_field::FieldWidget*>(workspace_editor_->name_field.data());
  const std::string typed = field ? field->field().text() : std::string();
  if (std::optional<std::string> refusal = ws::create_refusal(typed, workspace_editor_->folder)) {
    // The editor stays open with its error, and the live workspace has not been touched yet.
    workspace_editor_->error = std::move(refusal);
    shell_.notify();
    return;
  }
  const std::string name(utf8::trim(typed));
  // Folder and agent are copied out because the reset below destroys the editor that holds them.
  const std::optional<std::filesystem::path> folder = workspace_editor_->folder;
  const std::optional<agent::Provider> first_agent = workspace_editor_->agent;
  workspace_editor_.reset();

  // All of this must precede the overwriting below: the new id is chosen against the live and the
  // stored workspaces, presence is judged on the old layout and project, and the documents are
  // saved while their project is still the live one.
  const std::uint64_t id = ws::new_workspace_id(workspace_, inactive_workspaces_);
  const bool present = workspace_.is_present(layout_, project_);
  neighbours_.save_documents();
  workspace::WorkspaceState old = workspace_state();

  layout_ = layout_.empty_after();
  workspace_ = workspace::WorkspaceInfo{};
  workspace_.id = id;
  workspace_.name = name;
  project_ = folder;
  sidebar_.filter = workspaces::SidebarFilter::All;
  sidebar_.filter_collapsed.clear();
  // A live workspace that did not count as present is dropped here; storing it would leave an
  // entry in the list for a workspace that was never really there.
  if (present)
    inactive_workspaces_.push_back(std::move(old));
  neighbours_.close_workspace_page();
  return_tab_.reset();
  neighbours_.reset_inspector();

  if (first_agent) {
    const agent::Provider provider = *first_agent;
    sidebar_.last_provider = provider;
    layout_.add(layout::ViewKind::Agent);
    // Relies on add having made the new tab the active one, since that is how its id is found. The
    // chat is then registered under the tab's id, which ties the two together.
    if (const std::optional<std::uint64_t> tab = agent_of(active_tab())) {
      agent::SavedChat chat = neighbours_.new_chat(provider);
      chat.session.cwd = project_;
      neighbours_.add_chat(*tab, std::move(chat));
    }
  }
  // Agents are synced only after the chat is added, and the workspace is persisted last, so that
  // both see the complete new state.
  neighbours_.sync_agents();
  neighbours_.refresh_project();
  shell_.save_preferences();
  shell_.persist_workspace();
  shell_.focus_active();
  shell_.notify();
}

// Exchanges the live workspace with a stored one. Choosing the live one again at most expands it,
// and an unknown id does nothing.
void workspaces::Workspaces::switch_workspace(std::uint64_t id) {
  if (id == workspace_.id) {
    // Under another filter the stored collapsed flag is left alone, since the sidebar keeps
    // separate collapse marks for filtered views in filter_collapsed.
    if (sidebar_.filter == workspaces::SidebarFilter::All)
      workspace_.collapsed = false;
    return;
  }
  const bool stored = std::any_of(inactive_workspaces_.begin(), inactive_workspaces_.end(),
                                  [&](const auto& state) { return state.info.id == id; });
  if (!stored)
    return;
  // Has to come before the moves below, which empty project_ and layout_ while the open documents
  // still belong to them.
  neighbours_.save_documents();
  // From here until the three assignments after the swap the live fields are moved-from, so
  // nothing that reads them may be called in between. After the swap `active` holds the wanted
  // workspace and the list holds the old one.
  workspace::WorkspaceState active{std::move(workspace_), std::move(layout_), std::move(project_)};
  ws::swap_workspace(active, inactive_workspaces_, id);
  workspace_ = std::move(active.info);
  layout_ = std::move(active.layout);
  project_ = std::move(active.project);
  // Chats and tabs share one id space across all workspaces: a new id must be new everywhere.
  ws::raise_next_id(layout_, inactive_workspaces_, neighbours_.chat_ids());
  if (sidebar_.filter == workspaces::SidebarFilter::All)
    workspace_.collapsed = false;

  // The old documents are forgotten before the new ones are restored; the other way round, the
  // restored ones would be dropped too.
  neighbours_.close_workspace_page();
  return_tab_.reset();
  neighbours_.forget_documents();
  neighbours_.refresh_project();
  neighbours_.restore_documents();
}

// Switches, then tries to keep archived chats out of the panes: each pane showing one steps away
// from it, and the board opens if an archived chat is still on show afterwards.
void workspaces::Workspaces::select_workspace(std::uint64_t id) {
  switch_workspace(id);
  if (workspace_.id != id)
    return;
  const auto shows_archived = [this](const layout::Pane* pane) {
    const layout::Tab* tab = pane->shown();
    return tab && tab->kind == layout::ViewKind::Agent &&
           neighbours_.agent_status(tab->id) == chat::AgentStatus::Archived;
  };
  // The ids are collected first because step_away_from can park a tab and so change the panes this
  // loop walks over.
  std::vector<std::uint64_t> archived;
  for (const layout::Pane* pane : layout_.root.panes())
    if (shows_archived(pane))
      archived.push_back(pane->shown()->id);
  for (std::uint64_t tab : archived)
    step_away_from(tab);
  const std::vector<const layout::Pane*> panes = std::as_const(layout_).root.panes();
  if (std::any_of(panes.begin(), panes.end(), shows_archived))
    neighbours_.open_board(id);
}

// The closed flag is cleared on the stored entry before the switch, which then carries the entry's
// info into workspace_.
void workspaces::Workspaces::reopen_workspace(std::uint64_t id) {
  if (workspace_.id == id) {
    workspace_.closed = false;
  } else {
    for (auto& stored : inactive_workspaces_)
      if (stored.info.id == id)
        stored.info.closed = false;
  }
  switch_workspace(id);
  // Set outright, because the switch expands a workspace only while the filter is All.
  workspace_.collapsed = false;
}

// Makes the workspace live, closes its agent sessions and terminals, marks it closed, and moves on
// to another open workspace. The closed one stays in the list, so reopen_workspace can bring it
// back.
void workspaces::Workspaces::close_workspace(std::uint64_t id) {
  // An unknown id closes nothing (the switch would leave the active workspace in place).
  const bool known =
      workspace_.id == id || std::any_of(inactive_workspaces_.begin(), inactive_workspaces_.end(),
                                         [&](const auto& state) { return state.info.id == id; });
  if (!known)
    return;
  switch_workspace(id);
  neighbours_.sync_terminals();
  struct Entry {
    std::uint64_t pane;
    std::uint64_t tab;
    layout::ViewKind kind;
  };
  // Ids and kinds are copied out first, since closing a tab changes the very panes and tab lists
  // they come from.
  std::vector<Entry> entries;
  for (const layout::Pane* pane : std::as_const(layout_).root.panes())
    for (const layout::Tab& tab : pane->tabs)
      entries.push_back({pane->id, tab.id, tab.kind});
  for (const Entry& entry : entries) {
    switch (entry.kind) {
      case layout::ViewKind::Agent:
        neighbours_.close_agent_session(entry.tab);
        break;
      case layout::ViewKind::Terminal: {
        // When close_terminal reports false, the tab is taken out of the layout directly, so it
        // does not stay behind.
        if (!neighbours_.close_terminal(entry.tab))
          layout_.close(entry.pane, entry.tab);
        break;
      }
      case layout::ViewKind::Settings:
        break;
    }
  }
  // Both flags must be set before the switch below; after it, workspace_ is already the next
  // workspace.
  workspace_.collapsed = true;
  workspace_.closed = true;
  std::optional<std::uint64_t> next;
  // Picks the open workspace with the lowest id: with 7 and 3 open and 2 closed, it is 3. When
  // none is open, the closed workspace stays live.
  for (const auto& stored : inactive_workspaces_)
    if (!stored.info.closed && (!next || stored.info.id < *next))
      next = stored.info.id;
  if (next)
    switch_workspace(*next);
}

// The list holds pointers into workspace_ and inactive_workspaces_, so the reordering acts on the
// real entries, and the vector must not grow while they are in use. When nothing moved, nothing is
// saved.
void workspaces::Workspaces::move_workspace(std::uint64_t from, std::uint64_t to) {
  std::vector<workspace::WorkspaceInfo*> listed;
  if (workspace_.is_present(layout_, project_))
    listed.push_back(&workspace_);
  for (auto& stored : inactive_workspaces_)
    listed.push_back(&stored.info);
  if (!ws::move_workspace(std::move(listed), from, to))
    return;
  shell_.persist_workspace();
  shell_.notify();
}

// Acts only if a pane of the live layout currently shows the tab. The pane turns to the tab
// step_away_index offers, given which chats are retired; without an offer the tab is parked.
void workspaces::Workspaces::step_away_from(std::uint64_t tab) {
  layout::Pane* pane = nullptr;
  for (layout::Pane* candidate : layout_.root.panes()) {
    const layout::Tab* shown = candidate->shown();
    if (shown && shown->id == tab) {
      pane = candidate;
      break;
    }
  }
  if (!pane)
    return;
  const std::optional<std::size_t> other = ws::step_away_index(
      *pane, tab, [this](std::uint64_t chat) { return neighbours_.chat_retired(chat); });
  if (other)
    pane->active = *other;
  else
    layout_.park(pane->id, tab);
}

const layout::Tab* workspaces::Workspaces::find_tab(std::uint64_t tab) const {
  return ws::find_tab(layout_, inactive_workspaces_, tab);
}

// Finds the workspace that holds the tab, makes it live, then activates the pane and the tab. A
// tab held by no workspace changes nothing.
void workspaces::Workspaces::open_tab(std::uint64_t tab) {
  std::optional<std::uint64_t> holder;
  if (layout_.contains(tab)) {
    holder = workspace_.id;
  } else {
    for (const auto& stored : inactive_workspaces_)
      if (stored.layout.contains(tab)) {
        holder = stored.info.id;
        break;
      }
  }
  if (!holder)
    return;
  switch_workspace(*holder);
  // If the layout contains the tab but no pane holds it, only the workspace switch takes effect.
  if (layout::Pane* pane = layout_.pane_of(tab)) {
    layout_.active_pane = pane->id;
    const auto at = std::find_if(pane->tabs.begin(), pane->tabs.end(),
                                 [&](const layout::Tab& t) { return t.id == tab; });
    pane->active = static_cast<std::size_t>(at - pane->tabs.begin());
  }
}

// Closes the tab where it lies, without switching workspace. An open workspace page has its
// archive marked stale first, so it does not go on showing the old list.
void workspaces::Workspaces::close_workspace_tab(std::uint64_t tab) {
  if (neighbours_.workspace_page_open())
    neighbours_.mark_archive_stale();
  if (layout::Pane* pane = layout_.pane_of(tab)) {
    layout_.close(pane->id, tab);
    return;
  }
  for (auto& stored : inactive_workspaces_)
    if (layout::Pane* pane = stored.layout.pane_of(tab)) {
      stored.layout.close(pane->id, tab);
      return;
    }
}

// Adds an agent tab to the given workspace and registers a chat under the tab's id. The provider
// and the orchestrator choice are remembered in the sidebar even if the workspace turns out to be
// unknown.
void workspaces::Workspaces::create_workspace_agent(std::uint64_t id, bool orchestrator,
                                                    agent::Provider provider) {
  add_agent_menu_.reset();
  sidebar_.last_provider = provider;
  sidebar_.last_orchestrator = orchestrator;
  sidebar_.filter = workspaces::SidebarFilter::All;
  sidebar_.filter_collapsed.clear();
  switch_workspace(id);
  // An unknown workspace gets nothing, rather than the active one getting the chat.
  if (workspace_.id != id)
    return;
  workspace_.collapsed = false;
  if (!layout_.add(layout::ViewKind::Agent))
    return;
  const std::optional<std::uint64_t> tab = agent_of(active_tab());
  if (!tab)
    return;

  agent::SavedChat chat = neighbours_.new_chat(provider);
  // Starts from a default session that replaces the one new_chat supplied, so permissions are the
  // only part set here.
  agent::SavedSession session;
  if (orchestrator) {
    // An orchestrator gets read-only permissions whatever the preferences say.
    session.permissions = agent::Permissions::ReadOnly;
  } else {
    const auto& agent_defaults = shell_.preferences().agent_defaults;
    const auto defaults = agent_defaults.find(provider);
    const std::optional<agent::Permissions> wanted =
        defaults != agent_defaults.end() ? defaults->second.permissions : std::nullopt;
    // Ask is the fallback in three cases: no defaults for this provider, defaults without a
    // permission, or a permission the provider does not support.
    session.permissions =
        wanted && agent::supported(*wanted, provider) ? *wanted : agent::Permissions::Ask;
  }
  chat.session = std::move(session);
  chat.fennow = true;
  chat.orchestrator = orchestrator ? std::optional(orchestration::Orchestrator{}) : std::nullopt;
  neighbours_.add_chat(*tab, std::move(chat));
  neighbours_.sync_agents();
  shell_.persist_workspace();
  shell_.focus_active();
  shell_.notify();
}

// `id` names a workspace or a tab depending on the flag. An unknown id returns before any field is
// built, so a rename already under way is not disturbed.
void workspaces::Workspaces::start_rename(std::uint64_t id, bool is_workspace) {
  std::string label;
  if (is_workspace) {
    if (workspace_.id == id) {
      label = workspace_.label(project_);
    } else {
      const auto stored = std::find_if(inactive_workspaces_.begin(), inactive_workspaces_.end(),
                                       [&](const auto& state) { return state.info.id == id; });
      if (stored == inactive_workspaces_.end())
        return;
      label = stored->info.label(stored->project);
    }
  } else {
    const layout::Tab* tab = find_tab(id);
    if (!tab)
      return;
    label = neighbours_.agent_details(*tab).title;
  }

  auto* field = new workspaces::TextLine(shell_.window(), true);
  field->hide();
  field->setObjectName(QStringLiteral("rename-field"));
  field->field().set_value(label);
  field->field().select_all();
  field->set_look(shell_.palette(), workspaces::text_size(shell_.preferences().font_size, 1));
  QPointer<QWidget> self(field);
  // Each ending checks that this field is still the one being renamed with.
  const auto ending = [this, alive = std::weak_ptr<bool>(alive_), self](bool commit) {
    // The weak pointer is tested first, since `this` may be gone by the time the field calls back.
    if (alive.expired() || !rename_ || rename_->field.get() != self.data())
      return;
    finish_rename(commit);
    shell_.focus_active();
  };
  field->on_submit = [ending] { ending(true); };
  field->on_cancel = [ending] { ending(false); };
  // Losing the focus commits like submitting does. After a submit, the focus loss that follows
  // finds this rename ended and does nothing.
  field->on_focus_lost = [ending] { ending(true); };

  rename_.reset();
  rename_.emplace();
  rename_->id = id;
  rename_->workspace = is_workspace;
  rename_->label = std::move(label);
  rename_->field = workspaces::Owned(field);
  shell_.notify();
}

void workspaces::Workspaces::finish_rename(bool commit) {
  if (!rename_)
    return;
  // The rename is moved out and cleared before anything else, so a callback arriving meanwhile
  // sees none in progress. `ended` keeps the field alive until its text has been read.
  const workspaces::Rename ended = std::move(*rename_);
  rename_.reset();
  const auto* field = qobject_cast<const text_field::FieldWidget*>(ended.field.get());
  const std::string text(utf8::trim(field ? field->field().text() : std::string()));
  // Compared with the label the field started from, so leaving it untouched never writes a
  // displayed label into the stored name.
  if (!commit || text == ended.label) {
    shell_.notify();
    return;
  }
  if (ended.workspace) {
    workspace::WorkspaceInfo* info = workspace_.id == ended.id ? &workspace_ : nullptr;
    for (auto& stored : inactive_workspaces_)
      if (!info && stored.info.id == ended.id)
        info = &stored.info;
    // The workspace can disappear while the field is open; the typed name is then dropped.
    if (!info) {
      shell_.notify();
      return;
    }
    info->name = text;
  } else {
    if (neighbours_.workspace_page_open())
      neighbours_.mark_archive_stale();
    // The chat and its tab each keep a name, so both are updated, the tab in whichever layout
    // holds it.
    neighbours_.rename_chat(ended.id, text);
    if (layout::Tab* tab = layout_.tab_mut(ended.id))
      tab->name = text;
    for (auto& stored : inactive_workspaces_)
      if (layout::Tab* tab = stored.layout.tab_mut(ended.id))
        tab->name = text;
  }
  shell_.persist_workspace();
  shell_.notify();
}

// Arms a single tick; the callback redraws and arms the next one for as long as the filter stays
// on NeedsYou.
void workspaces::Workspaces::arm_needs_you_ticker() {
  // The ticker is the workspaces' own: it goes with them, and this with it.
  sidebar_.ticker = shell_.timers().after(kNeedsYouTick, [this] {
    // Some paths, such as create_workspace, change the filter without stopping the ticker, so it
    // ends itself at the next tick.
    if (sidebar_.filter != workspaces::SidebarFilter::NeedsYou) {
      sidebar_.ticker.reset();
      return;
    }
    shell_.notify();
    arm_needs_you_ticker();
  });
}

}  // namespace quorvel::app
