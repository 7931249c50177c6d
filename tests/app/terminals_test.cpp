// The root view's terminal views against this build's own runtime, in a temporary HOME with a
// private daemon that each test stops again.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include "app/chat/hub.h"
#include "app/frame.h"
#include "app/quorvel.h"
#include "app/stand_ins.h"
#include "app/terminals/terminals.h"
#include "app/terminals/views.h"
#include "app/workspaces/workspaces.h"
#include "core/install.h"
#include "environment/environment.h"
#include "support/runtime.h"
#include "support/screenshot.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The saves the root view asks for, counted.
struct Counted {
  int persists = 0;
  int preference_saves = 0;
};

class CountedShell final : public ForwardingShell {
 public:
  CountedShell(app::Shell& real, app::Quorvel& root, Counted& counted)
      : ForwardingShell(real, root), counted_(counted) {}
  bool persist_workspace() override {
    ++counted_.persists;
    return real_.persist_workspace();
  }
  void save_preferences() override {
    ++counted_.preference_saves;
    real_.save_preferences();
  }

 private:
  Counted& counted_;
};

class Terminals : public TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(fw_program());
    environment::replace_for_testing("/usr/local/bin:/usr/bin:/bin");
    ::setenv("SHELL", "/bin/sh", 1);
    fs::create_directories(temp.home() / "project");
    write_file(temp.quorvel_data() / "workspace.json",
               R"({"info": {"id": 1, "name": "Work"}, "layout": {"root": {"Pane": {"id": 1, )"
               R"("tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2}, "agents": {}, )"
               R"("project": ")" +
                   (temp.home() / "project").string() + R"(", "terminals": {}})");
  }
  void TearDown() override {
    close();
    wait_for_clients();
    stop_daemon(temp.home() / "run", "quorvel");
    core::install::replace_for_testing(std::nullopt);
  }

  app::Quorvel& open() {
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 760);
    app::Quorvel::Environment environment;
    environment.first_run = false;
    environment.shell = [this](app::Shell& real, app::Quorvel& view) {
      return std::make_unique<CountedShell>(real, view, counted);
    };
    root = new app::Quorvel(window.get(), std::move(environment));
    window->setCentralWidget(root);
    window->show();
    QApplication::processEvents();
    return *root;
  }
  void close() {
    window.reset();
    root = nullptr;
    QApplication::processEvents();
  }

  bool until(const std::function<bool()>& done, int ms = 15000) {
    return QTest::qWaitFor(done, ms);
  }
  terminal::TerminalView* view(std::uint64_t tab) {
    auto found = root->terminals().views().find(tab);
    return found == root->terminals().views().end() ? nullptr : found->second.data();
  }
  bool shows(std::uint64_t tab, std::string_view text) {
    return until([&] {
      terminal::TerminalView* v = view(tab);
      return v && v->engine().read_screen().find(text) != std::string::npos;
    });
  }
  std::uint64_t add_terminal() {
    root->workspaces().layout().add(layout::ViewKind::Terminal);
    const std::uint64_t id = root->active_tab()->id;
    root->terminal_views().sync_terminals();
    return id;
  }

  Counted counted;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* root = nullptr;
};

TEST_F(Terminals, ATerminalTabReattachesAfterARestart) {
  open();
  const std::uint64_t tab = add_terminal();
  ASSERT_TRUE(view(tab));
  // The new terminal's address is recorded once the runtime confirms it, and saved.
  ASSERT_TRUE(until([&] { return root->terminals().addresses().contains(tab); }));
  const std::string address = root->terminals().addresses().at(tab);
  EXPECT_EQ(view(tab)->address(), address);
  EXPECT_GE(counted.persists, 1);
  EXPECT_EQ(root->terminals().core_status(), view(tab)->status());
  // It starts in the project folder, which also names the tab.
  EXPECT_EQ(root->workspaces().layout().tab(tab)->auto_title, "project");
  view(tab)->run("echo before-the-''restart; pwd");
  ASSERT_TRUE(shows(tab, "before-the-restart"));
  ASSERT_TRUE(shows(tab, (temp.home() / "project").string()));

  // The pane tree shows the active tab's view.
  root->render();
  EXPECT_TRUE(root->frame().pane_tree->isAncestorOf(view(tab)));
  EXPECT_TRUE(view(tab)->isVisible());
  save_screenshot(window.get(), "root-terminal-tab");
  // The terminal fills the pane, with the output written over its empty background.
  EXPECT_GE(view(tab)->width(), root->frame().pane_tree->width() - 2);
  EXPECT_TRUE(paints_over(
      view(tab), colour_at(view(tab), QPoint(view(tab)->width() - 4, view(tab)->height() - 4)),
      QRect(0, 0, 300, 60)));
  close();
  EXPECT_NE(read_file(temp.quorvel_data() / "workspace.json").find(address), std::string::npos);

  open();
  ASSERT_TRUE(view(tab));
  ASSERT_TRUE(shows(tab, "before-the-restart"));
  EXPECT_EQ(view(tab)->address(), address);
  EXPECT_EQ(root->terminals().addresses().at(tab), address);
  view(tab)->run("echo after-the-''restart");
  ASSERT_TRUE(shows(tab, "after-the-restart"));
}

TEST_F(Terminals, TheDockTerminalOutlivesTheDockUntilItEnds) {
  open();
  root->workspaces().layout().add(layout::ViewKind::Terminal);
  root->execute(app::Command::ToggleDock{});
  ASSERT_TRUE(root->preferences().dock);
  ASSERT_TRUE(view(0));
  ASSERT_TRUE(until([&] { return root->terminals().addresses().contains(0); }));
  root->render();
  EXPECT_TRUE(root->frame().dock->isVisible());
  EXPECT_EQ(view(0)->parentWidget(), root->frame().dock_body);
  EXPECT_TRUE(view(0)->isVisible());

  // Hidden with the dock, the dock terminal keeps its view while its address is recorded.
  root->execute(app::Command::ToggleDock{});
  EXPECT_FALSE(root->preferences().dock);
  root->terminal_views().sync_terminals();
  ASSERT_TRUE(view(0));

  // Its terminal ending turns the dock off for good.
  root->preferences().dock = true;
  const int saves = counted.preference_saves;
  view(0)->kill();
  ASSERT_TRUE(until([&] { return !root->terminals().views().contains(0); }));
  EXPECT_FALSE(root->preferences().dock);
  EXPECT_EQ(counted.preference_saves, saves + 1);
  EXPECT_FALSE(root->terminals().addresses().contains(0));
  // The dock's terminal is no tab: the workspace's terminal tab stays.
  ASSERT_NE(root->active_tab(), nullptr);
  EXPECT_EQ(root->active_tab()->kind, layout::ViewKind::Terminal);
}

TEST_F(Terminals, AgentTerminalsFollowTheirChat) {
  open();
  const std::uint64_t shell = add_terminal();
  ASSERT_TRUE(until([&] { return root->terminals().addresses().contains(shell); }));
  const std::string address = root->terminals().addresses().at(shell);

  // An agent tab whose chat runs in that runtime terminal gets a view attached to it.
  root->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t agent = root->active_tab()->id;
  root->hub().chats()[agent].saved.session.terminal = address;
  root->terminal_views().sync_terminals();
  ASSERT_TRUE(view(agent));
  ASSERT_TRUE(until([&] { return view(agent)->address() == address; }));
  QTest::qWait(100);
  // Its status never records an address for the tab.
  EXPECT_FALSE(root->terminals().addresses().contains(agent));

  // A chat that leaves its terminal loses the view.
  root->hub().chats()[agent].saved.session.terminal.reset();
  root->terminal_views().sync_terminals();
  EXPECT_FALSE(root->terminals().views().contains(agent));
  EXPECT_TRUE(root->terminals().views().contains(shell));
}

TEST_F(Terminals, ACommandTerminalStartsInItsChatsFolder) {
  fs::create_directories(temp.home() / "session");
  open();
  root->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t agent = root->active_tab()->id;
  root->workspaces().layout().add(layout::ViewKind::Terminal);
  const std::uint64_t command = root->active_tab()->id;
  root->hub().chats()[agent].saved.command_terminal = command;
  root->hub().chats()[agent].saved.session.cwd = temp.home() / "session";
  root->terminal_views().sync_terminals();
  ASSERT_TRUE(view(command));
  EXPECT_EQ(root->workspaces().layout().tab(command)->auto_title, "session");
  view(command)->run("pwd");
  ASSERT_TRUE(shows(command, (temp.home() / "session").string()));
}

TEST_F(Terminals, TitlesGoOnlyToTerminalTabs) {
  open();
  root->workspaces().layout().add(layout::ViewKind::Terminal);
  const std::uint64_t tab = root->active_tab()->id;
  root->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t agent = root->active_tab()->id;
  EXPECT_TRUE(root->terminals().sync_terminal_title(tab, "vim"));
  EXPECT_EQ(root->workspaces().layout().tab(tab)->auto_title, "vim");
  EXPECT_FALSE(root->terminals().sync_terminal_title(tab, "vim"));
  EXPECT_FALSE(root->terminals().sync_terminal_title(agent, "vim"));
  EXPECT_FALSE(root->terminals().sync_terminal_title(999, "vim"));
}

}  // namespace
}  // namespace quorvel::testing
