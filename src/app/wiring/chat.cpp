/*
 * Answers what the chats ask of the rest of the window by passing each question on to the
 * subsystem of the root view that knows. The shown workspace lives in the current layout and the
 * others in a separate list of stored states, so lookups across workspaces go through both. Most
 * of the rest is plain forwarding; the steps that open a run terminal or type into a new one
 * depend on their order. The adapter keeps only a reference, so the root view must outlive it.
 */
#include "app/wiring/chat.h"

#include "app/chat/neighbours.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/orchestration.h"
#include "app/profile/profile.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/spelling.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/workspaces.h"
#include "layout/layout.h"
#include "terminal/session.h"
#include "ui/terminal/terminal_view.h"

namespace quorvel::app {

namespace {

using chat::AgentTab;
using chat::Home;

class ChatNeighbours final : public chat::Neighbours {
 public:
  explicit ChatNeighbours(Quorvel& root) : root_(root) {}

  // Tabs of the shown workspace come first, then those of the stored ones in list order, each
  // paired with its workspace's project. That project may be empty.
  std::vector<AgentTab> agent_tabs() const override {
    std::vector<AgentTab> out;
    auto collect = [&](const layout::Layout& layout,
                       const std::optional<std::filesystem::path>& project) {
      for (const layout::Pane* pane : layout.root.panes())
        for (const layout::Tab& tab : pane->tabs)
          if (tab.kind == layout::ViewKind::Agent)
            out.push_back({tab.id, tab.name, project});
    };
    const workspaces::Workspaces& w = root_.workspaces();
    collect(w.layout(), w.project());
    for (const workspace::WorkspaceState& stored : w.inactive_workspaces())
      collect(stored.layout, stored.project);
    return out;
  }
  // The shown workspace is asked first, then the stored ones. A chat without a tab in any of them
  // has no home and gives nullopt.
  std::optional<Home> home_of(std::uint64_t chat) const override {
    const workspaces::Workspaces& w = root_.workspaces();
    if (w.layout().contains(chat))
      return Home{w.workspace().id, w.workspace().label(w.project()), w.project()};
    for (const workspace::WorkspaceState& stored : w.inactive_workspaces())
      if (stored.layout.contains(chat))
        return Home{stored.info.id, stored.info.label(stored.project), stored.project};
    return std::nullopt;
  }
  const layout::Layout& shown_layout() const override { return root_.workspaces().layout(); }
  std::uint64_t shown_workspace() const override { return root_.workspaces().workspace().id; }
  bool meetings_shown() const override { return root_.workspaces().workspace().meetings; }
  // True only while nothing has been set up: no project, no stored workspace, and no tab other
  // than Settings. A layout without tabs counts as a first run too; a single chat or terminal tab
  // ends it.
  bool first_run() const override {
    const workspaces::Workspaces& w = root_.workspaces();
    if (w.project() || !w.inactive_workspaces().empty())
      return false;
    for (const layout::Pane* pane : w.layout().root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind != layout::ViewKind::Settings)
          return false;
    return true;
  }
  bool tab_open(std::uint64_t tab) const override {
    return root_.workspaces().find_tab(tab) != nullptr;
  }
  // The optional separates a tab that is not open from one whose title is empty.
  std::optional<std::string> tab_title(std::uint64_t tab) const override {
    const layout::Tab* found = root_.workspaces().find_tab(tab);
    return found ? std::optional<std::string>(found->title()) : std::nullopt;
  }
  void title_tab(std::uint64_t chat, const std::string& name, const std::string& title) override {
    root_.workspaces().set_tab_titles(chat, name, title);
  }
  void close_chat_tab(std::uint64_t chat) override { root_.workspaces().close_workspace_tab(chat); }
  void switch_workspace(std::uint64_t workspace) override {
    root_.workspaces().switch_workspace(workspace);
  }
  bool renaming() const override { return root_.workspaces().rename().has_value(); }
  // Adds a terminal tab while keeping the chat in front, and returns the terminal's id, or nullopt
  // if the layout took no new tab. The chat is fronted twice: once before the add and once after
  // it.
  std::optional<std::uint64_t> open_run_terminal(std::uint64_t chat) override {
    layout::Layout& layout = root_.workspaces().layout();
    // Makes the chat the active tab of its pane and that pane the active one. A chat that sits in
    // no pane leaves the layout as it is.
    const auto front = [&] {
      layout::Pane* own = layout.pane_of(chat);
      if (!own)
        return;
      for (std::size_t i = 0; i < own->tabs.size(); ++i)
        if (own->tabs[i].id == chat)
          own->active = i;
      layout.active_pane = own->id;
    };
    // Done before the add so that the chat's pane is the active one when the terminal arrives.
    front();
    layout::Pane* added = layout.add(layout::ViewKind::Terminal);
    if (!added)
      return std::nullopt;
    // The id has to be read before the second call to front. If the chat is tab 0 and the terminal
    // became tab 1 of the same pane, `active` is 1 here but 0 afterwards, which would give the
    // chat's id.
    const std::uint64_t tab = added->tabs[added->active].id;
    front();
    // Whatever agent tab is now in front is put in Chat mode, so the conversation shows rather
    // than another view of that tab.
    if (layout::Pane* active = layout.active())
      if (const layout::Tab* shown = active->shown();
          shown && shown->kind == layout::ViewKind::Agent)
        layout.tab_mut(shown->id)->mode = layout::WorkspaceMode::Chat;
    return tab;
  }
  // The steps build on each other: the tab is added, the sync runs so that a session can exist for
  // it, and only then is the session looked up and given the command.
  void type_in_new_terminal(const std::string& command) override {
    root_.workspaces().layout().add(layout::ViewKind::Terminal);
    root_.terminals().sync_terminals();
    // If the add left some other kind of tab in front, or the terminal has no session, the command
    // is dropped without a report.
    if (const layout::Tab* tab = root_.active_tab(); tab && tab->kind == layout::ViewKind::Terminal)
      if (terminal::Session* session = terminal(tab->id))
        session->input(command);
  }

  const std::optional<core::Config>& runtime() const override { return root_.terminals().core(); }
  void sync_terminals() override { root_.terminals().sync_terminals(); }
  // May be null; callers check before they use the session, as type_in_new_terminal does.
  terminal::Session* terminal(std::uint64_t tab) const override {
    return root_.terminals().session(tab);
  }
  QWidget* terminal_view(std::uint64_t tab) const override { return root_.terminals().view(tab); }
  // The view that was placed is reduced to a yes or no; false means that there was none to place.
  bool place_terminal(std::uint64_t tab, QWidget* box) override {
    return root_.terminals().place_terminal(tab, box) != nullptr;
  }

  std::optional<chat::AgentStatus> orchestration_status(std::uint64_t chat) const override {
    return root_.orchestration().orchestration_status(chat);
  }
  std::optional<std::string> worker_send_error(std::uint64_t chat) const override {
    return root_.orchestration().worker_send_error(chat);
  }
  void worker_started(std::uint64_t chat) override { root_.orchestration().worker_started(chat); }
  void turn_finished(std::uint64_t chat, bool awaited) override {
    root_.orchestration().turn_finished(chat, awaited);
  }
  void worker_stopped(std::uint64_t chat) override { root_.orchestration().worker_stopped(chat); }
  void worker_control_failed(std::uint64_t chat, const std::string& reason) override {
    root_.orchestration().worker_control_failed(chat, reason);
  }
  void request_orchestrator_archive(std::uint64_t chat) override {
    root_.orchestration().request_orchestrator_archive(chat);
  }
  std::optional<std::int64_t> orchestration_completed_at(std::uint64_t chat) const override {
    return root_.orchestration().orchestration_completed_at(chat);
  }

  const quorvel::profile::Profile& profile() const override { return root_.profiles().profile(); }
  const std::optional<QImage>& profile_photo() const override { return root_.profiles().avatar(); }
  void refresh_project() override { root_.workbench().refresh_project(); }
  void chat_updated(std::uint64_t chat) override { root_.finder().chat_changed(chat); }
  void open_path(const std::string& path) override { root_.workbench().open_path(path); }
  // The shown document is cleared first, so that what is remembered is the state with no document
  // in front.
  void put_documents_away() override {
    root_.workbench().show_document(std::nullopt);
    root_.workbench().remember_documents();
  }
  // Builds a fresh list of paths, one for each saved meeting and in the same order, so the caller
  // holds no reference into the meetings.
  std::vector<std::filesystem::path> meeting_folders() const override {
    std::vector<std::filesystem::path> out;
    for (const auto& meeting : root_.meetings().saved())
      out.push_back(meeting.path);
    return out;
  }

  void execute(const Command& command) override { root_.execute(command); }
  void on_activate(widgets::Control* control, Command command) override {
    root_.on_activate(control, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override { root_.tooltip(anchor, text); }
  void check_spelling(text_field::TextField& field) override { root_.spelling().check(field); }

 private:
  // Not owned; it must stay valid as long as the adapter does.
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<chat::Neighbours> chat_neighbours(Quorvel& root) {
  return std::make_unique<ChatNeighbours>(root);
}

}  // namespace quorvel::app
