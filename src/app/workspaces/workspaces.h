#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "agent_records/provider.h"
#include "app/answers.h"
#include "app/command.h"
#include "app/timers.h"
#include "layout/layout.h"
#include "workspace/workspace.h"
#include "workspace_list/sidebar_filter.h"

namespace quorvel::app {
class Shell;
class TabStripHost;
class TopBarHost;
}  // namespace quorvel::app

// The sidebar's transient state and the workspace dialogs and menus of the root view. None of
// it is saved; every field starts at its default with each launch.
namespace quorvel::app::workspaces {

using workspace_list::SidebarFilter;

class Neighbours;
class SidebarHost;
class WorkspaceDialogHost;

// A widget that a UI state owns: when the state goes, the widget goes too (after the current
// event, so that a handler running inside it finishes first).
class Owned {
 public:
  Owned() = default;
  explicit Owned(QWidget* widget) : widget_(widget) {}
  Owned(Owned&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      release();
      widget_ = std::exchange(other.widget_, nullptr);
    }
    return *this;
  }
  ~Owned() { release(); }

  QWidget* get() const { return widget_.data(); }
  explicit operator bool() const { return !widget_.isNull(); }

 private:
  void release() {
    if (widget_) {
      widget_->hide();
      widget_->deleteLater();
    }
    widget_.clear();
  }
  QPointer<QWidget> widget_;
};

struct SidebarState {
  // The 60-second redraw ticker of the "Needs you" filter.
  std::unique_ptr<Task> ticker;
  // Groups collapsed while a filter other than All is chosen.
  std::set<std::uint64_t> filter_collapsed;
  // The provider and kind of the last agent created from the menu, the dialog or a start card.
  std::optional<agent::Provider> last_provider;
  SidebarFilter filter = SidebarFilter::All;
  bool last_orchestrator = false;
};

// The create-workspace dialog.
struct WorkspaceEditor {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> error;
  QPointer<QWidget> focus;  // the dialog's focus handle
  QPointer<QWidget> name_field;
  bool picking = false;
  std::optional<agent::Provider> agent;  // the first agent; none: "Add later"
  // The dialog this editor shows, when `open_workspace_editor` built one.
  Owned dialog;
};

// An inline rename of a workspace or a tab.
struct Rename {
  std::uint64_t id = 0;
  bool workspace = false;
  std::string label;  // shown when the rename started
  Owned field;
  bool focus_pending = true;  // focus the field once it is placed
};

// What a row menu belongs to: a tab row, a workspace header, or the meeting row of the sidebar
// or of the board.
enum class MenuKind : std::uint8_t { Tab, Workspace, SidebarMeeting, BoardMeeting };

struct RowMenu {
  struct Item {
    std::optional<Command> command;  // none: a disabled row
    std::string label;
    std::string key;  // the one-letter shortcut
    bool danger = false;
  };
  std::uint64_t target = 0;  // a tab, a workspace or a meeting row
  MenuKind kind = MenuKind::Tab;
  QPointer<QWidget> focus;
  // The items as last drawn; the keys act on these.
  std::vector<Item> items;
  bool focus_pending = false;  // focus the menu once it is drawn
};

struct AddAgentMenu {
  std::uint64_t workspace = 0;
  QPointer<QWidget> focus;
  bool orchestrator = false;
  bool focus_pending = false;
};

// The workspaces: the active one with its layout and project, the stored ones, and the
// sidebar's dialogs, menus and filter. They host the regions that draw them: the sidebar, the
// workspace dialog, the tab strip and the top bar. Main thread only.
class Workspaces final {
 public:
  Workspaces(Shell& shell, Neighbours& neighbours);
  ~Workspaces();

  void open_workspace_editor();
  void choose_workspace_folder();
  void create_workspace();
  void select_workspace(std::uint64_t workspace);
  void switch_workspace(std::uint64_t workspace);
  void toggle_add_agent_menu(std::uint64_t workspace);
  void choose_agent_kind(std::uint64_t workspace, std::uint8_t kind);
  void create_workspace_agent(std::uint64_t workspace, bool orchestrator, agent::Provider provider);
  void close_workspace(std::uint64_t workspace);
  void reopen_workspace(std::uint64_t workspace);
  void close_workspace_tab(std::uint64_t tab);
  void confirm_delete(std::uint64_t workspace, std::uint64_t tab);
  void start_rename(std::uint64_t id, bool workspace);
  void step_away_from(std::uint64_t chat);
  void open_tab(std::uint64_t tab);
  // The active pane's active tab, when there is one.
  const layout::Tab* active_tab() const;
  // Makes a pane the active one, with no save at once and no focus change.
  void activate_pane(std::uint64_t pane);
  // The transient dialogs and menus close, with no focus change.
  void close_workspace_editor() { workspace_editor_.reset(); }
  void close_row_menu() { row_menu_.reset(); }
  void close_add_agent_menu() { add_agent_menu_.reset(); }
  // A workspace collapsed under a filter other than All shows its rows again.
  void expand_filtered(std::uint64_t workspace) { sidebar_.filter_collapsed.erase(workspace); }
  // A workspace group's collapsed flag.
  void set_collapsed(std::uint64_t workspace, bool collapsed);
  // A workspace's project folder; the active one's open and remembered files go with the old.
  void set_project(std::uint64_t workspace, std::optional<std::filesystem::path> folder);
  // The active workspace's open documents and the shown one, as its record remembers them.
  void set_documents(std::vector<std::filesystem::path> files,
                     std::optional<std::filesystem::path> file);
  // A dragged tab dropped before `target` in its own workspace; false when nothing moved.
  bool move_tab(std::uint64_t workspace, std::uint64_t tab, std::uint64_t target);
  // An agent tab's name and title, wherever the tab is.
  void set_tab_titles(std::uint64_t tab, const std::string& name, const std::string& title);
  // A terminal tab's title from its terminal; false when there is no such tab or it had it.
  bool set_terminal_title(std::uint64_t tab, const std::string& title);

  // The hosts of the regions the workspaces draw.
  SidebarHost& sidebar_host() const { return *sidebar_host_; }
  TopBarHost& top_bar_host() const { return *top_bar_host_; }
  TabStripHost& tab_strip_host() const { return *tab_strip_host_; }

  // Takes the loaded workspace: the active one, the stored ones and the project folder.
  void restore(workspace::WorkspaceInfo info, layout::Layout layout,
               std::vector<workspace::WorkspaceState> inactive,
               std::optional<std::filesystem::path> project);
  // A copy of the active workspace as a stored one would hold it.
  workspace::WorkspaceState workspace_state() const;
  // A dropped workspace header: `from` takes the place of `to` and every listed workspace is
  // numbered anew; saved.
  void move_workspace(std::uint64_t from, std::uint64_t to);
  // The tab with that id in the active layout, else in the stored ones in list order.
  const layout::Tab* find_tab(std::uint64_t tab) const;
  // Ends the inline rename, applying the new name when `commit`.
  void finish_rename(bool commit);
  // Opens the row menu of a tab, a workspace or a meeting row, or closes it when it is open for
  // that target.
  void toggle_row_menu(std::uint64_t target, MenuKind kind);
  // The items of a tab row's menu (allowed: the row belongs to the active workspace) and of a
  // workspace header's menu, in their order.
  std::vector<RowMenu::Item> tab_menu_items(const layout::Tab& tab, std::uint64_t workspace,
                                            std::uint64_t pane, std::uint64_t index,
                                            bool allowed) const;
  std::vector<RowMenu::Item> workspace_menu_items(std::uint64_t workspace) const;
  // The answer of the workspace dialog's folder prompt, for the dialog whose name field asked.
  void workspace_folder_answer(const QPointer<QWidget>& asker, const FolderAnswer& answer);
  // The providers the add-agent menu offers: those whose settings status is "Connected", in
  // provider order.
  std::vector<agent::Provider> connected_providers() const;
  // Redraws every 60 seconds while the "Needs you" filter is chosen.
  void arm_needs_you_ticker();
  // The active pane shows a settings tab; the tab it replaced is kept to go back to.
  void open_settings_tab();
  // The settings tab closes and the tab it replaced is shown again, when it is still there.
  void close_settings_tab();
  // A pane's tab by its position becomes the shown one, and the pane the active one; nothing
  // for a pane or position that is not there.
  void select_pane_tab(std::uint64_t pane, std::uint64_t index);
  // A workspace group is collapsed or expanded: under a filter other than All through the
  // filtered expansion, except the Meetings workspace, which keeps its own flag.
  void toggle_workspace(std::uint64_t workspace);
  // Runs a command of the workspaces' own; false when it stopped early.
  bool run_command(const Command& command);

  // The active workspace, its panes and tabs, and its project folder; the other workspaces.
  layout::Layout& layout() { return layout_; }
  const layout::Layout& layout() const { return layout_; }
  const workspace::WorkspaceInfo& workspace() const { return workspace_; }
  const std::vector<workspace::WorkspaceState>& inactive_workspaces() const {
    return inactive_workspaces_;
  }
  // A stored workspace's layout, where a worker's tab goes beside its coordinator's.
  layout::Layout& stored_layout(std::size_t index) { return inactive_workspaces_[index].layout; }
  const std::optional<std::filesystem::path>& project() const { return project_; }
  // The open dialogs and menus, the sidebar's filter, the tab to show when settings close.
  std::optional<WorkspaceEditor>& workspace_editor() { return workspace_editor_; }
  const std::optional<WorkspaceEditor>& workspace_editor() const { return workspace_editor_; }
  const std::optional<Rename>& rename() const { return rename_; }
  const std::optional<RowMenu>& row_menu() const { return row_menu_; }
  const std::optional<AddAgentMenu>& add_agent_menu() const { return add_agent_menu_; }
  const SidebarState& sidebar() const { return sidebar_; }
  const std::optional<std::pair<std::uint64_t, std::uint64_t>>& return_tab() const {
    return return_tab_;
  }

 private:
  // The hosts of the regions (links.cpp).
  template <typename Region>
  class RegionLink;
  template <typename Region>
  class MenuLink;
  class SidebarLink;
  class DialogLink;
  class TopBarLink;
  class TabStripLink;

  Shell& shell_;
  Neighbours& neighbours_;
  // What the regions the workspaces draw see of them.
  std::unique_ptr<WorkspaceDialogHost> dialog_host_;
  std::unique_ptr<SidebarHost> sidebar_host_;
  std::unique_ptr<TopBarHost> top_bar_host_;
  std::unique_ptr<TabStripHost> tab_strip_host_;
  layout::Layout layout_ = layout::Layout::initial();
  workspace::WorkspaceInfo workspace_;
  std::vector<workspace::WorkspaceState> inactive_workspaces_;
  std::optional<std::filesystem::path> project_;
  std::optional<WorkspaceEditor> workspace_editor_;
  std::optional<Rename> rename_;
  std::optional<RowMenu> row_menu_;
  std::optional<AddAgentMenu> add_agent_menu_;
  SidebarState sidebar_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> return_tab_;
  // Callbacks of fields, prompts and timers check it first; it goes before the other members.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel::app::workspaces
