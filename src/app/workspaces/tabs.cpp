/*
 * Switches panes and tabs, including to settings and back, and folds workspaces. Opening settings
 * stores the shown pane and tab ids in return_tab_, which closing settings uses and then clears.
 * The other two methods don't touch that state.
 */
#include <algorithm>

#include "app/workspaces/workspaces.h"

namespace quorvel::app {

void workspaces::Workspaces::open_settings_tab() {
  const layout::Pane* pane = layout_.active();
  const layout::Tab* tab = pane ? pane->shown() : nullptr;
  // When Settings is already shown the stored tab is kept, so a second open can't make Settings
  // its own return target.
  if (!tab || tab->kind != layout::ViewKind::Settings) {
    return_tab_.reset();
    if (tab)
      return_tab_ = std::pair{pane->id, tab->id};
  }
  layout_.settings();
}

void workspaces::Workspaces::close_settings_tab() {
  if (layout::Pane* pane = layout_.active();
      pane && pane->shown() && pane->shown()->kind == layout::ViewKind::Settings)
    layout_.close(pane->id, pane->shown()->id);
  if (return_tab_) {
    const auto [pane_id, tab_id] = *return_tab_;
    if (layout::Pane* pane = layout_.root.pane_mut(pane_id)) {
      // Searched by id because positions can shift as tabs close; if the tab is gone, the active
      // pane and tab stay as they are.
      const auto at = std::find_if(pane->tabs.begin(), pane->tabs.end(),
                                   [&](const layout::Tab& t) { return t.id == tab_id; });
      if (at != pane->tabs.end()) {
        pane->active = static_cast<std::size_t>(at - pane->tabs.begin());
        layout_.active_pane = pane_id;
      }
    }
  }
  return_tab_.reset();
}

void workspaces::Workspaces::select_pane_tab(std::uint64_t pane_id, std::uint64_t index) {
  layout::Pane* pane = layout_.root.pane_mut(pane_id);
  if (pane && index < pane->tabs.size()) {
    pane->active = static_cast<std::size_t>(index);
    layout_.active_pane = pane_id;
  }
}

void workspaces::Workspaces::toggle_workspace(std::uint64_t id) {
  workspace::WorkspaceInfo* info = workspace_.id == id ? &workspace_ : nullptr;
  for (auto& stored : inactive_workspaces_)
    if (!info && stored.info.id == id)
      info = &stored.info;
  const bool meetings_workspace = info && info->meetings;
  // Under a filter, folding is kept in a separate set, leaving the workspace's own flag alone: one
  // call inserts the id, the next erases it. Meetings workspaces use their own flag under every
  // filter.
  if (sidebar_.filter != SidebarFilter::All && !meetings_workspace) {
    if (!sidebar_.filter_collapsed.erase(id))
      sidebar_.filter_collapsed.insert(id);
  } else if (info) {
    info->collapsed = !info->collapsed;
  }
}

}  // namespace quorvel::app
