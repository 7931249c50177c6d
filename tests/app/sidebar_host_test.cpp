// The workspaces sidebar against a host of its own: no root view behind it.
#include <gtest/gtest.h>
#include <QTest>

#include "agent_records/saved_chat.h"
#include "app/workspaces/host.h"
#include "app/workspaces/rows.h"
#include "app/workspaces/sidebar.h"
#include "app/workspaces/workspaces.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

using app::Command;
using app::chat::AgentStatus;
using app::workspaces::MenuKind;
using app::workspaces::RowMenu;

// The sidebar's window as a test sets it up; the commands it runs and the menus it toggles are
// kept.
class FakeSidebarHost final : public app::workspaces::SidebarHost {
 public:
  // Parent of the sidebar under test, which is therefore deleted along with it.
  QWidget window;
  workspace::WorkspaceInfo active;
  layout::Layout tabs = layout::Layout::initial();
  std::optional<std::filesystem::path> folder;
  // The workspaces other than the active one, each with a layout of its own.
  std::vector<workspace::WorkspaceState> stored;
  app::workspaces::SidebarState state;
  std::optional<app::workspaces::Rename> renaming;
  // The one open row menu. The sidebar gets it by reference through row_menu(), and
  // toggle_row_menu() changes it; the test syncs again to see the change on screen.
  std::optional<RowMenu> menu;
  std::optional<app::workspaces::AddAgentMenu> add_menu;
  // Keyed by tab id. agent_details() reads it with at(), which throws for a missing id, so every
  // tab whose details are asked for needs a title here.
  std::map<std::uint64_t, std::string> titles;
  std::map<std::uint64_t, AgentStatus> statuses;
  std::map<std::uint64_t, app::chat::Decision> decisions;
  std::vector<Command> ran;
  // Every toggle request in order, including one that closes a menu.
  std::vector<std::pair<std::uint64_t, MenuKind>> toggled;

  void execute(const Command& command) override { ran.push_back(command); }
  void on_activate(widgets::Control* control, Command command) override {
    // The command is captured by value because the parameter is gone by the time the control is
    // activated. The lambda also holds this host, which has to outlive the activation.
    control->set_command([this, command] { ran.push_back(command); });
  }
  // Plain widgets get no command, so only activations of a Control end up in `ran`.
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  // The interface asks for a mutable widget from a const method; the cast is valid because the
  // test's host object is not const.
  QWidget* view() const override { return const_cast<QWidget*>(&window); }
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces{palette};
  }
  void choose_agent_kind(std::uint64_t, std::uint8_t) override {}
  void create_workspace_agent(std::uint64_t, bool, agent::Provider) override {}
  std::optional<RowMenu>& row_menu() override { return menu; }
  std::optional<app::workspaces::AddAgentMenu>& add_agent_menu() override { return add_menu; }
  // The same target and kind close the open menu, and anything else replaces it. After (2,
  // Workspace) and then (11, Tab) the menu of tab 11 is open, and a second (11, Tab) would close
  // it.
  void toggle_row_menu(std::uint64_t target, MenuKind kind) override {
    toggled.emplace_back(target, kind);
    if (menu && menu->target == target && menu->kind == kind) {
      menu.reset();
      return;
    }
    // Builds a fresh menu, so nothing of the previously open one carries over.
    menu.emplace();
    menu->target = target;
    menu->kind = kind;
  }
  std::vector<agent::Provider> connected_providers() const override { return {}; }
  std::optional<agent::Provider> last_provider() const override { return std::nullopt; }
  void focus_active() override {}
  void notify() override {}

  const workspace::WorkspaceInfo& workspace() const override { return active; }
  const layout::Layout& layout() const override { return tabs; }
  const std::optional<std::filesystem::path>& project() const override { return folder; }
  const std::vector<workspace::WorkspaceState>& inactive_workspaces() const override {
    return stored;
  }
  const app::workspaces::SidebarState& sidebar() const override { return state; }
  std::optional<app::workspaces::Rename>& rename() override { return renaming; }
  // Null when the layout has no active pane; otherwise the tab that pane shows.
  const layout::Tab* active_tab() const override {
    const layout::Pane* pane = tabs.active();
    return pane ? pane->shown() : nullptr;
  }
  bool workspace_page_open() const override { return false; }
  const agent::SavedChat* record(std::uint64_t) const override { return nullptr; }
  AgentStatus agent_status(std::uint64_t chat) const override {
    const auto found = statuses.find(chat);
    // A chat without an entry counts as Ready, so a test lists only the statuses that matter to
    // it.
    return found != statuses.end() ? found->second : AgentStatus::Ready;
  }
  std::optional<app::chat::Decision> decision(std::uint64_t chat) const override {
    const auto found = decisions.find(chat);
    return found != decisions.end() ? std::optional(found->second) : std::nullopt;
  }
  app::chat::AgentDetails agent_details(const layout::Tab& tab) const override {
    return {titles.at(tab.id), "", agent_status(tab.id)};
  }
  std::vector<RowMenu::Item> tab_menu_items(const layout::Tab& tab, std::uint64_t, std::uint64_t,
                                            std::uint64_t, bool) const override {
    // A single item whose letter is R; its command carries the tab's id, which tells the test
    // whose menu was used.
    return {{Command::RenameTab{tab.id}, "Rename", "R", false}};
  }
  std::vector<RowMenu::Item> workspace_menu_items(std::uint64_t) const override { return {}; }
  void move_workspace(std::uint64_t, std::uint64_t) override {}
  void drop_tab(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}
  void name_tooltip(QWidget*) override {}
  // A fixed clock keeps anything derived from the time the same on each run.
  std::int64_t now_ms() const override { return 1'700'000'000'000; }
};

// The tab's own titles are left empty; the names the rows show come from the host's `titles`.
layout::Tab agent_tab(std::uint64_t id) {
  return {id, layout::ViewKind::Agent, "", "", layout::WorkspaceMode::Chat};
}

// Two workspaces: the active "api" with two agents in one pane, and a stored "web".
void set_up(FakeSidebarHost& host) {
  host.active.id = 1;
  host.active.name = "api";
  // The last value is the index of the shown tab, so tab 11 is in front and 12 behind it.
  host.tabs.root = layout::Node(layout::Pane{10, {agent_tab(11), agent_tab(12)}, 0});
  host.tabs.active_pane = 10;
  // Panes and tabs take their ids from one range, so the next id lies above the pane's 10 and the
  // tabs' 11 and 12.
  host.tabs.next_id = 13;
  workspace::WorkspaceState web;
  web.info.id = 2;
  web.info.name = "web";
  web.layout.root = layout::Node(layout::Pane{30, {agent_tab(31)}, 0});
  web.layout.active_pane = 30;
  web.layout.next_id = 32;
  host.stored = {web};
  host.titles = {{11, "Plan the release"}, {12, "Fix the flaky test"}, {31, "Dark mode"}};
  // Tab 31 is left out and so reads as Ready, which later keeps it out of the "Needs you" filter.
  host.statuses = {{11, AgentStatus::Running}, {12, AgentStatus::NeedsYou}};
  // The number lies 300,000 below the host's now_ms().
  host.decisions = {{12, app::chat::Decision{"Allow npm test?", 1'699'999'700'000, false}}};
}

TEST(SidebarHost, ShowsTheHostsWorkspacesAndRunsTheirCommands) {
  FakeSidebarHost host;
  set_up(host);
  host.window.resize(320, 700);
  auto* sidebar = new app::workspaces::Sidebar(host, &host.window);
  sidebar->resize(320, 700);
  // The window has to be shown for the later isVisible() check on the menu to hold.
  host.window.show();
  const theme::Palette palette = theme::palette(theme::Theme::Light);
  sidebar->sync(palette);

  // Looks the row up by name on each call instead of keeping a pointer, since a sync can remove
  // rows; the result is null for a tab without one.
  const auto row = [&](std::uint64_t tab) {
    return sidebar->findChild<app::workspaces::AgentRow*>(
        QStringLiteral("workspace-agent-row-%1").arg(tab));
  };
  ASSERT_NE(sidebar->findChild<QWidget*>(QStringLiteral("workspace-group-1")), nullptr);
  ASSERT_NE(sidebar->findChild<QWidget*>(QStringLiteral("workspace-group-2")), nullptr);
  for (std::uint64_t tab : {11, 12, 31})
    ASSERT_NE(row(tab), nullptr) << tab;
  EXPECT_EQ(row(11)->model().title, "Plan the release");
  EXPECT_EQ(row(11)->model().status, AgentStatus::Running);
  // The active pane shows its first tab; a stored workspace's tab is never selected.
  EXPECT_TRUE(row(11)->model().selected);
  EXPECT_FALSE(row(12)->model().selected);
  EXPECT_FALSE(row(31)->model().selected);

  // A row opens its tab where it sits; its button and the header's toggle their menus.
  QTest::mouseClick(sidebar->findChild<QWidget*>(QStringLiteral("workspace-agent-link-31")),
                    Qt::LeftButton);
  // The command locates the tab by workspace 2, pane 30 and index 0 in that pane, not by its id
  // 31.
  EXPECT_EQ(host.ran, (std::vector<Command>{Command::OpenWorkspaceTab{2, 30, 0}}));
  // The menu buttons react to the press itself, while the link above needs a full click.
  QTest::mousePress(sidebar->findChild<QWidget*>(QStringLiteral("workspace-actions-2")),
                    Qt::LeftButton);
  QTest::mousePress(sidebar->findChild<QWidget*>(QStringLiteral("row-actions-11")), Qt::LeftButton);
  EXPECT_EQ(host.toggled, (std::vector<std::pair<std::uint64_t, MenuKind>>{{2, MenuKind::Workspace},
                                                                           {11, MenuKind::Tab}}));

  // The open tab menu shows the host's items, and an item's letter runs its command.
  sidebar->sync(palette);
  // Searched from the window, not from the sidebar. It is the menu of tab 11, because the second
  // toggle replaced the one of workspace 2.
  auto* menu = host.window.findChild<QWidget*>(QStringLiteral("row-menu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(row(11)->model().menu_open);
  // Matches the letter R of the item that tab_menu_items() returned.
  QTest::keyClick(menu, Qt::Key_R);
  EXPECT_EQ(host.ran.back(), Command(Command::RenameTab{11}));

  // Under "Needs you" only the waiting chat is left, as a decision row with "Next decision".
  host.menu.reset();
  // The filter is the host's state, so it takes effect with the sync that follows.
  host.state.filter = app::workspaces::SidebarFilter::NeedsYou;
  sidebar->sync(palette);
  // Chat 12 is the only one with the NeedsYou status, and the only one with a decision.
  EXPECT_EQ(sidebar->next_decision(), std::optional<std::uint64_t>(12));
  ASSERT_NE(row(12), nullptr);
  EXPECT_TRUE(row(12)->model().decision.has_value());
  // A filtered row is gone from the widget tree, not merely hidden.
  EXPECT_EQ(row(11), nullptr);
  // The group goes too, since its single chat is Ready.
  EXPECT_EQ(sidebar->findChild<QWidget*>(QStringLiteral("workspace-group-2")), nullptr);
}

}  // namespace
}  // namespace quorvel::testing
