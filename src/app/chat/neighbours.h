#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "chat/status.h"
#include "core/config.h"

#include <QImage>

class QString;
class QWidget;

namespace quorvel::layout {
struct Layout;
}
namespace quorvel::profile {
struct Profile;
}
namespace quorvel::terminal {
class Session;
}
namespace quorvel::text_field {
class TextField;
}
namespace quorvel::widgets {
class Control;
}

namespace quorvel::app::chat {

// An agent tab as the chats find it: its chat, the name the user gave the tab and the project
// folder of its workspace.
struct AgentTab {
  std::uint64_t chat = 0;
  std::string name;
  std::optional<std::filesystem::path> project;
};

// The workspace whose layout holds a chat's tab.
struct Home {
  std::uint64_t workspace = 0;
  std::string label;
  std::optional<std::filesystem::path> project;
};

// What the chats ask of the rest of the window beyond its shell: the tabs that show them and
// their workspaces, the agents' terminals, the orchestration's word on a chat, the user's
// profile, the project, the meetings, and the window's commands. The root implements it by
// forwarding to the subsystems that own these; a test hands in a small fake. Main thread only.
class Neighbours {
 public:
  virtual ~Neighbours() = default;

  // The agent tabs of every workspace: the one on screen first, then the stored ones in list
  // order; panes depth first, tabs in order.
  virtual std::vector<AgentTab> agent_tabs() const = 0;
  // The workspace that holds the chat's tab: the one on screen when its layout has it, else the
  // first stored one that has it.
  virtual std::optional<Home> home_of(std::uint64_t chat) const = 0;
  // The layout of the workspace on screen, its id and whether it is the meetings workspace.
  virtual const layout::Layout& shown_layout() const = 0;
  virtual std::uint64_t shown_workspace() const = 0;
  virtual bool meetings_shown() const = 0;
  // A first run: no project, no stored workspace and nothing but settings tabs on screen.
  virtual bool first_run() const = 0;
  // Whether any workspace holds a tab with this id, and its title there.
  virtual bool tab_open(std::uint64_t tab) const = 0;
  virtual std::optional<std::string> tab_title(std::uint64_t tab) const = 0;
  // Gives the chat's tab, wherever it is, its name and its automatic title.
  virtual void title_tab(std::uint64_t chat, const std::string& name, const std::string& title) = 0;
  // The chat's tab goes (its close waited for its turn to end).
  virtual void close_chat_tab(std::uint64_t chat) = 0;
  // Makes the workspace the one on screen.
  virtual void switch_workspace(std::uint64_t workspace) = 0;
  // A row of the sidebar is being renamed: it keeps the keyboard.
  virtual bool renaming() const = 0;
  // Adds a terminal tab beside the chat's tab, which stays in front in chat mode; the new tab.
  // Its terminal view is made by `sync_terminals`.
  virtual std::optional<std::uint64_t> open_run_terminal(std::uint64_t chat) = 0;
  // Adds a terminal tab to the active pane and types `command` into it, without running it.
  virtual void type_in_new_terminal(const std::string& command) = 0;

  // The runtime configuration agents connect through; none connects them headless.
  virtual const std::optional<core::Config>& runtime() const = 0;
  // Makes the terminal views the tabs need, and drops the ones they no longer need.
  virtual void sync_terminals() = 0;
  // The terminal of a tab (an agent's own terminal, a terminal tab), once it was made, and the
  // view that shows it.
  virtual terminal::Session* terminal(std::uint64_t tab) const = 0;
  virtual QWidget* terminal_view(std::uint64_t tab) const = 0;
  // Shows the tab's terminal inside `box`; false when it has none.
  virtual bool place_terminal(std::uint64_t tab, QWidget* box) = 0;

  // What the orchestration says of a worker or a coordinator, when it says anything.
  virtual std::optional<quorvel::chat::AgentStatus> orchestration_status(
      std::uint64_t chat) const = 0;
  // Why a worker may not be sent work now; none for any other chat.
  virtual std::optional<std::string> worker_send_error(std::uint64_t chat) const = 0;
  // A worker's turn started: its task is running.
  virtual void worker_started(std::uint64_t chat) = 0;
  // An idle chat's turn finished; `awaited` says whether its agent ran since the last one.
  virtual void turn_finished(std::uint64_t chat, bool awaited) = 0;
  // The user stopped a worker's turn.
  virtual void worker_stopped(std::uint64_t chat) = 0;
  // A worker's turn could not be interrupted.
  virtual void worker_control_failed(std::uint64_t chat, const std::string& reason) = 0;
  // A coordinator is archived with its workers, once they have stopped.
  virtual void request_orchestrator_archive(std::uint64_t chat) = 0;
  // When a worker or a coordinator finished its work (seconds), for the automatic archive.
  virtual std::optional<std::int64_t> orchestration_completed_at(std::uint64_t chat) const = 0;

  // The user's profile, and its photo once loaded.
  virtual const quorvel::profile::Profile& profile() const = 0;
  virtual const std::optional<QImage>& profile_photo() const = 0;
  // The project's files and Git state are read again (a turn may have changed them).
  virtual void refresh_project() = 0;
  // An agent event was handled for the chat: what searches its messages reads them again.
  virtual void chat_updated(std::uint64_t chat) = 0;
  virtual void open_path(const std::string& path) = 0;
  // No document covers the pane area while a workspace page is open.
  virtual void put_documents_away() = 0;
  // The folders of the saved meetings.
  virtual std::vector<std::filesystem::path> meeting_folders() const = 0;

  // Runs a command of the window, and makes a control run one when activated.
  virtual void execute(const Command& command) = 0;
  virtual void on_activate(widgets::Control* control, Command command) = 0;
  virtual void tooltip(QWidget* anchor, const QString& text) = 0;
  // Spell-checks a text field made to be checked.
  virtual void check_spelling(text_field::TextField& field) = 0;
};

}  // namespace quorvel::app::chat
