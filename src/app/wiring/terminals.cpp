/*
 * Tells the terminals which tabs need one, which is on show, where each should run and what it is
 * called, and carries their reports back to the workspaces and the chats. A tab id is the common
 * key: the same number finds the layout tab, the chat and the terminal. Lookups try the open or
 * live side first and then the inactive or saved one.
 */
#include "app/chat/hub.h"
#include "app/quorvel.h"
#include "app/terminals/neighbours.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

// An agent tab counts only while it is in terminal mode; in another mode it shows something else.
bool shows_terminal(const layout::Tab& tab) {
  return tab.kind == layout::ViewKind::Terminal ||
         (tab.kind == layout::ViewKind::Agent && tab.mode == layout::WorkspaceMode::Terminal);
}

// What the terminals ask of the workspaces, the chats and the window.
class TerminalsNeighbours final : public terminals::Neighbours {
 public:
  explicit TerminalsNeighbours(Quorvel& root) : root_(root) {}

  // Walks the panes of the open workspace alone. Agent tabs are listed in whatever mode they are,
  // with the flag set to tell them from plain terminals.
  std::vector<terminals::LayoutTab> layout_tabs() const override {
    std::vector<terminals::LayoutTab> tabs;
    for (const layout::Pane* pane : root_.workspaces().layout().root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind == layout::ViewKind::Terminal || tab.kind == layout::ViewKind::Agent)
          tabs.push_back({tab.id, tab.kind == layout::ViewKind::Agent});
    return tabs;
  }
  std::optional<std::uint64_t> shown_terminal() const override {
    if (const layout::Tab* active = root_.active_tab(); active && shows_terminal(*active))
      return active->id;
    return std::nullopt;
  }
  std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t tab) const override {
    return root_.hub().agent_terminal(tab);
  }
  // Finds the chat that uses this terminal for its commands or its runs and gives that chat's
  // working directory. Live chats are searched before saved ones, and a terminal tied to no chat
  // gives nothing.
  std::optional<std::filesystem::path> chat_folder(std::uint64_t tab) const override {
    const auto runs_here = [tab](const agent::SavedChat& chat) {
      return chat.command_terminal == tab || chat.run_terminal == tab;
    };
    for (const auto& [id, chat] : root_.hub().chats())
      if (runs_here(chat.saved))
        return chat.saved.session.cwd;
    for (const auto& [id, chat] : root_.hub().saved())
      if (runs_here(chat))
        return chat.session.cwd;
    return std::nullopt;
  }
  std::optional<std::filesystem::path> project() const override {
    return root_.workspaces().project();
  }
  theme::Theme theme() const override { return root_.frame_palette().first; }
  // Inactive workspaces are searched too, so a terminal whose workspace is not open can still be
  // named. The search ends at the first layout that holds the tab.
  std::optional<std::string> tab_title(std::uint64_t tab) const override {
    if (const layout::Tab* found = root_.workspaces().layout().tab(tab))
      return found->auto_title;
    for (const workspace::WorkspaceState& stored : root_.workspaces().inactive_workspaces())
      if (const layout::Tab* found = stored.layout.tab(tab))
        return found->auto_title;
    return std::nullopt;
  }
  bool retitle_tab(std::uint64_t tab, const std::string& title) override {
    return root_.workspaces().set_terminal_title(tab, title);
  }
  void close_tab(std::uint64_t tab) override { root_.workspaces().close_workspace_tab(tab); }
  void terminal_activity(std::uint64_t tab, bool typed) override {
    root_.hub().sync_cli_draft(tab, typed);
  }
  QWidget* focus_target() const override { return root_.focus_target(); }
  // The command flips the dock rather than closing it, so call this while the dock is showing. It
  // also takes the usual route, including the check for a present workspace.
  void close_dock() override { root_.execute(Command::ToggleDock{}); }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<terminals::Neighbours> Quorvel::terminals_neighbours() {
  return std::make_unique<TerminalsNeighbours>(*this);
}

}  // namespace quorvel::app
