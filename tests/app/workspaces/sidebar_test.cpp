#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/workspaces/rows.h"
#include "app/workspaces/stage.h"
#include "app/workspaces/workspaces.h"
#include "support/screenshot.h"
#include "ui/text_field/field_widget.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::testing {
namespace {

using agent::Provider;
using app::chat::AgentStatus;

// Three workspaces: "api" (active, two panes, a coordinator with its worker in the other
// pane), "web" and a collapsed "docs"; chats in every status.
class Sidebar : public WorkspaceView {
 protected:
  void SetUp() override {
    write_settings(R"({"connected_providers": ["Claude", "Antigravity"], "sidebar_width": 300})");
    Prepared p;
    p.info.id = 1;
    p.info.name = "api";
    p.project = temp.home() / "api";
    std::filesystem::create_directories(*p.project);
    layout::Pane left{10, {agent_tab(11), terminal_tab(12), agent_tab(13)}, 0};
    layout::Pane right{20, {agent_tab(14), agent_tab(15), agent_tab(16)}, 0};
    p.layout.root = layout::Node(layout::Split(layout::Axis::Horizontal, left, right));
    p.layout.active_pane = 10;
    p.layout.next_id = 21;
    p.terminals[12] = "t-12";

    workspace::WorkspaceState web;
    web.info.id = 2;
    web.info.name = "web";
    web.layout.root =
        layout::Node(layout::Pane{30, {agent_tab(31), agent_tab(32), agent_tab(33)}, 0});
    web.layout.active_pane = 30;
    web.layout.next_id = 34;
    workspace::WorkspaceState docs;
    docs.info.id = 3;
    docs.info.name = "docs";
    docs.info.collapsed = true;
    docs.layout.root = layout::Node(layout::Pane{40, {agent_tab(41), agent_tab(42)}, 0});
    docs.layout.active_pane = 40;
    docs.layout.next_id = 43;
    p.stored = {web, docs};

    p.chats[11] = chat_record(Provider::Claude, "Plan the release");
    p.chats[11].orchestrator = orchestration::Orchestrator{};
    p.chats[11].session.model = "claude-opus[1m]";
    p.chats[13] = chat_record(Provider::Codex, "Fix the flaky test");
    p.chats[14] = chat_record(Provider::Cursor, "Write the changelog");
    p.chats[14].worker = orchestration::Worker{11};
    // It has replied: its answer is the newest message, and finished.
    agent::Item asked, answered;
    asked.id = "u1";
    asked.kind = "userMessage";
    asked.text = "Write it";
    answered.id = "a1";
    answered.kind = "agentMessage";
    answered.text = "Written.";
    answered.completed_at = now * 1000;
    p.chats[14].session.transcript = {asked, answered};
    p.chats[15] = chat_record(Provider::Codex, "Bump dependencies");
    p.chats[15].done_at = now - 3600;
    p.chats[16] = chat_record(Provider::Antigravity, "Profile the cache");
    p.chats[16].closed = true;
    p.chats[31] = chat_record(Provider::Codex, "Landing page copy");
    p.chats[32] = chat_record(Provider::Claude, "Dark mode");
    p.chats[33] = chat_record(Provider::Codex, "Old experiment");
    p.chats[33].archived = true;
    const std::int64_t ms = now * 1000;
    // A coordinator whose plan waits for approval since two hours, and whose last message the
    // agent never confirmed.
    p.chats[41] = chat_record(Provider::Claude, "Review the guide");
    p.chats[41].orchestrator = orchestration::Orchestrator{};
    p.chats[41].orchestrator->goal = "docs";
    p.chats[41].orchestrator->tasks.emplace_back();
    p.chats[41].session.pending_user_id = "quorvel-41-a";
    p.chats[41].attention_since = ms - 2 * 3'600'000;
    // A background shell still runs.
    p.chats[42] = chat_record(Provider::Codex, "Spell check");
    agent::Item shell;
    shell.id = "s1";
    shell.kind = "backgroundShell";
    shell.status = "running";
    p.chats[42].session.transcript = {shell};
    write_workspace(p);
    prepared = p;

    open(1120, 760);
    // The chats that are opened keep a connection of their own, so that opening them does not
    // connect them afresh. The coordinator's turn runs; a chat waits on an approval since five
    // minutes; the transcripts are the chats' own.
    chat::Record running = live_record(p.chats[11], true);
    running.running = true;
    view->hub().insert_live(11, std::move(running));
    chat::Record asking = live_record(p.chats[13], true);
    asking.connection.connected = true;
    chat::Request approval;
    approval.id = 7;
    approval.method = "item/commandExecution/requestApproval";
    approval.params = json::Dynamic::object();
    approval.params["command"] = "npm test";
    approval.received_at = ms - 5 * 60'000;
    asking.requests.push_back(std::move(approval));
    view->hub().insert_live(13, std::move(asking));
    for (const std::uint64_t id : {14, 42})
      view->hub().insert_live(id, live_record(p.chats[id]));
    chat::Record planning = live_record(p.chats[41], true);
    planning.connection.connected = true;
    view->hub().insert_live(41, std::move(planning));
    view->render();
    settle();
  }

  Prepared prepared;

  QString row_tooltip(std::uint64_t tab) {
    return find_id("workspace-agent-link", tab)->accessibleName();
  }
  std::vector<std::string> visible_rows(std::uint64_t workspace) {
    std::vector<std::pair<int, std::string>> rows;
    QWidget* group = find_id("workspace-group", workspace);
    for (auto* row : group->findChildren<app::workspaces::AgentRow*>())
      if (row->isVisibleTo(view))
        rows.emplace_back(
            row->mapTo(group, QPoint()).y(),
            std::to_string(row->tab()) + (row->contentsMargins().left() > 0 ? "w" : ""));
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    for (const auto& [y, id] : rows)
      out.push_back(id);
    return out;
  }
};

TEST_F(Sidebar, ThreeWorkspacesWithRowsInEveryStatus) {
  save_screenshot(window.get(), "sidebar-three-workspaces");
  {
    // The dots in their status colours: replied is a filled info dot, done a success disc.
    const theme::Palette& palette = view->frame_palette().second;
    QWidget* replied = find(QStringLiteral("agent-status-14"));
    EXPECT_TRUE(colour_near(colour_at_centre(replied), widgets::qcolor(palette.info)));
    EXPECT_TRUE(colour_near(colour_at(find(QStringLiteral("agent-status-15")), QPoint(6, 1)),
                            widgets::qcolor(palette.success)));
  }

  // Order, headers and rows: the worker under its coordinator, the closed chat under "Resume",
  // the archived one hidden, the collapsed group with its count and its group status.
  EXPECT_EQ(visible_rows(1), (std::vector<std::string>{"11", "14w", "12", "13", "15", "16"}));
  EXPECT_EQ(visible_rows(2), (std::vector<std::string>{"31", "32"}));
  EXPECT_TRUE(visible_rows(3).empty());
  EXPECT_EQ(find<QLabel>(QStringLiteral("workspace-count-3"))->text(), QStringLiteral("2"));
  EXPECT_TRUE(find<QLabel>(QStringLiteral("workspace-count-3"))->isVisibleTo(view));
  EXPECT_FALSE(find<QLabel>(QStringLiteral("workspace-count-1"))->isVisibleTo(view));
  for (auto [id, status] : std::vector<std::pair<std::uint64_t, AgentStatus>>{
           {1, AgentStatus::NeedsYou}, {3, AgentStatus::NeedsYou}}) {
    auto* dot =
        view->findChild<app::workspaces::StatusDot*>(QStringLiteral("workspace-status-%1").arg(id));
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->status(), status);
  }
  EXPECT_FALSE(find_id("workspace-status", 2)->isVisibleTo(view));
  EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("agent-running-11")), nullptr);
  EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("agent-needs-you-13")), nullptr);
  EXPECT_EQ(find_id("select-workspace", 3)->accessibleName(), QStringLiteral("Expand docs"));
  EXPECT_EQ(find_id("select-workspace", 1)->accessibleName(), QStringLiteral("Collapse api"));

  // Row texts: the model id loses its bracket, coordinators say so.
  EXPECT_EQ(row_tooltip(11),
            QStringLiteral("Plan the release · Orchestrator · claude-opus · Running"));
  // A terminal names itself after its folder, here the project's.
  EXPECT_EQ(row_tooltip(12), QStringLiteral("api ·  · Ready"));
  EXPECT_EQ(row_tooltip(16), QStringLiteral("Profile the cache ·  · Closed"));

  // Chips count over every listed workspace.
  EXPECT_EQ(find<widgets::Control>(QStringLiteral("workspace-filter-1"))->accessibleName(),
            QStringLiteral("Filter workspaces: Needs you"));
}

TEST_F(Sidebar, FiltersAndTheNextDecision) {
  click(find(QStringLiteral("workspace-filter-1")));
  EXPECT_EQ(view->workspaces().sidebar().filter, app::workspaces::SidebarFilter::NeedsYou);
  EXPECT_TRUE(view->workspaces().sidebar().ticker);
  save_screenshot(window.get(), "sidebar-needs-you");
  {
    // The chosen chip is filled; "All" now shows the sidebar beneath it.
    QWidget* chosen = find(QStringLiteral("workspace-filter-1"));
    QWidget* all = find(QStringLiteral("workspace-filter-0"));
    EXPECT_FALSE(colour_near(colour_at(chosen, QPoint(4, chosen->height() / 2)),
                             colour_at(all, QPoint(4, all->height() / 2)), 4));
  }
  // Decision rows, and the collapsed group opens under the filter.
  EXPECT_TRUE(find(QStringLiteral("workspace-decision-13"))->isVisibleTo(view));
  EXPECT_TRUE(find(QStringLiteral("workspace-decision-41"))->isVisibleTo(view));
  EXPECT_EQ(find(QStringLiteral("workspace-decision-41"))->accessibleName(),
            QStringLiteral("Review the guide · Approve the plan for docs? · 2h waiting"));
  EXPECT_FALSE(shown(QStringLiteral("workspace-group-2")));

  // "Next decision" goes A, B, A; each opens the chat.
  QWidget* next = find(QStringLiteral("next-decision"));
  ASSERT_TRUE(next->isVisibleTo(view));
  std::vector<std::uint64_t> opened;
  for (int i = 0; i < 3; ++i) {
    click(next);
    opened.push_back(view->active_tab()->id);
  }
  EXPECT_EQ(opened, (std::vector<std::uint64_t>{13, 41, 13}));

  // The ticker redraws each minute while the filter stays.
  const int renders = view->renders();
  timers->advance(std::chrono::seconds(60));
  settle();
  EXPECT_GT(view->renders(), renders);

  click(find(QStringLiteral("workspace-filter-2")));
  EXPECT_FALSE(view->workspaces().sidebar().ticker);
  EXPECT_TRUE(shown(QStringLiteral("workspace-agent-row-11")));
  EXPECT_FALSE(shown(QStringLiteral("workspace-agent-row-13")));
  EXPECT_FALSE(shown(QStringLiteral("workspace-agent-row-12")));  // terminals hidden
  EXPECT_FALSE(shown(QStringLiteral("next-decision")));

  // Nothing waiting: the list says so.
  view->hub().insert_live(13, live_record(prepared.chats[13]));
  view->hub().insert_live(41, live_record(chat_record(Provider::Claude, "Review the guide")));
  click(find(QStringLiteral("workspace-filter-1")));
  auto* empty = find<QLabel>(QStringLiteral("workspace-list-empty"));
  EXPECT_TRUE(empty->isVisibleTo(view));
  EXPECT_EQ(empty->text(), QStringLiteral("No decisions waiting."));
  EXPECT_FALSE(find(QStringLiteral("next-decision"))->isVisibleTo(view));
}

TEST_F(Sidebar, HeaderClicksSelectCollapseAndRename) {
  // A click on a stored header makes it active and flips it; the other way round collapses.
  QWidget* docs = find_id("select-workspace", 3);
  click(docs);
  EXPECT_EQ(view->workspaces().workspace().id, 3u);
  EXPECT_FALSE(view->workspaces().workspace().collapsed);
  click(find_id("select-workspace", 3));
  EXPECT_TRUE(view->workspaces().workspace().collapsed);

  // A double click leaves the collapse as it was and opens the rename field.
  QWidget* web = find_id("select-workspace", 2);
  QTest::mouseClick(web, Qt::LeftButton);
  QTest::mouseDClick(web, Qt::LeftButton);
  settle();
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  EXPECT_FALSE(view->workspaces().workspace().collapsed);
  ASSERT_TRUE(view->workspaces().rename());
  auto* field = qobject_cast<text_field::FieldWidget*>(view->workspaces().rename()->field.get());
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(find_id("rename-workspace", 2)->isAncestorOf(field));
  EXPECT_EQ(field->field().text(), "web");
  field->field().set_value("  website ");
  key(field, Qt::Key_Return);
  EXPECT_FALSE(view->workspaces().rename());
  EXPECT_EQ(view->workspaces().workspace().name, "website");
  EXPECT_EQ(saved().info.name, "website");

  // Renamed to spaces, the label falls back to the folder's name.
  view->execute(app::Command::SelectWorkspace{1});
  settle();
  view->execute(app::Command::RenameWorkspace{1});
  settle();
  auto* again = qobject_cast<text_field::FieldWidget*>(view->workspaces().rename()->field.get());
  again->field().set_value("   ");
  key(again, Qt::Key_Return);
  EXPECT_EQ(view->workspaces().workspace().name, "");
  EXPECT_EQ(find_id("select-workspace", 1)->accessibleName(), QStringLiteral("Collapse api"));
}

TEST_F(Sidebar, RowClicksAndTabRename) {
  click(find_id("workspace-agent-link", 31));  // in a stored workspace
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  EXPECT_EQ(view->active_tab()->id, 31u);
  view->execute(app::Command::SelectWorkspace{1});
  settle();

  // A closed chat resumes on click: its tab is opened.
  click(find_id("workspace-agent-link", 16));
  EXPECT_EQ(view->active_tab()->id, 16u);

  // Double click: opened, then renamed; Escape keeps the old name.
  QTest::mouseDClick(find_id("workspace-agent-link", 14), Qt::LeftButton);
  settle();
  EXPECT_EQ(view->active_tab()->id, 14u);
  ASSERT_TRUE(view->workspaces().rename());
  auto* field = qobject_cast<text_field::FieldWidget*>(view->workspaces().rename()->field.get());
  EXPECT_TRUE(find_id("rename-tab", 14)->isAncestorOf(field));
  EXPECT_EQ(field->field().text(), "Write the changelog");
  field->field().set_value("Changelog");
  key(field, Qt::Key_Escape);
  EXPECT_EQ(view->hub().record(14)->name, "Write the changelog");

  view->execute(app::Command::RenameTab{14});
  settle();
  field = qobject_cast<text_field::FieldWidget*>(view->workspaces().rename()->field.get());
  field->field().set_value("Changelog");
  // Leaving the field commits.
  find_id("workspace-agent-link", 11)->setFocus(Qt::MouseFocusReason);
  settle();
  EXPECT_FALSE(view->workspaces().rename());
  EXPECT_EQ(view->hub().record(14)->name, "Changelog");
  EXPECT_EQ(view->workspaces().layout().tab(14)->name, "Changelog");
}

TEST_F(Sidebar, MarkDoneNeedsAnIdleChatWhoseAgentIsNotStillStarting) {
  struct Case {
    const char* name;
    bool has_connection, connected, disconnected;
    const char* native_state;
    bool running, stopping;
    bool enabled;
  };
  const Case cases[] = {
      {"no agent connection", false, false, false, nullptr, false, false, true},
      {"a connection still starting", true, false, false, nullptr, false, false, false},
      {"a connected agent", true, true, false, nullptr, false, false, true},
      {"a connection that ended", true, false, true, nullptr, false, false, true},
      {"an agent that exited", true, false, false, "exited", false, false, true},
      {"an agent that is only idle", true, false, false, "idle", false, false, false},
      {"a turn running", true, true, false, nullptr, true, false, false},
      {"a stop asked for", false, false, false, "exited", false, true, false},
  };
  const layout::Tab* tab = view->workspaces().find_tab(11);
  ASSERT_NE(tab, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat::Record chat = live_record(prepared.chats[11], c.has_connection);
    chat.connection.connected = c.connected;
    chat.connection.disconnected = c.disconnected;
    chat.native_state = c.native_state ? std::optional<std::string>(c.native_state) : std::nullopt;
    chat.running = c.running;
    chat.stop_requested = c.stopping;
    view->hub().insert_live(11, std::move(chat));
    const auto items = view->workspaces().tab_menu_items(*tab, 1, 10, 0, true);
    const auto done =
        std::find_if(items.begin(), items.end(), [](const auto& item) { return item.key == "M"; });
    ASSERT_NE(done, items.end());
    EXPECT_EQ(done->command.has_value(), c.enabled);
  }
}

TEST_F(Sidebar, RowMenuItemsAndKeys) {
  using app::workspaces::RowMenu;
  const auto picture = [](const std::vector<RowMenu::Item>& items) {
    std::string out;
    for (const RowMenu::Item& item : items)
      out += item.key + (item.command ? "" : "-") + " ";
    return out;
  };
  struct Case {
    const char* name;
    std::uint64_t tab;
    std::uint64_t workspace;
    bool allowed;
    std::string items;
  };
  // The front chat's turn runs.
  const std::vector<Case> cases{
      // Mark done needs a live chat that is idle.
      {"a running agent", 11, 1, true, "R C M- X A D "},
      {"a done agent", 15, 1, true, "R A D "},
      {"an archived agent", 33, 2, false, "R D- "},
      {"a terminal of the active workspace", 12, 1, true, "R X "},
      {"a terminal elsewhere", 12, 1, false, "R X- "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const layout::Tab* tab = view->workspaces().find_tab(c.tab);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(picture(view->workspaces().tab_menu_items(*tab, c.workspace, 10, 0, c.allowed)),
              c.items);
  }

  // Open the running agent's menu from its button, look at it, close it from the keyboard.
  QWidget* trigger = find_id("row-actions", 11);
  QTest::mousePress(trigger, Qt::LeftButton);
  QTest::mouseRelease(trigger, Qt::LeftButton);
  settle();
  ASSERT_TRUE(view->workspaces().row_menu());
  QWidget* menu = find(QStringLiteral("row-menu"));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), menu);
  EXPECT_EQ(find(QStringLiteral("row-menu-view"))->accessibleName(), QStringLiteral("Open in CLI"));
  EXPECT_EQ(find(QStringLiteral("row-menu-close"))->accessibleName(), QStringLiteral("Close chat"));
  EXPECT_EQ(find(QStringLiteral("row-menu-delete"))->accessibleName(), QStringLiteral("Delete…"));
  save_screenshot(window.get(), "sidebar-row-menu");
  // Beside its trigger, with "Delete…" in the danger colour.
  EXPECT_GE(menu->mapTo(view, QPoint()).x(), trigger->mapTo(view, QPoint()).x());
  EXPECT_GE(menu->mapTo(view, QPoint()).y(), trigger->mapTo(view, QPoint()).y());
  EXPECT_TRUE(shows_colour(find(QStringLiteral("row-menu-delete")),
                           widgets::qcolor(view->frame_palette().second.danger)));
  // "m" is disabled here: nothing happens.
  key(menu, Qt::Key_M, QStringLiteral("m"));
  EXPECT_TRUE(view->workspaces().row_menu());
  key(menu, Qt::Key_Escape);
  EXPECT_FALSE(view->workspaces().row_menu());

  // The same button twice closes it; another row's button moves it.
  QTest::mousePress(trigger, Qt::LeftButton);
  settle();
  QTest::mousePress(trigger, Qt::LeftButton);
  settle();
  EXPECT_FALSE(view->workspaces().row_menu());
  QTest::mousePress(trigger, Qt::LeftButton);
  settle();
  QTest::mousePress(find_id("row-actions", 13), Qt::LeftButton);
  settle();
  ASSERT_TRUE(view->workspaces().row_menu());
  EXPECT_EQ(view->workspaces().row_menu()->target, 13u);

  // A press elsewhere closes it once handled; the letter of an item runs it.
  QTest::mousePress(find(QStringLiteral("workspace-list-content")), Qt::LeftButton, {},
                    QPoint(5, 700));
  settle();
  EXPECT_FALSE(view->workspaces().row_menu());
  view->workspaces().toggle_row_menu(13, app::workspaces::MenuKind::Tab);
  settle();
  key(find(QStringLiteral("row-menu")), Qt::Key_R, QStringLiteral("r"));
  EXPECT_FALSE(view->workspaces().row_menu());
  ASSERT_TRUE(view->workspaces().rename());
  EXPECT_EQ(view->workspaces().rename()->id, 13u);

  // The workspace menu: Rename and Close.
  view->workspaces().finish_rename(false);
  QTest::mousePress(find_id("workspace-actions", 2), Qt::LeftButton);
  settle();
  ASSERT_TRUE(view->workspaces().row_menu());
  EXPECT_EQ(view->workspaces().row_menu()->kind, app::workspaces::MenuKind::Workspace);
  EXPECT_EQ(picture(view->workspaces().row_menu()->items), "R X ");
  EXPECT_TRUE(find(QStringLiteral("row-menu-rename"))->isVisible());
}

TEST_F(Sidebar, AddAgentMenuAndItsKeys) {
  click(find_id("workspace-add-agent", 2));
  ASSERT_TRUE(view->workspaces().add_agent_menu());
  EXPECT_EQ(view->workspaces().add_agent_menu()->workspace, 2u);
  EXPECT_EQ(view->workspaces().workspace().id, 1u);  // the press went no further
  QWidget* menu = find(QStringLiteral("add-agent-menu"));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), menu);
  // Only Claude and Antigravity are connected: numbered 1 and 2.
  EXPECT_FALSE(find(QStringLiteral("create-codex"))->isVisibleTo(menu));
  EXPECT_TRUE(find(QStringLiteral("create-claude"))->isVisibleTo(menu));
  EXPECT_EQ(find(QStringLiteral("create-antigravity"))->accessibleName(),
            QStringLiteral("Create agent with Antigravity"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("add-agent-footer"))->text(),
            QStringLiteral("2 connected · Esc to close"));
  save_screenshot(window.get(), "sidebar-add-agent-menu");
  // Under its "+" button, the chosen kind "Agent" marked in the accent's text colour.
  EXPECT_GE(menu->mapTo(view, QPoint()).y(),
            find_id("workspace-add-agent", 2)->mapTo(view, QPoint(0, 1)).y());
  EXPECT_TRUE(shows_colour(menu, widgets::qcolor(view->frame_palette().second.accent_text),
                           QRect(0, 0, menu->width() / 2, 70)));

  // "o" picks the orchestrator, shifted "a" does nothing, "3" has no provider.
  key(menu, Qt::Key_O, QStringLiteral("o"));
  EXPECT_TRUE(view->workspaces().add_agent_menu()->orchestrator);
  EXPECT_EQ(find(QStringLiteral("create-claude"))->accessibleName(),
            QStringLiteral("Create orchestrator with Claude"));
  key(menu, Qt::Key_A, QStringLiteral("A"), Qt::ShiftModifier);
  EXPECT_TRUE(view->workspaces().add_agent_menu()->orchestrator);
  key(menu, Qt::Key_3, QStringLiteral("3"));
  ASSERT_TRUE(view->workspaces().add_agent_menu());

  // "2": an Antigravity orchestrator in "web", which becomes active.
  key(menu, Qt::Key_2, QStringLiteral("2"));
  EXPECT_FALSE(view->workspaces().add_agent_menu());
  EXPECT_EQ(view->workspaces().workspace().id, 2u);
  const layout::Tab* tab = view->active_tab();
  ASSERT_NE(tab, nullptr);
  const agent::SavedChat* chat = view->hub().record(tab->id);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->provider, Provider::Antigravity);
  EXPECT_TRUE(chat->orchestrator);
  EXPECT_TRUE(chat->fennow);
  EXPECT_EQ(chat->session.permissions, agent::Permissions::ReadOnly);
  EXPECT_GT(tab->id, 42u);  // above every id of every workspace
  EXPECT_EQ(view->workspaces().sidebar().last_provider, Provider::Antigravity);

  // The next opening remembers the kind and marks the provider.
  click(find_id("workspace-add-agent", 1));
  EXPECT_TRUE(view->workspaces().add_agent_menu()->orchestrator);
  // "t" adds a terminal to that workspace; the filter is All again.
  key(find(QStringLiteral("add-agent-menu")), Qt::Key_T, QStringLiteral("t"));
  EXPECT_FALSE(view->workspaces().add_agent_menu());
  EXPECT_EQ(view->workspaces().workspace().id, 1u);
  EXPECT_EQ(view->active_tab()->kind, layout::ViewKind::Terminal);

  // A press on its own button closes it; escape does too.
  click(find_id("workspace-add-agent", 3));
  click(find_id("workspace-add-agent", 3));
  EXPECT_FALSE(view->workspaces().add_agent_menu());
  click(find_id("workspace-add-agent", 3));
  key(find(QStringLiteral("add-agent-menu")), Qt::Key_Escape);
  EXPECT_FALSE(view->workspaces().add_agent_menu());
}

TEST_F(Sidebar, NoProviderConnected) {
  view->preferences().connected_providers.clear();
  view->execute(app::Command::ToggleAddAgentMenu{1});
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("add-agent-description"))->text(),
            QStringLiteral("Connect an agent in Settings to start."));
  EXPECT_TRUE(find(QStringLiteral("connect-workspace-agent"))->isVisibleTo(view));
  EXPECT_EQ(find<QLabel>(QStringLiteral("add-agent-footer"))->text(),
            QStringLiteral("0 connected · Esc to close"));
}

TEST_F(Sidebar, SettingsTakeTheSidebarsPlaceWithTheirMenusAndHaveAWayBack) {
  view->preferences().connected_providers.clear();
  const std::uint64_t before = view->active_tab()->id;
  click(find_id("workspace-add-agent", 1));
  ASSERT_TRUE(find(QStringLiteral("add-agent-menu"))->isVisible());

  // "Connect an agent…" opens the settings in the sidebar's place: the menu goes with it.
  click(find(QStringLiteral("connect-workspace-agent")));
  ASSERT_TRUE(view->settings_shown());
  EXPECT_FALSE(shown(QStringLiteral("workspace-sidebar")));
  EXPECT_FALSE(find(QStringLiteral("add-agent-menu"))->isVisible());
  save_screenshot(window.get(), "settings-page-way-back");

  // Its way back returns to the tab it replaced.
  QWidget* back = find(QStringLiteral("back-workspace"));
  ASSERT_TRUE(back->isVisibleTo(view));
  EXPECT_EQ(back->accessibleName(), QStringLiteral("Back to workspace"));
  click(back);
  EXPECT_FALSE(view->settings_shown());
  EXPECT_EQ(view->active_tab()->id, before);
  EXPECT_TRUE(shown(QStringLiteral("workspace-sidebar")));
  EXPECT_FALSE(find(QStringLiteral("add-agent-menu"))->isVisible());

  // So does Escape, also with the row menu open when the settings came.
  view->workspaces().toggle_row_menu(13, app::workspaces::MenuKind::Tab);
  settle();
  ASSERT_TRUE(find(QStringLiteral("row-menu"))->isVisible());
  view->execute(app::Command::ShowSettings{});
  settle();
  EXPECT_FALSE(find(QStringLiteral("row-menu"))->isVisible());
  key(QApplication::focusWidget() ? QApplication::focusWidget() : view, Qt::Key_Escape);
  EXPECT_FALSE(view->settings_shown());
  EXPECT_EQ(view->active_tab()->id, before);
}

// Drags the widget `from` onto `onto` with real mouse events, as the pointer would.
void drag(QWidget* from, QWidget* onto) {
  const QPoint start = from->mapToGlobal(from->rect().center());
  const QPoint end = onto->mapToGlobal(QPoint(onto->width() / 2, 6));
  const auto send = [from](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, from->mapFromGlobal(global),
                      from->mapTo(from->window(), from->mapFromGlobal(global)), global,
                      Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(from, &event);
  };
  send(QEvent::MouseButtonPress, start, Qt::LeftButton);
  for (int step = 1; step <= 6; ++step)
    send(QEvent::MouseMove, start + (end - start) * step / 6, Qt::LeftButton);
  QApplication::processEvents();
  send(QEvent::MouseButtonRelease, end, Qt::NoButton);
}

TEST_F(Sidebar, DraggingHeadersAndRows) {
  // "docs" onto "api": it takes the first place and everyone is numbered, closed ones too.
  drag(find_id("select-workspace", 3), find_id("workspace-group", 1));
  settle();
  const workspace::Workspace file = saved();
  std::map<std::uint64_t, std::uint64_t> orders{{file.info.id, file.info.order}};
  for (const auto& state : file.inactive)
    orders[state.info.id] = state.info.order;
  EXPECT_EQ(orders, (std::map<std::uint64_t, std::uint64_t>{{1, 2}, {2, 3}, {3, 1}}));
  EXPECT_EQ(view->workspaces().workspace().id, 1u);  // a drop selects nothing
  EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("drag-preview")));

  // A row onto another row of the same stored workspace reorders it without switching.
  drag(find_id("workspace-agent-link", 32), find_id("workspace-agent-row", 31));
  settle();
  EXPECT_EQ(view->workspaces().workspace().id, 1u);
  const layout::Pane* web = view->workspaces().inactive_workspaces()[0].layout.root.as_pane();
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->tabs[0].id, 32u);
  EXPECT_EQ(saved().inactive[0].layout.root.as_pane()->tabs[0].id, 32u);

  // Across workspaces nothing moves.
  drag(find_id("workspace-agent-link", 13), find_id("workspace-agent-row", 31));
  settle();
  EXPECT_TRUE(view->workspaces().layout().contains(13));
}

TEST_F(Sidebar, StatusDotsOfEveryStatus) {
  // The dot of each status side by side, the archived one included (no group lists it).
  QWidget sheet;
  sheet.resize(8 * 24 + 8, 28);
  const theme::Palette palette = view->frame_palette().second;
  QPalette colours = sheet.palette();
  colours.setColor(QPalette::Window, QColor(0x1c, 0x1d, 0x21));
  sheet.setPalette(colours);
  sheet.setAutoFillBackground(true);
  for (int i = 0; i < 8; ++i) {
    auto* dot = new app::workspaces::StatusDot("agent", static_cast<std::uint64_t>(i), &sheet);
    dot->sync(static_cast<AgentStatus>(i), palette);
    dot->move(8 + i * 24, 8);
  }
  sheet.show();
  settle();
  // Four times larger, to look at.
  const std::filesystem::path path = save_screenshot(&sheet, "status-dots");
  sheet.grab()
      .scaled(sheet.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation)
      .save(QString::fromStdString(path.string()));
  EXPECT_NE(sheet.findChild<QWidget*>(QStringLiteral("agent-running-1")), nullptr);
  EXPECT_NE(sheet.findChild<QWidget*>(QStringLiteral("agent-needs-you-2")), nullptr);
  // Ready is a ring round the background; the others are filled in their colours.
  const auto at = [&](int status, QPoint point) {
    return colour_at(&sheet, QPoint(8 + status * 24, 8) + point);
  };
  EXPECT_TRUE(colour_near(at(0, QPoint(6, 6)), QColor(0x1c, 0x1d, 0x21)));
  EXPECT_TRUE(colour_near(at(2, QPoint(6, 6)), widgets::qcolor(palette.danger)));
  EXPECT_TRUE(colour_near(at(3, QPoint(6, 6)), widgets::qcolor(palette.info)));
  EXPECT_TRUE(colour_near(at(4, QPoint(6, 1)), widgets::qcolor(palette.success)));
  EXPECT_TRUE(colour_near(at(7, QPoint(6, 6)), widgets::qcolor(palette.text_muted)));
}

}  // namespace
}  // namespace quorvel::testing
