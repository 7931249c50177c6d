#include "app/hosts.h"

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/chat/sessions.h"
#include "app/meeting/meeting.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/regions.h"
#include "app/terminals/terminals.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/host.h"
#include "app/workspaces/workspaces.h"
#include "ui/background/backdrop.h"

namespace quorvel::app {

namespace {

// What every region's host passes to the root view.
template <typename Region>
class RootHost : public Region {
 public:
  explicit RootHost(Quorvel& root) : root_(root) {}

  void execute(const Command& command) override { root_.execute(command); }
  void on_activate(widgets::Control* control, Command command) override {
    root_.on_activate(control, std::move(command));
  }
  void on_activate(QWidget* element, Command command) override {
    root_.on_activate(element, std::move(command));
  }
  void tooltip(QWidget* anchor, const QString& text) override { root_.tooltip(anchor, text); }
  std::uint8_t font_size() const override { return root_.preferences().font_size; }

 protected:
  // The meetings workspace is active and shows its meeting's page.
  bool meeting_page_shown() const { return root_.meetings().page_shown(); }

  glass::Surfaces glass_surfaces(const theme::Palette& palette) const {
    return glass::Surfaces::of(palette, root_.preferences().background.enabled, root_.backdrop());
  }

  Quorvel& root_;
};

// The menus' answers, shared by the sidebar that holds them.
template <typename Region>
class MenuLink : public RootHost<Region> {
 public:
  using RootHost<Region>::RootHost;

  QWidget* view() const override { return &this->root_; }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return this->glass_surfaces(palette);
  }
  workspaces::Desk& desk() const override { return this->root_.desk(); }
  std::optional<workspaces::RowMenu>& row_menu() override {
    return this->root_.workspaces().row_menu();
  }
  std::optional<workspaces::AddAgentMenu>& add_agent_menu() override {
    return this->root_.workspaces().add_agent_menu();
  }
  void toggle_row_menu(std::uint64_t target, workspaces::MenuKind kind) override {
    this->root_.workspaces().toggle_row_menu(target, kind);
  }
  std::vector<agent::Provider> connected_providers() const override {
    return this->root_.workspaces().connected_providers();
  }
  std::optional<agent::Provider> last_provider() const override {
    return this->root_.workspaces().sidebar().last_provider;
  }
  void focus_active() override { this->root_.focus_active(); }
  void notify() override { this->root_.notify(); }
};

class SidebarLink final : public MenuLink<workspaces::SidebarHost> {
 public:
  using MenuLink::MenuLink;

  const workspace::WorkspaceInfo& workspace() const override {
    return root_.workspaces().workspace();
  }
  const layout::Layout& layout() const override { return root_.workspaces().layout(); }
  const std::optional<std::filesystem::path>& project() const override {
    return root_.workspaces().project();
  }
  const std::vector<workspace::WorkspaceState>& inactive_workspaces() const override {
    return root_.workspaces().inactive_workspaces();
  }
  const workspaces::SidebarState& sidebar() const override { return root_.workspaces().sidebar(); }
  std::optional<workspaces::Rename>& rename() override { return root_.workspaces().rename(); }
  const layout::Tab* active_tab() const override { return root_.active_tab(); }
  bool workspace_page_open() const override { return root_.hub().workspace_page().has_value(); }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  chat::AgentStatus agent_status(std::uint64_t chat) const override {
    return root_.sessions().agent_status(chat);
  }
  std::optional<chat::Decision> decision(std::uint64_t chat) const override {
    return root_.sessions().decision(chat);
  }
  chat::AgentDetails agent_details(const layout::Tab& tab) const override {
    return root_.sessions().workspace_agent_details(tab);
  }
  std::vector<workspaces::RowMenu::Item> tab_menu_items(const layout::Tab& tab,
                                                        std::uint64_t workspace, std::uint64_t pane,
                                                        std::uint64_t index,
                                                        bool allowed) const override {
    return root_.workspaces().tab_menu_items(tab, workspace, pane, index, allowed);
  }
  std::vector<workspaces::RowMenu::Item> workspace_menu_items(
      std::uint64_t workspace) const override {
    return root_.workspaces().workspace_menu_items(workspace);
  }
  void move_workspace(std::uint64_t from, std::uint64_t to) override {
    root_.workspaces().move_workspace(from, to);
  }
  void drop_tab(std::uint64_t target_workspace, std::uint64_t target, std::uint64_t workspace,
                std::uint64_t tab) override {
    root_.drop_tab(target_workspace, target, workspace, tab);
  }
  void name_tooltip(QWidget* anchor) override { root_.name_tooltip(anchor); }
  std::int64_t now_ms() const override { return root_.now_ms(); }
};

class PaneLink final : public RootHost<workspaces::PaneHost> {
 public:
  using RootHost::RootHost;

  QWidget* view() const override { return &root_; }
  const layout::Layout& layout() const override { return root_.workspaces().layout(); }
  std::uint64_t workspace_id() const override { return root_.workspaces().workspace().id; }
  bool workspace_present() const override {
    const workspaces::Workspaces& w = root_.workspaces();
    return w.workspace().is_present(w.layout(), w.project());
  }
  void activate_pane(std::uint64_t pane) override {
    layout::Layout& layout = root_.workspaces().layout();
    if (layout.active_pane != pane && layout.root.pane(pane)) {
      layout.active_pane = pane;
      // Not saved at once, but before the next launch: it opens on the pane last used.
      root_.save_draft_later();
      root_.notify();
    }
  }
  QWidget* terminal_view(std::uint64_t tab) const override {
    const auto& views = root_.terminals().views();
    const auto found = views.find(tab);
    return found != views.end() ? found->second.data() : nullptr;
  }
  QWidget* place_terminal(std::uint64_t tab, QWidget* host) override {
    return root_.terminals().place_terminal(tab, host);
  }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  std::optional<std::string> chat_notice(std::uint64_t chat) const override {
    const auto found = root_.hub().chats().find(chat);
    return found != root_.hub().chats().end() ? found->second.notice : std::nullopt;
  }
  const profile::Profile& profile() const override { return root_.workbench().profile(); }
  const std::optional<QImage>& profile_photo() const override {
    return root_.workbench().profile_photo();
  }
  void place_chat(std::uint64_t chat, QWidget* host, bool focused) override {
    root_.columns().place(chat, host, focused);
  }
};

class WorkspaceDialogLink final : public RootHost<workspaces::WorkspaceDialogHost> {
 public:
  using RootHost::RootHost;

  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass_surfaces(palette);
  }
  workspaces::Desk& desk() const override { return root_.desk(); }
  std::optional<workspaces::WorkspaceEditor>& workspace_editor() override {
    return root_.workspaces().workspace_editor();
  }
  void focus_active() override { root_.focus_active(); }
  void notify() override { root_.notify(); }
};

class TopBarLink final : public RootHost<TopBarHost> {
 public:
  using RootHost::RootHost;

  bool sidebar_shown() const override { return root_.preferences().sidebar; }
  bool search_open() const override { return root_.workbench().search().has_value(); }
  std::optional<InspectorView> inspector_view() const override {
    return root_.workbench().inspector().view;
  }
  bool tasks_offered() const override {
    return !root_.hub().workspace_page() && root_.orchestration().active_orchestrator().has_value();
  }
  std::string title() const override {
    if (const auto& page = root_.hub().workspace_page()) {
      const workspaces::Workspaces& w = root_.workspaces();
      return w.workspace().label(w.project()) + " · " +
             (page->kind == PageKind::Board ? "Board" : "Archive");
    }
    if (meeting_page_shown())
      return "Meeting notes";
    if (const layout::Tab* tab = root_.active_tab())
      return tab->title();
    return "Quorvel";
  }
};

class TabStripLink final : public RootHost<TabStripHost> {
 public:
  using RootHost::RootHost;

  const layout::Tab* active_tab() const override { return root_.active_tab(); }
  const agent::SavedChat* record(std::uint64_t chat) const override {
    return root_.hub().record(chat);
  }
  const meeting::Meeting* meeting() const override {
    const auto& meeting = root_.meetings().meeting();
    return root_.workspaces().workspace().meetings && meeting ? &*meeting : nullptr;
  }
  bool meeting_shown() const override { return meeting_page_shown(); }
  const workbench::Inspector& inspector() const override { return root_.workbench().inspector(); }
  std::int64_t now_ms() const override { return root_.now_ms(); }
};

class FooterLink final : public RootHost<FooterHost> {
 public:
  using RootHost::RootHost;

  const layout::Tab* active_tab() const override { return root_.active_tab(); }
  bool page_open() const override { return root_.hub().workspace_page().has_value(); }
  std::uint64_t workspace() const override { return root_.workspaces().workspace().id; }
};

}  // namespace

std::unique_ptr<workspaces::SidebarHost> sidebar_host(Quorvel& root) {
  return std::make_unique<SidebarLink>(root);
}

std::unique_ptr<workspaces::PaneHost> pane_host(Quorvel& root) {
  return std::make_unique<PaneLink>(root);
}

std::unique_ptr<workspaces::WorkspaceDialogHost> workspace_dialog_host(Quorvel& root) {
  return std::make_unique<WorkspaceDialogLink>(root);
}

std::unique_ptr<Host> root_host(Quorvel& root) {
  return std::make_unique<RootHost<Host>>(root);
}

std::unique_ptr<TopBarHost> top_bar_host(Quorvel& root) {
  return std::make_unique<TopBarLink>(root);
}

std::unique_ptr<TabStripHost> tab_strip_host(Quorvel& root) {
  return std::make_unique<TabStripLink>(root);
}

std::unique_ptr<FooterHost> footer_host(Quorvel& root) {
  return std::make_unique<FooterLink>(root);
}

}  // namespace quorvel::app
