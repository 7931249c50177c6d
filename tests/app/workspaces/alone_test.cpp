// The workspaces built with a fake window and fake neighbours: no root view behind them.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "agent_records/saved_chat.h"
#include "app/fake_shell.h"
#include "app/host.h"
#include "app/workbench/workbench.h"
#include "app/workspaces/neighbours.h"
#include "app/workspaces/workspaces.h"
#include "support/temp_home.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::testing {
namespace {

using app::Command;
namespace ws = app::workspaces;

// The commands the regions run, kept; the workspaces' own kinds are run by them, as the window
// routes them.
class FakeHost final : public app::Host {
 public:
  // The command is recorded before it is passed on, so if running it makes the workspaces execute
  // another one, the outer command still comes first in the list. Until SetUp links the
  // workspaces, commands are only recorded.
  void execute(const Command& command) override {
    ran.push_back(command);
    if (workspaces)
      workspaces->run_command(command);
  }
  void on_activate(widgets::Control*, Command) override {}
  void on_activate(QWidget*, Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  // Borrowed from the fixture and null until SetUp sets it, hence the check in execute.
  ws::Workspaces* workspaces = nullptr;
  std::vector<Command> ran;
};

// The rest of the window as the workspaces see it; what they asked for is kept in order.
class FakeNeighbours final : public ws::Neighbours {
 public:
  app::Host& host() override { return fake_host; }
  void name_tooltip(QWidget*) override {}
  glass::Surfaces surfaces(const theme::Palette& palette) const override {
    return glass::Surfaces{palette};
  }
  QWidget* dialog_layer() const override { return layer; }
  void render_now() override {}
  void drop_tab(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) override {}

  // The pointer leads into the map, whose entries stay in place when others are added. A second
  // add_chat for the same tab overwrites the record behind a pointer already handed out.
  const agent::SavedChat* record(std::uint64_t chat) const override {
    const auto found = chats.find(chat);
    return found != chats.end() ? &found->second : nullptr;
  }
  app::chat::AgentStatus agent_status(std::uint64_t) const override {
    return app::chat::AgentStatus::Ready;
  }
  std::optional<app::chat::Decision> decision(std::uint64_t) const override { return std::nullopt; }
  app::chat::AgentDetails agent_details(const layout::Tab& tab) const override {
    app::chat::AgentDetails details;
    details.title = tab.title();
    return details;
  }
  bool chat_retired(std::uint64_t) const override { return false; }
  bool can_mark_done(std::uint64_t) const override { return false; }
  bool can_request_archive(std::uint64_t) const override { return false; }
  // The ids come out in ascending order, because the map is sorted by key.
  std::vector<std::uint64_t> chat_ids() const override {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, chat] : chats)
      ids.push_back(id);
    return ids;
  }
  // Only the provider is filled in and nothing is stored. The working folder that the first test
  // finds in the record must therefore be put there by the workspaces before they call add_chat.
  agent::SavedChat new_chat(agent::Provider provider) const override {
    agent::SavedChat chat;
    chat.provider = provider;
    return chat;
  }
  void add_chat(std::uint64_t tab, agent::SavedChat chat) override {
    asked.push_back("add_chat");
    chats.insert_or_assign(tab, std::move(chat));
  }
  // Unlike record, this creates an empty chat when the id is unknown, since it goes through the
  // map's index operator.
  void rename_chat(std::uint64_t chat, const std::string& name) override {
    chats[chat].name = name;
  }
  void close_agent_session(std::uint64_t chat) override { closed_sessions.push_back(chat); }
  void sync_agents() override { asked.push_back("sync_agents"); }
  bool provider_connected(agent::Provider) const override { return true; }

  bool workspace_page_open() const override { return page_open; }
  // The kind is Board even while no page is open; whether there is one is told by
  // workspace_page_open alone.
  app::PageKind workspace_page_kind() const override { return app::PageKind::Board; }
  void open_board(std::uint64_t) override { page_open = true; }
  // The request is recorded whether or not a page was open, so it shows up in the expected order
  // of a workspace switch too.
  void close_workspace_page() override {
    asked.push_back("close_workspace_page");
    page_open = false;
  }
  void mark_archive_stale() override {}

  void sync_terminals() override { asked.push_back("sync_terminals"); }
  // The result tells the caller whether a terminal was there to end. An id missing from
  // running_terminals gives false and leaves no trace in killed_terminals; a known id is recorded
  // and stays in the set, so asking again would record it twice.
  bool close_terminal(std::uint64_t tab) override {
    if (!running_terminals.contains(tab))
      return false;
    killed_terminals.push_back(tab);
    return true;
  }

  void save_documents() override { asked.push_back("save_documents"); }
  void restore_documents() override { asked.push_back("restore_documents"); }
  void forget_documents() override { asked.push_back("forget_documents"); }
  void reset_inspector() override { asked.push_back("reset_inspector"); }
  void refresh_project() override { asked.push_back("refresh_project"); }
  const app::workbench::Inspector& inspector() const override { return no_documents; }
  bool search_open() const override { return false; }

  const app::meeting::Meeting* meeting() const override { return nullptr; }
  bool meeting_page_shown() const override { return false; }
  bool tasks_offered() const override { return false; }

  FakeHost fake_host;
  QWidget* layer = nullptr;
  std::map<std::uint64_t, agent::SavedChat> chats;
  std::set<std::uint64_t> running_terminals;
  std::vector<std::uint64_t> killed_terminals;
  std::vector<std::uint64_t> closed_sessions;
  // Holds only the calls that push their name here. Opening a board or renaming a chat leaves
  // nothing, and ended sessions and terminals have lists of their own.
  std::vector<std::string> asked;
  bool page_open = false;
  app::workbench::Inspector no_documents;
};

class WorkspacesAlone : public TempHomeTest {
 protected:
  void SetUp() override {
    neighbours.layer = new QWidget(shell.window());
    neighbours.layer->resize(800, 600);
    shell.window()->resize(800, 600);
    shell.window()->show();
    // Linked before restore, so that a command executed while restoring already reaches the
    // workspaces.
    neighbours.fake_host.workspaces = &workspaces;
    project = temp.home() / "project";
    std::filesystem::create_directories(project);
    workspace::WorkspaceInfo first;
    first.id = 1;
    first.name = "First";
    workspaces.restore(first, layout::Layout::initial(), {}, project);
  }

  // Handling events can queue further ones, so several passes are made. It does not wait for
  // timers that are not yet due.
  static void settle() {
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
  }

  FakeShell shell;
  FakeNeighbours neighbours;
  // Declared after the shell and the neighbours because it is built from both; members are
  // destroyed in reverse order, so it also goes before them.
  ws::Workspaces workspaces{shell, neighbours};
  std::filesystem::path project;
};

TEST_F(WorkspacesAlone, TheDialogCreatesAWorkspaceWithItsFirstAgent) {
  const std::filesystem::path folder = temp.home() / "docs";
  std::filesystem::create_directories(folder);
  workspaces.open_workspace_editor();
  auto* name =
      neighbours.layer->findChild<text_field::FieldWidget*>(QStringLiteral("workspace-name"));
  ASSERT_NE(name, nullptr);
  QTest::keyClicks(name, QStringLiteral("Docs"));
  // The answer has to be queued before the command that asks for a folder is executed.
  shell.answers.folders->queued.push_back({app::FolderAnswer::Kind::Folders, {folder}, ""});
  neighbours.fake_host.execute(Command::ChooseWorkspaceFolder{});
  settle();
  neighbours.fake_host.execute(Command::SetWorkspaceEditorAgent{agent::Provider::Claude});
  // Drops the calls made by SetUp and while filling in the editor, so the list compared below
  // starts at the Return key.
  neighbours.asked.clear();
  QTest::keyClick(name, Qt::Key_Return);

  EXPECT_FALSE(workspaces.workspace_editor());
  EXPECT_EQ(workspaces.workspace().name, "Docs");
  EXPECT_EQ(workspaces.project(), folder);
  // The count is asserted first because the next line indexes the list.
  ASSERT_EQ(workspaces.inactive_workspaces().size(), 1u);
  EXPECT_EQ(workspaces.inactive_workspaces()[0].info.name, "First");
  // The old workspace's documents are kept before its project goes; the new one's first agent
  // works in the new folder.
  const std::vector<std::string> asked{"save_documents", "close_workspace_page", "reset_inspector",
                                       "add_chat",       "sync_agents",          "refresh_project"};
  // Compares the whole list, so a missing, extra or reordered call fails the test.
  EXPECT_EQ(neighbours.asked, asked);
  const layout::Tab* tab = workspaces.active_tab();
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(neighbours.chats.contains(tab->id));
  EXPECT_EQ(neighbours.chats.at(tab->id).provider, agent::Provider::Claude);
  EXPECT_EQ(neighbours.chats.at(tab->id).session.cwd, folder);
  EXPECT_GE(shell.persists, 1);
  EXPECT_GE(shell.focus_requests, 1);
}

TEST_F(WorkspacesAlone, ClosingAWorkspaceEndsItsAgentsAndTerminals) {
  const workspace::WorkspaceInfo info = workspaces.workspace();
  workspace::WorkspaceState other;
  other.info.id = 2;
  other.info.name = "Other";
  other.layout = layout::Layout::initial().empty_after();
  layout::Layout layout = layout::Layout::initial();
  layout.add(layout::ViewKind::Agent);
  // A newly added tab becomes the shown one, so each id is read right after its add and before the
  // next.
  const std::uint64_t chat = layout.active()->shown()->id;
  layout.add(layout::ViewKind::Terminal);
  const std::uint64_t running = layout.active()->shown()->id;
  layout.add(layout::ViewKind::Terminal);
  const std::uint64_t idle = layout.active()->shown()->id;
  workspaces.restore(info, layout, {other}, project);
  // Only this terminal counts as running: close_terminal will answer true for it and false for the
  // idle one.
  neighbours.running_terminals.insert(running);

  // Workspace 1 is the active one here. Closing it brings workspace 2 forward and puts 1 among the
  // inactive ones, so their number stays at one.
  workspaces.close_workspace(1);
  EXPECT_EQ(neighbours.closed_sessions, std::vector<std::uint64_t>{chat});
  EXPECT_EQ(neighbours.killed_terminals, std::vector<std::uint64_t>{running});
  EXPECT_EQ(workspaces.workspace().id, 2u);
  ASSERT_EQ(workspaces.inactive_workspaces().size(), 1u);
  const workspace::WorkspaceState& closed = workspaces.inactive_workspaces()[0];
  EXPECT_TRUE(closed.info.closed);
  // A terminal without a runtime terminal goes at once; a running one when its terminal ends.
  EXPECT_TRUE(closed.layout.contains(running));
  EXPECT_FALSE(closed.layout.contains(idle));
}

TEST_F(WorkspacesAlone, TheDeletePromptClosesOnlyOnDelete) {
  layout::Layout layout = layout::Layout::initial();
  layout.add(layout::ViewKind::Terminal);
  const std::uint64_t tab = layout.active()->shown()->id;
  const std::uint64_t pane = layout.active_pane;
  workspaces.restore(workspaces.workspace(), layout, {}, project);
  // Delete comes last, as the two answers before it must leave the tab in place for it to act on.
  for (const char* button : {"Cancel", "", "Delete"}) {
    SCOPED_TRACE(button);
    // Emptied in each round, so the size checked below counts only what this answer led to: 0, 0,
    // then 1.
    neighbours.fake_host.ran.clear();
    shell.answers.buttons->queued.push_back(QString::fromLatin1(button));
    workspaces.confirm_delete(1, tab);
    settle();
    const bool deleted = std::string_view(button) == "Delete";
    ASSERT_EQ(neighbours.fake_host.ran.size(), deleted ? 1u : 0u);
    if (deleted) {
      // Gives null when the command is of another kind, which the assertion catches before the
      // fields are read.
      const auto* close = neighbours.fake_host.ran[0].get<Command::ClosePaneTab>();
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(close->pane, pane);
      EXPECT_EQ(close->tab, tab);
    }
  }
  // The prompts of all rounds are kept, so the last entry is the one answered with Delete.
  EXPECT_TRUE(shell.answers.buttons->asked.back().text.startsWith(QStringLiteral("Delete ")));
}

}  // namespace
}  // namespace quorvel::testing
