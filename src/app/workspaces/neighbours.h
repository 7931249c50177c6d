#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent_records/provider.h"
#include "agent_records/saved_chat.h"
#include "app/chat/chat.h"
#include "app/command.h"
#include "theme/palette.h"
#include "ui/glass/glass.h"

class QWidget;

namespace quorvel::layout {
struct Tab;
}
namespace quorvel::app {
class Host;
}
namespace quorvel::app::meeting {
struct Meeting;
}
namespace quorvel::app::workbench {
struct Inspector;
}

namespace quorvel::app::workspaces {

// What the workspaces ask of the rest of the window: the chats their agent tabs show, the
// terminals of their terminal tabs, the documents of their project, and what the regions they
// host read of the others. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // Commands, activation, tooltips and the text size, as every region's widgets are wired.
  virtual Host& host() = 0;
  // The one-line tooltip that reads the anchor's accessible name when it shows.
  virtual void name_tooltip(QWidget* anchor) = 0;
  // The glass the sidebar, its menus and the workspace dialog are drawn on.
  virtual glass::Surfaces surfaces(const theme::Palette& palette) const = 0;
  // The layer the workspace dialog is drawn in, and a frame drawn now, so that it is placed
  // before it takes the focus.
  virtual QWidget* dialog_layer() const = 0;
  virtual void render_now() = 0;
  // A dragged tab dropped onto a tab row or a workspace group.
  virtual void drop_tab(std::uint64_t target_workspace, std::uint64_t target,
                        std::uint64_t workspace, std::uint64_t tab) = 0;

  // The chats of the agent tabs.
  virtual const agent::SavedChat* record(std::uint64_t chat) const = 0;
  virtual chat::AgentStatus agent_status(std::uint64_t chat) const = 0;
  virtual std::optional<chat::Decision> decision(std::uint64_t chat) const = 0;
  virtual chat::AgentDetails agent_details(const layout::Tab& tab) const = 0;
  // The chat is archived, closed or done.
  virtual bool chat_retired(std::uint64_t chat) const = 0;
  virtual bool can_mark_done(std::uint64_t chat) const = 0;
  virtual bool can_request_archive(std::uint64_t chat) const = 0;
  // Every chat id, live or kept, so that new tab ids stay new across all workspaces.
  virtual std::vector<std::uint64_t> chat_ids() const = 0;
  // A new chat for an agent tab, and the chat an agent tab shows from now on.
  virtual agent::SavedChat new_chat(agent::Provider provider) const = 0;
  virtual void add_chat(std::uint64_t tab, agent::SavedChat chat) = 0;
  // A renamed agent tab: its chat takes the name.
  virtual void rename_chat(std::uint64_t chat, const std::string& name) = 0;
  virtual void close_agent_session(std::uint64_t chat) = 0;
  // The chats follow the layout.
  virtual void sync_agents() = 0;
  // The provider's settings status is "Connected".
  virtual bool provider_connected(agent::Provider provider) const = 0;

  // The Board or Archive page of a workspace.
  virtual bool workspace_page_open() const = 0;
  virtual PageKind workspace_page_kind() const = 0;
  virtual void open_board(std::uint64_t workspace) = 0;
  virtual void close_workspace_page() = 0;
  // The page's archive lists are rebuilt with its next frame.
  virtual void mark_archive_stale() = 0;

  // The terminal views follow the layout; a terminal tab's view ends its runtime terminal (false
  // when the tab has no view).
  virtual void sync_terminals() = 0;
  virtual bool close_terminal(std::uint64_t tab) = 0;

  // The documents and lists of the workbench, which belong to the active workspace's project.
  virtual void save_documents() = 0;
  virtual void restore_documents() = 0;
  virtual void forget_documents() = 0;
  virtual void reset_inspector() = 0;
  virtual void refresh_project() = 0;
  virtual const workbench::Inspector& inspector() const = 0;
  virtual bool search_open() const = 0;

  // The meeting of the Meetings workspace, and whether its page is shown.
  virtual const meeting::Meeting* meeting() const = 0;
  virtual bool meeting_page_shown() const = 0;
  // An orchestrator works for the active pane, so the Tasks panel is offered.
  virtual bool tasks_offered() const = 0;
};

}  // namespace quorvel::app::workspaces
