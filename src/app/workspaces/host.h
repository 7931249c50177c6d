#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "agent_records/provider.h"
#include "app/chat/chat.h"
#include "app/host.h"
#include "app/workspaces/workspaces.h"
#include "layout/layout.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"
#include "workspace/workspace.h"

class QWidget;

namespace quorvel::agent {
struct SavedChat;
}
namespace quorvel::profile {
struct Profile;
}

namespace quorvel::app::workspaces {

// What the floating row and add-agent menus ask of the window. Main thread only.
class MenuHost : public Host {
 public:
  // The widget the menus float over; a press handled there closes them.
  virtual QWidget* view() const = 0;
  // The glass the menus are drawn on, for the palette of the moment.
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;
  // The add-agent menu's kind row, and the agent it creates.
  virtual void choose_agent_kind(std::uint64_t workspace, std::uint8_t kind) = 0;
  virtual void create_workspace_agent(std::uint64_t workspace, bool orchestrator,
                                      agent::Provider provider) = 0;
  virtual std::optional<RowMenu>& row_menu() = 0;
  virtual std::optional<AddAgentMenu>& add_agent_menu() = 0;
  virtual void toggle_row_menu(std::uint64_t target, MenuKind kind) = 0;
  // The providers whose settings status is "Connected", in provider order.
  virtual std::vector<agent::Provider> connected_providers() const = 0;
  // The provider of the last agent created.
  virtual std::optional<agent::Provider> last_provider() const = 0;
  // Keyboard focus back on what the window shows.
  virtual void focus_active() = 0;
  // A new frame is due.
  virtual void notify() = 0;
};

// What the workspaces sidebar, its groups and rows read of the window, beyond their menus.
class SidebarHost : public MenuHost {
 public:
  // The active workspace, its layout and project, and the stored workspaces.
  virtual const workspace::WorkspaceInfo& workspace() const = 0;
  virtual const layout::Layout& layout() const = 0;
  virtual const std::optional<std::filesystem::path>& project() const = 0;
  virtual const std::vector<workspace::WorkspaceState>& inactive_workspaces() const = 0;
  virtual const SidebarState& sidebar() const = 0;
  virtual std::optional<Rename>& rename() = 0;
  // The active pane's active tab, when there is one.
  virtual const layout::Tab* active_tab() const = 0;
  // A workspace page (board or archive) fills the main column.
  virtual bool workspace_page_open() const = 0;
  // The record of a live or retired chat.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  virtual chat::AgentStatus agent_status(std::uint64_t chat) const = 0;
  // The decision a chat waits on, when it waits.
  virtual std::optional<chat::Decision> decision(std::uint64_t chat) const = 0;
  virtual chat::AgentDetails agent_details(const layout::Tab& tab) const = 0;
  // The items of a tab row's menu and of a workspace header's menu.
  virtual std::vector<RowMenu::Item> tab_menu_items(const layout::Tab& tab, std::uint64_t workspace,
                                                    std::uint64_t pane, std::uint64_t index,
                                                    bool allowed) const = 0;
  virtual std::vector<RowMenu::Item> workspace_menu_items(std::uint64_t workspace) const = 0;
  // A dropped workspace header, and a dragged tab dropped onto a row.
  virtual void move_workspace(std::uint64_t from, std::uint64_t to) = 0;
  virtual void drop_tab(std::uint64_t target_workspace, std::uint64_t target,
                        std::uint64_t workspace, std::uint64_t tab) = 0;
  // A one-line tooltip that reads the anchor's accessible name when it shows.
  virtual void name_tooltip(QWidget* anchor) = 0;
  // Milliseconds since the Unix epoch, from the window's clock.
  virtual std::int64_t now_ms() const = 0;
};

// What the pane tree and its panes read of the window.
class PaneHost : public Host {
 public:
  // Where a terminal view goes back to when its pane lets it go.
  virtual QWidget* view() const = 0;
  virtual const layout::Layout& layout() const = 0;
  // The active workspace's id, and whether it has a project folder and a tab.
  virtual std::uint64_t workspace_id() const = 0;
  virtual bool workspace_present() const = 0;
  // Makes a pane the active one, with no save and no focus change.
  virtual void activate_pane(std::uint64_t pane) = 0;
  // The terminal view of a tab, when it exists; and that view placed into `host`.
  virtual QWidget* terminal_view(std::uint64_t tab) const = 0;
  virtual QWidget* place_terminal(std::uint64_t tab, QWidget* host) = 0;
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  // The notice of a live chat.
  virtual std::optional<std::string> chat_notice(std::uint64_t chat) const = 0;
  virtual const quorvel::profile::Profile& profile() const = 0;
  virtual const std::optional<QImage>& profile_photo() const = 0;
  // Shows the chat of an agent tab as its column inside `host`; `focused` for the active pane.
  virtual void place_chat(std::uint64_t chat, QWidget* host, bool focused) = 0;
};

// What the create-workspace dialog reads of the window.
class WorkspaceDialogHost : public Host {
 public:
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;
  // The dialog's name field was submitted.
  virtual void create_workspace() = 0;
  virtual std::optional<WorkspaceEditor>& workspace_editor() = 0;
  virtual void focus_active() = 0;
  virtual void notify() = 0;
};

}  // namespace quorvel::app::workspaces
