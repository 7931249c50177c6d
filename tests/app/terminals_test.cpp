// The root view's terminal views against this build's own runtime, in a temporary HOME with a
// private daemon that each test stops again.
#include <sstream>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/fake_shell.h"
#include "app/frame.h"
#include "app/quorvel.h"
#include "app/stand_ins.h"
#include "app/terminals/neighbours.h"
#include "app/terminals/terminals.h"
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

// A temporary HOME with a project folder, whose terminals run this build's runtime.
class RuntimeHome : public TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(fw_program());
    environment::replace_for_testing("/usr/local/bin:/usr/bin:/bin");
    ::setenv("SHELL", "/bin/sh", 1);
    fs::create_directories(temp.home() / "project");
  }
  // Waits for the clients of the terminals that went, then stops the private daemon.
  void stop_runtime() {
    wait_for_clients();
    stop_daemon(temp.home() / "run", "quorvel");
    core::install::replace_for_testing(std::nullopt);
  }
  bool until(const std::function<bool()>& done, int ms = 15000) {
    return QTest::qWaitFor(done, ms);
  }
};

class Terminals : public RuntimeHome {
 protected:
  void SetUp() override {
    RuntimeHome::SetUp();
    write_file(temp.quorvel_data() / "workspace.json",
               R"({"info": {"id": 1, "name": "Work"}, "layout": {"root": {"Pane": {"id": 1, )"
               R"("tabs": [], "active": 0}}, "active_pane": 1, "next_id": 2}, "agents": {}, )"
               R"("project": ")" +
                   (temp.home() / "project").string() + R"(", "terminals": {}})");
  }
  void TearDown() override {
    close();
    stop_runtime();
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

  terminal::TerminalView* view(std::uint64_t tab) { return root->terminals().view(tab); }
  terminal::Session* session(std::uint64_t tab) { return root->terminals().session(tab); }
  bool shows(std::uint64_t tab, std::string_view text) {
    return until([&] {
      terminal::Session* s = session(tab);
      return s && s->engine().read_screen().find(text) != std::string::npos;
    });
  }
  std::uint64_t add_terminal() {
    root->workspaces().layout().add(layout::ViewKind::Terminal);
    const std::uint64_t id = root->active_tab()->id;
    root->terminals().sync_terminals();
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
  EXPECT_EQ(session(tab)->address(), address);
  EXPECT_GE(counted.persists, 1);
  EXPECT_EQ(root->terminals().core_status(), session(tab)->status());
  // It starts in the project folder, which also names the tab.
  EXPECT_EQ(root->workspaces().layout().tab(tab)->auto_title, "project");
  session(tab)->run("echo before-the-''restart; pwd");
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
  EXPECT_EQ(session(tab)->address(), address);
  EXPECT_EQ(root->terminals().addresses().at(tab), address);
  session(tab)->run("echo after-the-''restart");
  ASSERT_TRUE(shows(tab, "after-the-restart"));
}

// The application closes and opens again at the same size: while the new window settles, the
// program in the tab's terminal sees no size change.
TEST_F(Terminals, ARestartAtTheSameSizeSendsTheProgramNoResize) {
  open();
  const std::uint64_t tab = add_terminal();
  ASSERT_TRUE(until([&] { return root->terminals().addresses().contains(tab); }));
  root->render();
  QTest::qWait(300);
  session(tab)->run(
      "sh -c 'trap \"echo WINCH-SEEN\" WINCH; echo ar\"\"med; while :; do sleep 0.05; done'");
  ASSERT_TRUE(shows(tab, "armed"));
  QTest::qWait(300);
  close();
  open();
  ASSERT_TRUE(view(tab));
  ASSERT_TRUE(shows(tab, "armed"));
  QTest::qWait(1000);
  EXPECT_EQ(session(tab)->engine().read_screen().find("\nWINCH-SEEN"), std::string::npos)
      << session(tab)->engine().read_screen();
  session(tab)->input("\x03");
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
  EXPECT_EQ(view(0)->parentWidget(),
            root->frame().dock->findChild<QWidget*>(QStringLiteral("dock-body")));
  EXPECT_TRUE(view(0)->isVisible());

  // Hidden with the dock, the dock terminal keeps its view while its address is recorded.
  root->execute(app::Command::ToggleDock{});
  EXPECT_FALSE(root->preferences().dock);
  root->terminals().sync_terminals();
  ASSERT_TRUE(view(0));

  // Its terminal ending turns the dock off for good.
  root->preferences().dock = true;
  const int saves = counted.preference_saves;
  session(0)->kill();
  ASSERT_TRUE(until([&] { return !root->terminals().session(0); }));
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
  agent::SavedChat in_terminal;
  in_terminal.session.terminal = address;
  root->hub().insert_live(agent, live_record(in_terminal));
  root->terminals().sync_terminals();
  ASSERT_TRUE(view(agent));
  ASSERT_TRUE(until([&] { return session(agent)->address() == address; }));
  QTest::qWait(100);
  // Its status never records an address for the tab.
  EXPECT_FALSE(root->terminals().addresses().contains(agent));

  // A chat that leaves its terminal loses the view.
  root->hub().insert_live(agent, live_record({}));
  root->terminals().sync_terminals();
  EXPECT_FALSE(root->terminals().session(agent));
  EXPECT_TRUE(root->terminals().session(shell));
}

TEST_F(Terminals, ACommandTerminalStartsInItsChatsFolder) {
  fs::create_directories(temp.home() / "session");
  open();
  root->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t agent = root->active_tab()->id;
  root->workspaces().layout().add(layout::ViewKind::Terminal);
  const std::uint64_t command = root->active_tab()->id;
  agent::SavedChat running;
  running.command_terminal = command;
  running.session.cwd = temp.home() / "session";
  root->hub().insert_live(agent, live_record(running));
  root->terminals().sync_terminals();
  ASSERT_TRUE(view(command));
  EXPECT_EQ(root->workspaces().layout().tab(command)->auto_title, "session");
  session(command)->run("pwd");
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

// What the terminals ask of the window's other parts, answered from plain fields, with the
// closes and the chats' draft updates they asked for.
class FakeNeighbours final : public app::terminals::Neighbours {
 public:
  std::vector<app::terminals::LayoutTab> layout_tabs() const override { return tabs; }
  std::optional<std::uint64_t> shown_terminal() const override { return shown; }
  std::optional<std::pair<std::string, std::filesystem::path>> agent_terminal(
      std::uint64_t tab) const override {
    const auto found = agents.find(tab);
    return found != agents.end() ? std::optional(found->second) : std::nullopt;
  }
  std::optional<std::filesystem::path> chat_folder(std::uint64_t tab) const override {
    const auto found = chat_folders.find(tab);
    return found != chat_folders.end() ? std::optional(found->second) : std::nullopt;
  }
  std::optional<std::filesystem::path> project() const override { return project_folder; }
  theme::Theme theme() const override { return theme::Theme::Dark; }
  std::optional<std::string> tab_title(std::uint64_t tab) const override {
    const auto found = titles.find(tab);
    return found != titles.end() ? std::optional(found->second) : std::nullopt;
  }
  bool retitle_tab(std::uint64_t tab, const std::string& title) override {
    const auto found = titles.find(tab);
    if (found == titles.end() || found->second == title)
      return false;
    found->second = title;
    return true;
  }
  void close_tab(std::uint64_t tab) override { closed.push_back(tab); }
  void terminal_activity(std::uint64_t tab, bool typed) override {
    (typed ? typed_in : output_in).push_back(tab);
  }
  QWidget* focus_target() const override { return nullptr; }
  void close_dock() override {}

  std::vector<app::terminals::LayoutTab> tabs;
  std::optional<std::uint64_t> shown;
  std::map<std::uint64_t, std::pair<std::string, std::filesystem::path>> agents;
  std::map<std::uint64_t, std::filesystem::path> chat_folders;
  std::optional<std::filesystem::path> project_folder;
  // The automatic titles of the terminal tabs.
  std::map<std::uint64_t, std::string> titles;
  std::vector<std::uint64_t> closed, typed_in, output_in;
};

// The terminals built alone, with a fake window and fake neighbours, against this build's own
// runtime.
class TerminalsAlone : public RuntimeHome {
 protected:
  void SetUp() override {
    RuntimeHome::SetUp();
    ::setenv("PS1", "$ ", 1);
    neighbours.project_folder = temp.home() / "project";
    shell.widget->resize(820, 520);
    shell.widget->show();
    terminals = std::make_unique<app::terminals::Terminals>(shell, neighbours);
    terminals->set_core(core::Config::defaults());
  }
  void TearDown() override {
    terminals.reset();
    shell.widget.reset();
    QApplication::processEvents();
    stop_runtime();
  }

  bool shows(std::uint64_t tab, std::string_view text) {
    return until([&] {
      terminal::Session* s = terminals->session(tab);
      return s && s->engine().read_screen().find(text) != std::string::npos;
    });
  }
  // A pane's body that the terminal of `tab` is placed in.
  QWidget* host(std::uint64_t tab) {
    auto* box = new QWidget(shell.widget.get());
    box->setGeometry(0, 0, 820, 520);
    box->show();
    EXPECT_TRUE(terminals->place_terminal(tab, box));
    return box;
  }

  FakeShell shell;
  FakeNeighbours neighbours;
  std::unique_ptr<app::terminals::Terminals> terminals;
};

TEST_F(TerminalsAlone, ATerminalTabLivesThroughItsViewsUntilItEnds) {
  neighbours.tabs = {{5, false}};
  neighbours.shown = 5;
  neighbours.titles[5] = "";
  terminals->sync_terminals();
  ASSERT_TRUE(terminals->session(5));
  // The shown tab's new terminal takes the focus, and its tab the folder's name.
  EXPECT_EQ(shell.focus_requests, 1);
  EXPECT_EQ(neighbours.titles[5], "project");

  // The runtime confirms the terminal: its address is recorded and saved.
  QWidget* first = host(5);
  ASSERT_TRUE(until([&] { return terminals->addresses().contains(5); }));
  const std::string address = terminals->addresses().at(5);
  EXPECT_GE(shell.persists, 1);
  EXPECT_EQ(terminals->core_status(), terminals->session(5)->status());

  // What the user types in the view reaches the shell, and its output comes back.
  auto* view = first->findChild<QWidget*>(QStringLiteral("terminal-view"));
  ASSERT_TRUE(view && view->isVisible());
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  QTest::keyClicks(view, QStringLiteral("echo typed-''here"));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(shows(5, "typed-here\n"));
  EXPECT_FALSE(neighbours.typed_in.empty());
  EXPECT_FALSE(neighbours.output_in.empty());

  // The view goes with the widget that held it; the terminal stays attached, and the next sync
  // makes a view that shows it again.
  terminal::Session* session = terminals->session(5);
  delete first;
  EXPECT_FALSE(terminals->view(5));
  EXPECT_EQ(terminals->session(5), session);
  terminals->sync_terminals();
  QWidget* second = host(5);
  view = second->findChild<QWidget*>(QStringLiteral("terminal-view"));
  ASSERT_TRUE(view);
  EXPECT_EQ(terminals->view(5), view);
  EXPECT_EQ(session->status().find("Connecting"), std::string::npos);
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  QTest::keyClicks(view, QStringLiteral("echo still-''here"));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(shows(5, "still-here\n"));
  EXPECT_NE(session->engine().read_screen().find("typed-here"), std::string::npos);
  EXPECT_EQ(session->address(), address);

  // The shell exits and the terminal is killed: the tab closes and its record goes.
  const int persists = shell.persists, focus = shell.focus_requests;
  session->kill();
  ASSERT_TRUE(until([&] { return !terminals->session(5); }));
  EXPECT_EQ(neighbours.closed, std::vector<std::uint64_t>{5});
  EXPECT_FALSE(terminals->addresses().contains(5));
  EXPECT_EQ(shell.persists, persists + 1);
  EXPECT_EQ(shell.focus_requests, focus + 1);
  EXPECT_EQ(shell.preference_saves, 0);
}

TEST_F(TerminalsAlone, TheDockTerminalEndingTurnsTheDockOff) {
  shell.settings.dock = true;
  terminals->sync_terminals();
  ASSERT_TRUE(terminals->session(0));
  host(0);
  ASSERT_TRUE(until([&] { return terminals->addresses().contains(0); }));
  // Hidden with the dock, it keeps its terminal while its address is recorded.
  shell.settings.dock = false;
  terminals->sync_terminals();
  ASSERT_TRUE(terminals->session(0));

  shell.settings.dock = true;
  terminals->session(0)->kill();
  ASSERT_TRUE(until([&] { return !terminals->session(0); }));
  EXPECT_FALSE(shell.settings.dock);
  EXPECT_EQ(shell.preference_saves, 1);
  EXPECT_EQ(neighbours.closed, std::vector<std::uint64_t>{0});
}

// The window goes and a new one, at the same size, brings the tab's terminal back: the program
// in it sees no size change, neither from the attach nor from the view's first layout.
TEST_F(TerminalsAlone, ATerminalAttachedAgainAtTheSameSizeSeesNoResize) {
  neighbours.tabs = {{5, false}};
  neighbours.shown = 5;
  terminals->sync_terminals();
  host(5);
  ASSERT_TRUE(until([&] { return terminals->addresses().contains(5); }));
  auto* view = terminals->view(5);
  view->setFocus();
  ASSERT_TRUE(until([view] { return view->hasFocus(); }));
  QTest::keyClicks(view, QStringLiteral("sh -c 'trap \"echo WINCH-SEEN\" WINCH; echo ar\"\"med; "
                                        "while :; do sleep 0.05; done'"));
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(shows(5, "armed"));

  const std::map<std::uint64_t, std::string> saved = terminals->addresses();
  terminals.reset();
  for (QWidget* child : shell.widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    delete child;
  QApplication::processEvents();
  terminals = std::make_unique<app::terminals::Terminals>(shell, neighbours);
  terminals->set_core(core::Config::defaults());
  terminals->restore(saved);
  // The runtime attaches it before the window has laid it out.
  terminals->sync_terminals();
  ASSERT_TRUE(shows(5, "armed"));
  host(5);
  QTest::qWait(500);
  EXPECT_EQ(terminals->session(5)->engine().read_screen().find("\nWINCH-SEEN"), std::string::npos)
      << terminals->session(5)->engine().read_screen();
  terminals->session(5)->input("\x03");
}

// A terminal attached again before a view lays it out shows the program's screen at the
// program's size: replayed into the default grid it would wrap, or scroll away what it shows.
TEST_F(TerminalsAlone, ATerminalAttachedAgainBeforeItsLayoutShowsTheScreenAsDrawn) {
  neighbours.tabs = {{5, false}};
  neighbours.shown = 5;
  terminals->sync_terminals();
  host(5);
  ASSERT_TRUE(until([&] { return terminals->addresses().contains(5); }));
  const terminal::GridSize drawn = terminals->session(5)->grid();
  ASSERT_GT(drawn.columns, 80);
  const std::string row = std::string(drawn.columns - 3, 'x') + "END";
  terminals->session(5)->input("clear; printf '%s\\n' " + row + "\r");
  const auto has_row = [&] {
    std::istringstream lines(terminals->session(5)->engine().read_screen());
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ')
        line.pop_back();
      if (line == row)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(until(has_row));

  const std::map<std::uint64_t, std::string> saved = terminals->addresses();
  terminals.reset();
  for (QWidget* child : shell.widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    delete child;
  QApplication::processEvents();
  terminals = std::make_unique<app::terminals::Terminals>(shell, neighbours);
  terminals->set_core(core::Config::defaults());
  terminals->restore(saved);
  terminals->sync_terminals();
  ASSERT_TRUE(until([&] { return terminals->session(5) && has_row(); }))
      << terminals->session(5)->engine().read_screen();
  EXPECT_EQ(terminals->session(5)->grid(), drawn);
}

// The terminals against the framed stand-in, which logs the frames it receives.
class TerminalsFramed : public TerminalsAlone {
 protected:
  void SetUp() override {
    TerminalsAlone::SetUp();
    core::install::replace_for_testing(fs::path(QUORVEL_BUILD_DIR) / "tests/core/fake_runtime");
    ::setenv("FAKE_LOG", (temp.home() / "frames.log").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_LOG");
    TerminalsAlone::TearDown();
  }
  // The sizes the runtime was sent, as "columns x rows".
  std::vector<std::string> sizes() const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(temp.home() / "frames.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("7 3 4 "))
        continue;
      const auto half = [&](std::size_t at) {
        return std::stoi(line.substr(at + 2, 2) + line.substr(at, 2), nullptr, 16);
      };
      out.push_back(std::to_string(half(6)) + "x" + std::to_string(half(10)));
    }
    return out;
  }
};

// A chat's card that shows the agent's terminal opens the way the chat opens it: the card
// shows, the view joins the box's "Connecting…" line, which then goes; later the card is
// hidden and shown again and its column narrows. The runtime gets only the grids the card
// shows, never those of a view not on screen or not laid out yet (a program that does not
// redraw on resize stays wrapped at those).
TEST_F(TerminalsFramed, ATerminalInACardIsSizedOnlyAsItShows) {
  neighbours.tabs = {{5, false}};
  terminals->sync_terminals();
  ASSERT_TRUE(terminals->session(5));
  ASSERT_TRUE(until([&] { return terminals->session(5)->address().has_value(); }));
  auto* column = new QWidget(shell.widget.get());
  column->setGeometry(0, 0, 820, 520);
  auto* rows = new QVBoxLayout(column);
  auto* card = new QWidget(column);
  auto* inside = new QVBoxLayout(card);
  inside->setContentsMargins(14, 12, 14, 12);
  inside->addWidget(new QLabel(QStringLiteral("Agent controls"), card));
  auto* box = new QWidget(card);
  box->setFixedHeight(360);
  auto* connecting = new QLabel(QStringLiteral("Connecting controls…"), box);
  (new QVBoxLayout(box))->addWidget(connecting);
  inside->addWidget(box);
  rows->addWidget(card);
  rows->addStretch();
  card->hide();
  column->show();
  QTest::qWait(100);

  const auto shown = [&] {
    auto* view = terminals->view(5);
    const terminal::GridSize grid =
        terminal::grid_size(static_cast<float>(view->width() - 12),
                            static_cast<float>(view->height() - 12), view->cell_width());
    return std::to_string(grid.columns) + "x" + std::to_string(grid.rows);
  };
  card->show();
  ASSERT_TRUE(terminals->place_terminal(5, box));
  connecting->hide();
  QTest::qWait(100);
  const std::string wide = shown();
  card->hide();
  QApplication::processEvents();
  card->show();
  QTest::qWait(100);
  column->resize(520, 520);
  QTest::qWait(100);
  const std::string narrow = shown();
  ASSERT_NE(wide, narrow);
  // The size a terminal starts with, before any view showed it, then those shown.
  std::vector<std::string> sent = sizes();
  sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"80x24", wide, narrow}));
}

}  // namespace
}  // namespace quorvel::testing
