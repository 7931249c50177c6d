/*
 * Gives the workspaces access to the window, the chats, the terminals, the workbench, the search
 * and the meetings, grouped in roughly that order. Most methods forward one call through a
 * borrowed root reference. The others boil a subsystem's state down to a flag, a fallback value or
 * a raw pointer. Chats and their tabs share one id, which is why ids pass between layouts and the
 * hub unconverted.
 */
#include "app/chat/hub.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/search/search.h"
#include "app/terminals/terminals.h"
#include "app/wiring/wiring.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/neighbours.h"
#include "chat/lifecycle.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

class WorkspacesWiring final : public workspaces::Neighbours {
 public:
  explicit WorkspacesWiring(Quorvel& root) : root_(root) {}

  Host& host() override { return root_.host(); }
  void name_tooltip(QWidget* anchor) override { root_.name_tooltip(anchor); }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces::of(palette, root_.preferences().background.enabled, root_.backdrop());
  }
  QWidget* dialog_layer() const override { return root_.frame_layer(Layer::Workspace); }
  void render_now() override { root_.render(); }
  void drop_tab(std::uint64_t target_workspace, std::uint64_t target, std::uint64_t workspace,
                std::uint64_t tab) override {
    root_.drop_tab(target_workspace, target, workspace, tab);
  }

  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  chat::AgentStatus agent_status(std::uint64_t chat) const override {
    return root_.hub().agent_status(chat);
  }
  std::optional<chat::Decision> decision(std::uint64_t chat) const override {
    return root_.hub().decision(chat);
  }
  chat::AgentDetails agent_details(const layout::Tab& tab) const override {
    return root_.hub().workspace_agent_details(tab);
  }
  // An unknown chat gives false, so false does not prove that the chat exists.
  bool chat_retired(std::uint64_t chat) const override {
    const agent::SavedChat* record = root_.hub().record(chat);
    return record && record->retired();
  }
  // Looks among live chats alone. A saved chat cannot be marked done, whatever its record says.
  bool can_mark_done(std::uint64_t chat) const override {
    const auto live = root_.hub().chats().find(chat);
    return live != root_.hub().chats().end() && quorvel::chat::can_end(live->second);
  }
  bool can_request_archive(std::uint64_t chat) const override {
    return root_.hub().can_request_archive(chat);
  }
  // Live ids come first and saved ids after them, unsorted and without a check for duplicates. The
  // orchestration's list of all chats is sorted, so the two are not interchangeable where order
  // matters.
  std::vector<std::uint64_t> chat_ids() const override {
    std::vector<std::uint64_t> ids;
    for (const auto& [chat, live] : root_.hub().chats())
      ids.push_back(chat);
    for (const auto& [chat, saved] : root_.hub().saved())
      ids.push_back(chat);
    return ids;
  }
  agent::SavedChat new_chat(agent::Provider provider) const override {
    return root_.hub().new_chat(provider);
  }
  // The chat is stored under the id of its tab, which is how later lookups by tab find it. It goes
  // in as saved, not live.
  void add_chat(std::uint64_t tab, agent::SavedChat chat) override {
    root_.hub().insert_saved(tab, std::move(chat));
  }
  void rename_chat(std::uint64_t chat, const std::string& name) override {
    root_.hub().name_chat(chat, name);
  }
  void close_agent_session(std::uint64_t chat) override { root_.hub().close_agent_session(chat); }
  void sync_agents() override { root_.hub().sync_agents(); }
  bool provider_connected(agent::Provider provider) const override {
    // The state is read from the status text, so this literal must match the hub's wording
    // exactly. Rewording it there would make every provider look disconnected.
    return root_.hub().settings_agent_status(provider).first == "Connected";
  }

  bool workspace_page_open() const override { return root_.hub().workspace_page().has_value(); }
  // With no page open this still answers Board, so ask whether a page is open before relying on
  // the kind.
  PageKind workspace_page_kind() const override {
    const auto& page = root_.hub().workspace_page();
    return page ? page->kind : PageKind::Board;
  }
  void open_board(std::uint64_t workspace) override {
    root_.hub().open_workspace_page(workspace, PageKind::Board);
  }
  void close_workspace_page() override { root_.hub().close_workspace_page(); }
  void mark_archive_stale() override { root_.hub().refresh_archive_later(); }

  void sync_terminals() override { root_.terminals().sync_terminals(); }
  // The result tells whether a session was there to kill. On false no terminal will report its
  // end, so the caller cannot wait for one before removing the tab.
  bool close_terminal(std::uint64_t tab) override {
    terminal::Session* terminal = root_.terminals().session(tab);
    if (terminal)
      terminal->kill();
    return terminal != nullptr;
  }

  void save_documents() override { root_.workbench().save_documents(); }
  void restore_documents() override { root_.workbench().restore_documents(); }
  void forget_documents() override { root_.workbench().forget_documents(); }
  void reset_inspector() override { root_.workbench().reset_inspector(); }
  void refresh_project() override { root_.workbench().refresh_project(); }
  const workbench::Inspector& inspector() const override { return root_.workbench().inspector(); }
  bool search_open() const override { return root_.finder().search().has_value(); }

  // Turns the holder into a plain pointer, null when there is no meeting. It is borrowed and must
  // be fetched again after the meeting may have changed.
  const meeting::Meeting* meeting() const override {
    const auto& meeting = root_.meetings().meeting();
    return meeting ? &*meeting : nullptr;
  }
  bool meeting_page_shown() const override { return root_.meetings().page_shown(); }
  // The same test that tells the workbench about an active orchestrator, so the two agree on when
  // there are tasks to show.
  bool tasks_offered() const override {
    return root_.orchestration().active_orchestrator().has_value();
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<workspaces::Neighbours> workspaces_neighbours(Quorvel& root) {
  return std::make_unique<WorkspacesWiring>(root);
}

}  // namespace quorvel::app
