// Command runs, the agent-controls card and the draft hand-off in a window whose terminals run in
// this build's own runtime and whose chats talk to the fake app-server.
#include "app/chat/command_runs.h"

#include <algorithm>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/fake_agents.h"
#include "agent/protocol.h"
#include "app/answered_dialogs.h"
#include "app/chat/column.h"
#include "app/chat/controls.h"
#include "app/chat/draft_handoff.h"
#include "app/chat/hub.h"
#include "app/chat/live_chat.h"
#include "app/command.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "command_runs/command_runs.h"
#include "core/api.h"
#include "core/config.h"
#include "core/install.h"
#include "support/runtime.h"
#include "support/screenshot.h"
#include "support/temp_home.h"
#include "ui/chat/column_view.h"
#include "ui/markdown/message_view.h"
#include "ui/terminal/terminal_view.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

constexpr const char* kScenario =
    R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
  {"send": {"id": "$id", "result": {"turn": {"id": "turn-1", "status": "inProgress"}}}},
  {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
  {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]}]}})";

class CommandRuns : public TempHomeTest {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(fw_program());
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    agents.scenario(kScenario);
    project = temp.home() / "project";
    fs::create_directories(project);
    window = std::make_unique<QMainWindow>();
    window->resize(1120, 900);
    view = new app::Quorvel(window.get(), {.now = [] { return std::int64_t{1'700'000'000}; },
                                           .headless_agents = headless,
                                           .first_run = false,
                                           .dialogs = answers.dialogs()});
    window->setCentralWidget(view);
    window->show();
    view->workspaces().set_project(view->workspaces().workspace().id, project);
    view->workspaces().layout().add(layout::ViewKind::Agent);
    id = view->active_tab()->id;
    view->hub().sync_agents();
    ASSERT_TRUE(until([&] { return chat().connected() && chat().history_ready; }));
  }
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
    wait_for_clients();
    stop_daemon(temp.home() / "run", "quorvel");
    core::install::replace_for_testing(std::nullopt);
  }

  const app::chat::Chat& chat() { return view->hub().chats().at(id); }
  bool until(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
      QTest::qWait(10);
      view->render();
    }
    return done();
  }
  template <typename T = QWidget>
  T* find(const QString& name) {
    view->render();
    return view->findChild<T*>(name);
  }
  const agent::Item* item(std::string_view kind) {
    for (const agent::Item& entry : chat().items)
      if (entry.kind == kind)
        return &entry;
    return nullptr;
  }
  terminal::TerminalView* terminal_of(std::uint64_t tab) { return view->terminals().view(tab); }
  // An agent message with a shell fence, as the agent would write one.
  void agent_says(std::string text) {
    json::Dynamic params = json::Dynamic::object();
    params["item"] = json::Dynamic::object();
    params["item"]["type"] = "agentMessage";
    params["item"]["id"] = "agent-1";
    params["item"]["text"] = std::move(text);
    params["item"]["status"] = "completed";
    view->hub().agent_event(
        id, agent::event::Message{agent::make_notification("item/completed", params)});
    view->notify();
    QTest::qWait(1);
    view->render();
  }
  std::vector<std::string> turn_texts() {
    std::vector<std::string> out;
    for (const auto& line : agents.received("codex")) {
      const auto message = json::Dynamic::parse(line);
      if (message.value("method", "") == "turn/start")
        out.push_back(message["params"]["input"][0]["text"].get<std::string>());
    }
    return out;
  }

  bool headless = true;  // chats talk to the fake app-server, not to agents in terminals
  FakeAgents agents;
  AnsweredDialogs answers;
  fs::path project;
  std::unique_ptr<QMainWindow> window;
  app::Quorvel* view = nullptr;
  std::uint64_t id = 0;
};

TEST_F(CommandRuns, AFenceRunsInATerminalAndItsOutputGoesWithTheNextMessage) {
  agent_says("Try this:\n\n```sh\necho run-''output; echo second-''line\n```\n");
  // The fence's Run button, once the message is laid out.
  widgets::Control* run = nullptr;
  ASSERT_TRUE(until([&] {
    const auto buttons = view->findChildren<widgets::Control*>(
        QRegularExpression(QStringLiteral("^message-agent-1-run-")));
    run = buttons.isEmpty() ? nullptr : buttons.front();
    return run != nullptr;
  }));
  EXPECT_EQ(run->accessibleDescription(), QStringLiteral("echo run-''output; echo second-''line"));
  run->activate();

  // The command goes into a new terminal tab behind the chat's tab.
  const agent::Item* running = item("userCommand");
  ASSERT_TRUE(running);
  EXPECT_EQ(running->description, "echo run-''output; echo second-''line");
  EXPECT_EQ(running->status, "running");
  EXPECT_TRUE(running->id.starts_with("quorvel-run-"));
  const std::string run_id = running->id;
  ASSERT_TRUE(chat().saved.run_terminal);
  const std::uint64_t tab = *chat().saved.run_terminal;
  EXPECT_NE(tab, id);
  EXPECT_EQ(view->active_tab()->id, id);
  ASSERT_TRUE(terminal_of(tab));

  // It ends at the prompt; the output item holds what it printed and nothing of the prompt.
  ASSERT_TRUE(until([&] { return item("userCommand")->status == "completed"; }));
  EXPECT_EQ(item("userCommand")->text, "run-output\nsecond-line");
  EXPECT_TRUE(item("userCommand")->completed_at);
  EXPECT_EQ(chat().saved.pending_outputs, std::vector<std::string>{run_id});
  EXPECT_FALSE(view->hub().command_runs().runs().contains(id));
  auto* outputs = find(QStringLiteral("run-outputs"));
  ASSERT_TRUE(outputs);
  EXPECT_TRUE(outputs->isVisibleTo(window.get()));
  save_screenshot(window.get(), "command-run-finished");

  // The next message carries it to the agent, and the pending list is emptied.
  view->hub().set_composer(id, "It worked");
  view->hub().send_agent_message(id, std::nullopt);
  ASSERT_TRUE(until([&] { return !turn_texts().empty(); }));
  EXPECT_EQ(turn_texts().front(),
            "It worked\n\nOutput of commands I ran in the terminal:\n\n$ echo run-''output; echo "
            "second-''line\n```text\n" +
                item("userCommand")->text + "\n```");
  EXPECT_TRUE(chat().saved.pending_outputs.empty());

  // A second run reuses the terminal whose shell is back at its prompt.
  const std::size_t tabs = view->workspaces().layout().pane_of(id)->tabs.size();
  view->hub().columns().run_command(id, "echo again");
  ASSERT_TRUE(until([&] {
    return chat().items.back().kind == "userCommand" && chat().items.back().status == "completed";
  }));
  EXPECT_EQ(chat().items.back().text, "again");
  EXPECT_EQ(view->workspaces().layout().pane_of(id)->tabs.size(), tabs);
  EXPECT_EQ(chat().saved.run_terminal, tab);
}

TEST_F(CommandRuns, ACommandOfAgentTextIsCleanedAndSeveralLinesAreConfirmed) {
  const auto& asked = answers.buttons->asked;
  answers.buttons->queued.push_back(QStringLiteral("Cancel"));
  // An escape sequence that would retitle the terminal, and a second line.
  const std::string from_agent = "echo \x1b]0;owned\x07one-''line\r\necho two-''lines\x1b[8m";
  view->hub().columns().run_command(id, from_agent);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].details, QStringLiteral("echo one-''line\necho two-''lines"));
  QTest::qWait(1);
  EXPECT_FALSE(item("userCommand"));
  EXPECT_FALSE(chat().saved.run_terminal);

  answers.buttons->queued.push_back(QStringLiteral("Run in terminal"));
  view->hub().columns().run_command(id, from_agent);
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_TRUE(until([&] { return item("userCommand") != nullptr; }));
  EXPECT_EQ(item("userCommand")->description, "echo one-''line\necho two-''lines");
  const std::uint64_t tab = *chat().saved.run_terminal;
  ASSERT_TRUE(until([&] {
    terminal::TerminalView* t = terminal_of(tab);
    return t && t->session().engine().read_screen().find("two-lines") != std::string::npos;
  }));
  EXPECT_EQ(terminal_of(tab)->session().engine().read_screen().find("owned"), std::string::npos);

  // One line of plain text runs without a question.
  view->hub().command_runs().finish_command_run(id);
  view->hub().columns().run_command(id, "echo \x1b[31mplain");
  EXPECT_EQ(asked.size(), 2u);
  ASSERT_TRUE(until([&] { return chat().items.back().description == "echo plain"; }));
}

TEST_F(CommandRuns, TheConfirmationShowsTheCommandsAsTheyWillBeTyped) {
  // Markup in a command is text to the shell, and text in the question.
  const std::string command = "echo '<b>one</b>'\necho two";
  const auto ask = [&] {
    view->hub().columns().run_command(id, command);
    for (auto* box : view->findChildren<QMessageBox*>(QStringLiteral("confirm-command-run")))
      if (box->isVisible())
        return box;
    return static_cast<QMessageBox*>(nullptr);
  };
  QMessageBox* box = ask();
  ASSERT_TRUE(box);
  const auto labels = box->findChildren<QLabel*>();
  const auto shown = std::find_if(labels.begin(), labels.end(), [&](QLabel* label) {
    return label->text() == QString::fromStdString(command);
  });
  ASSERT_NE(shown, labels.end());
  EXPECT_EQ((*shown)->textFormat(), Qt::PlainText);
  auto* cancel = box->findChild<QPushButton*>(QStringLiteral("confirm-command-run-cancel"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(box->defaultButton(), cancel);
  cancel->click();
  QApplication::processEvents();
  EXPECT_FALSE(item("userCommand"));

  box = ask();
  ASSERT_TRUE(box);
  auto* run = box->findChild<QPushButton*>(QStringLiteral("confirm-command-run-run"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->text(), QStringLiteral("Run in terminal"));
  run->click();
  ASSERT_TRUE(item("userCommand"));
  EXPECT_EQ(item("userCommand")->description, command);
}

TEST_F(CommandRuns, ALongCommandOpensTheCommandPanelUntilItEnds) {
  // The command runs until the test lets it end, however slowly the panel comes; its loop is a
  // program of its own, as a shell's loop between two sleeps looks like a prompt waiting.
  view->hub().columns().run_command(id, "sh -c 'until [ -e go ]; do sleep 0.1; done'; echo slept");
  ASSERT_TRUE(chat().saved.run_terminal);
  const std::uint64_t tab = *chat().saved.run_terminal;
  ASSERT_TRUE(until([&] { return chat().saved.command_terminal == tab; }));
  auto* panel = find(QStringLiteral("chat-command"));
  ASSERT_TRUE(panel);
  ASSERT_TRUE(until([&] { return panel->isVisibleTo(window.get()); }));
  ASSERT_TRUE(until([&] { return terminal_of(tab) && panel->isAncestorOf(terminal_of(tab)); }));
  save_screenshot(window.get(), "command-run-panel");
  write_file(project / "go", "");
  ASSERT_TRUE(until([&] { return item("userCommand")->status == "completed"; }));
  EXPECT_EQ(item("userCommand")->text, "slept");
  EXPECT_FALSE(chat().saved.command_terminal);
  EXPECT_FALSE(find(QStringLiteral("chat-command"))->isVisibleTo(window.get()));

  // "Show terminal" brings it back, "Hide" puts it away; the tab stays.
  view->hub().show_run_terminal(id);
  EXPECT_EQ(chat().saved.command_terminal, tab);
  auto* hide = find<widgets::Control>(QStringLiteral("hide-chat-command"));
  ASSERT_TRUE(hide);
  hide->activate();
  EXPECT_FALSE(chat().saved.command_terminal);
  EXPECT_TRUE(view->workspaces().layout().contains(tab));
  view->hub().discard_run_outputs(id);
  EXPECT_TRUE(chat().saved.pending_outputs.empty());
}

// The ways a user takes a chat out of work while one of its commands runs.
struct Closing {
  const char* name;
  app::Command (*command)(std::uint64_t pane, std::uint64_t chat);
  bool removed;  // the chat leaves the window with its tab
};
void PrintTo(const Closing& closing, std::ostream* out) {
  *out << closing.name;
}

class ClosedDuringARun : public CommandRuns, public ::testing::WithParamInterface<Closing> {};

TEST_P(ClosedDuringARun, TheRunAndItsWatcherEndWithTheChat) {
  const std::vector<pid_t> before = runtime_clients();
  view->hub().columns().run_command(id, "sleep 30");
  ASSERT_TRUE(chat().saved.run_terminal);
  const std::uint64_t tab = *chat().saved.run_terminal;
  // The terminal's runtime client and the watcher's, each with the thread that started it.
  std::map<pid_t, pid_t> clients;
  ASSERT_TRUE(until([&] {
    const auto run = view->hub().command_runs().runs().find(id);
    if (run == view->hub().command_runs().runs().end() || !run->second.watcher)
      return false;
    clients.clear();
    for (pid_t client : runtime_clients()) {
      if (std::find(before.begin(), before.end(), client) != before.end())
        continue;
      if (const auto thread = starting_thread(client))
        clients.emplace(client, *thread);
    }
    return clients.size() == 2;
  }));

  const std::uint64_t pane = view->workspaces().layout().pane_of(id)->id;
  view->execute(GetParam().command(pane, id));
  EXPECT_EQ(view->hub().chats().contains(id), !GetParam().removed);
  const auto ended = [&] {
    std::size_t count = 0;
    for (const auto& [client, thread] : clients)
      count += !running(client) && !thread_runs(thread);
    return count;
  };
  // The watcher goes at once; the terminal tab stays open, and with it its client.
  ASSERT_TRUE(until([&] { return ended() == 1; }));
  QTest::qWait(300);
  EXPECT_EQ(ended(), 1u);
  EXPECT_FALSE(view->hub().command_runs().runs().contains(id));
  EXPECT_TRUE(view->workspaces().layout().contains(tab));
  if (!GetParam().removed) {
    EXPECT_EQ(item("userCommand")->status, "detached");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClosedDuringARun,
    ::testing::Values(Closing{"Delete",
                              [](std::uint64_t pane, std::uint64_t chat) {
                                return app::Command{app::Command::ClosePaneTab{pane, chat}};
                              },
                              true},
                      Closing{"Archive",
                              [](std::uint64_t, std::uint64_t chat) {
                                return app::Command{app::Command::ArchiveAgent{chat}};
                              },
                              false},
                      Closing{"MarkDone",
                              [](std::uint64_t, std::uint64_t chat) {
                                return app::Command{app::Command::MarkAgentDone{chat}};
                              },
                              false},
                      Closing{"CloseSession",
                              [](std::uint64_t, std::uint64_t chat) {
                                return app::Command{app::Command::CloseAgentSession{chat}};
                              },
                              false}),
    [](const ::testing::TestParamInfo<Closing>& each) { return std::string(each.param.name); });

TEST_F(CommandRuns, TheControlsCardRestartsAStoppedAgent) {
  // The agent's own terminal stopped: the card shows by itself.
  view->hub().agent_event(
      id, agent::event::Message{agent::make_notification(
              "quorvel/snapshot",
              json::Dynamic::parse(R"({"terminal": "agent-terminal", "state": "exited"})"))});
  auto* card = find(QStringLiteral("agent-controls-card-%1").arg(id));
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->isVisibleTo(window.get()));
  const auto labels = card->findChildren<QLabel*>();
  const auto shows = [&](const QString& text) {
    return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
      return l->text() == text && l->isVisibleTo(window.get());
    });
  };
  EXPECT_TRUE(shows(QStringLiteral("Codex stopped")));
  EXPECT_TRUE(shows(QStringLiteral(
      "After an update, restart here to continue. Your conversation is preserved.")));
  EXPECT_FALSE(find(QStringLiteral("hide-agent-controls"))->isVisibleTo(window.get()));
  save_screenshot(window.get(), "agent-controls-stopped");

  const std::uint64_t generation = chat().connection.generation;
  auto* restart = find<widgets::Control>(QStringLiteral("restart-agent"));
  ASSERT_TRUE(restart);
  ASSERT_TRUE(restart->isVisibleTo(window.get()));
  restart->activate();
  EXPECT_EQ(chat().connection.generation, generation + 1);
  EXPECT_FALSE(chat().native_state);
  ASSERT_TRUE(until([&] { return chat().connected(); }));
  EXPECT_FALSE(find(QStringLiteral("agent-controls-card-%1").arg(id))->isVisibleTo(window.get()));

  // Opened by the user, it stays whatever the state, with "Hide controls".
  view->hub().toggle_agent_controls(id);
  EXPECT_EQ(app::chat::controls_ui::card_text(chat()).note,
            "Live agent terminal. You can hide it and keep working in Chat.");
  auto* hide = find<widgets::Control>(QStringLiteral("hide-agent-controls"));
  ASSERT_TRUE(hide && hide->isVisibleTo(window.get()));
  hide->activate();
  EXPECT_FALSE(chat().controls_shown);

  // A running turn or a retired chat is not restarted.
  view->hub().agent_event(id,
                          agent::event::Message{agent::make_notification(
                              "turn/started", json::Dynamic::parse(R"({"turn": {"id": "t"}})"))});
  view->hub().reconnect_chat(id);
  EXPECT_EQ(chat().connection.generation, generation + 1);
}

TEST_F(CommandRuns, AnAgentWorksWhileItsTurnRunsUnlessItWaitsForTheUserOrStops) {
  EXPECT_FALSE(view->hub().agent_working(id));
  const auto working = [&](const std::function<void(chat::Record&)>& state) {
    chat::Record record = record_like(chat());
    record.running = true;
    state(record);
    view->hub().insert_live(id, std::move(record));
    return view->hub().agent_working(id);
  };
  EXPECT_TRUE(working([](chat::Record&) {}));
  EXPECT_FALSE(working([](chat::Record& c) {
    c.requests.push_back({.method = "item/commandExecution/requestApproval"});
  }));
  EXPECT_FALSE(working([](chat::Record& c) { c.stop_requested = true; }));
  EXPECT_FALSE(view->hub().agent_working(id + 1000));
}

// Chats whose agents run in their own runtime terminals, as they do for a user.
class InTerminalAgents : public CommandRuns {
 protected:
  InTerminalAgents() { headless = false; }
};

TEST_F(InTerminalAgents, TheAgentInItsTerminalStartsWithTheGuidanceItsChatPrepared) {
  ASSERT_TRUE(until([&] { return chat().native_state == "idle"; }, 30000))
      << chat().native_state.value_or("none");
  ASSERT_TRUE(chat().guidance);
  bool given = false;
  for (const auto& line : agents.log("codex"))
    given |= line.starts_with("args ") &&
             line.find("developer_instructions=") != std::string::npos &&
             line.find("# Quorvel session") != std::string::npos;
  EXPECT_TRUE(given);
}

TEST_F(InTerminalAgents, TheControlsCardRestartsAnAgentThatQuitInItsTerminal) {
  ASSERT_TRUE(until([&] { return chat().native_state == "idle"; }, 30000))
      << chat().native_state.value_or("none");
  ASSERT_TRUE(chat().saved.session.terminal);
  const std::string first = *chat().saved.session.terminal;
  ASSERT_TRUE(
      until([&] { return terminal_of(id) && terminal_of(id)->session().address() == first; }));

  // Opened by the user, the card holds the agent's live terminal.
  view->hub().toggle_agent_controls(id);
  auto* card = find(QStringLiteral("agent-controls-card-%1").arg(id));
  ASSERT_TRUE(card);
  ASSERT_TRUE(until(
      [&] { return card->isVisibleTo(window.get()) && card->isAncestorOf(terminal_of(id)); }));
  view->hub().toggle_agent_controls(id);

  // The agent quits in its terminal: the card shows by itself, with the way back.
  terminal_of(id)->session().input("/exit\r");
  ASSERT_TRUE(until([&] { return chat().native_state == "exited"; }, 30000))
      << chat().native_state.value_or("none");
  card = find(QStringLiteral("agent-controls-card-%1").arg(id));
  ASSERT_TRUE(card && card->isVisibleTo(window.get()));
  EXPECT_EQ(app::chat::controls_ui::card_text(chat()),
            (app::chat::controls_ui::CardText{
                "Codex stopped",
                "After an update, restart here to continue. Your conversation is preserved.", true,
                false}));
  save_screenshot(window.get(), "agent-controls-exited");
  auto* restart = find<widgets::Control>(QStringLiteral("restart-agent"));
  ASSERT_TRUE(restart && restart->isVisibleTo(window.get()));
  restart->activate();

  // A new run of the agent in a runtime terminal of its own; the card goes away.
  ASSERT_TRUE(until(
      [&] {
        return chat().native_state == "idle" && chat().saved.session.terminal &&
               *chat().saved.session.terminal != first;
      },
      30000))
      << chat().native_state.value_or("none");
  std::size_t starts = 0;
  for (const auto& line : agents.log("codex"))
    starts += line.starts_with("log ");
  EXPECT_EQ(starts, 2u);
  EXPECT_FALSE(find(QStringLiteral("agent-controls-card-%1").arg(id))->isVisibleTo(window.get()));
}

// Each provider's own interface, the fake of tests/fixtures running in a runtime terminal as
// the in-terminal agent does, and the text its input line starts with.
struct Interface {
  agent::Provider provider;
  const char* program;
  const char* prompt;
  const char* skill;  // what "/fw-review the parser" becomes in its input line
};

class DraftHandoff : public CommandRuns, public ::testing::WithParamInterface<Interface> {
 protected:
  // Starts the agent's interface and makes it the chat's, on the chat's tab.
  void start_agent() {
    const Interface& agent = GetParam();
    const core::Config config = *view->terminals().core();
    const std::string program = (agents.folder() / "bin" / agent.program).string();
    asio::io_context context;
    auto started = asio::co_spawn(
        context,
        [&]() -> asio::awaitable<std::string> {
          auto api = co_await core::api::Api::connect(config);
          if (!api)
            co_return std::string();
          core::Json params = core::Json::object();
          params["argv"] = core::Json::array({program});
          params["cwd"] = project.string();
          params["size"] = core::Json{{"cols", 120}, {"rows", 40}};
          params["labels"] = core::Json{{"app", "quorvel"}};
          params["no_parent"] = true;
          params["no_notify"] = true;
          params["env"] = core::terminal_env();
          auto run = co_await api->request("terminal.run", params);
          co_return run && (*run)["address"].is_string() ? (*run)["address"].get<std::string>()
                                                         : std::string();
        },
        asio::use_future);
    context.run();
    address = started.get();
    ASSERT_FALSE(address.empty());
    chat::Record record = record_like(chat());
    record.saved.provider = agent.provider;
    record.saved.session.terminal = address;
    record.native_state = "idle";
    view->hub().insert_live(id, std::move(record));
    view->terminals().sync_terminals();
    ASSERT_TRUE(
        until([&] { return terminal_of(id) && terminal_of(id)->session().address() == address; }));
    // The fake agent draws its input line once started, which under the sanitizers takes long.
    ASSERT_TRUE(until([&] { return input_line() == ""; }, 45000));
    ASSERT_TRUE(terminal_of(id)->session().accepts_draft(agent.provider));
  }
  // The text of the agent's input line on its screen, or none while no input line shows.
  std::optional<std::string> input_line() {
    const std::string screen = terminal_of(id)->session().engine().read_screen();
    const std::string prompt = GetParam().prompt;
    const std::size_t at = screen.rfind(prompt);
    if (at == std::string::npos)
      return std::nullopt;
    std::string line = screen.substr(at + prompt.size());
    line = line.substr(0, line.find('\n'));
    const std::size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first);
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    if (GetParam().provider == agent::Provider::Codex && line == "Ask Codex to do anything")
      line.clear();
    return line;
  }
  void set_mode(layout::WorkspaceMode mode) {
    view->execute(app::Command{app::Command::SetTabMode{mode}});
  }
  // Bytes the user types into the agent's terminal.
  void type(std::string bytes) { terminal_of(id)->session().input(std::move(bytes)); }
  std::vector<std::string> typed_lines() {
    std::vector<std::string> out;
    for (const auto& line : agents.log(GetParam().program))
      if (line.starts_with("typed "))
        out.push_back(json::Dynamic::parse(line.substr(6)).get<std::string>());
    return out;
  }

  std::string address;
};

TEST_P(DraftHandoff, TheDraftMovesIntoTheInputLineAndLeavesTheChatOnceGoneThere) {
  ASSERT_NO_FATAL_FAILURE(start_agent());
  const agent::Provider provider = GetParam().provider;

  // An empty composer hands nothing over and says nothing.
  set_mode(layout::WorkspaceMode::Terminal);
  EXPECT_FALSE(chat().handoff);
  EXPECT_FALSE(chat().composer_note);
  set_mode(layout::WorkspaceMode::Chat);

  // A skill command goes in the agent's own form.
  view->hub().set_composer(id, "/fw-review the parser");
  set_mode(layout::WorkspaceMode::Terminal);
  ASSERT_TRUE(chat().handoff);
  EXPECT_EQ(chat().handoff->sent, GetParam().skill);
  EXPECT_EQ(chat().composer_note,
            "Your Chat draft is in CLI, ready to edit or send. A copy stays in Chat until you send "
            "it.");
  ASSERT_TRUE(until([&] { return input_line() == GetParam().skill; })) << *input_line();
  EXPECT_FALSE(terminal_of(id)->session().accepts_draft(provider));
  save_screenshot(window.get(), std::string("draft-in-") + GetParam().program);

  // Back in the chat the copy stays, and sending it there too is refused.
  set_mode(layout::WorkspaceMode::Chat);
  EXPECT_EQ(chat().saved.session.draft, "/fw-review the parser");
  view->hub().send_agent_message(id, std::nullopt);
  EXPECT_EQ(chat().composer_note,
            "Your draft is also in CLI. Send it there, or clear the CLI input before sending from "
            "Chat. Both copies are saved.");
  EXPECT_TRUE(turn_texts().empty());

  // Switching again with the draft still in the input line types nothing more.
  set_mode(layout::WorkspaceMode::Terminal);
  EXPECT_TRUE(until([&] { return !terminal_of(id)->session().draft_in_flight(); }));
  EXPECT_EQ(input_line(), GetParam().skill);

  // The user clears the input line in the terminal: the hand-off ends with the chat's copy.
  for (std::size_t i = 0; i < std::string_view(GetParam().skill).size(); ++i)
    type("\x7f");
  ASSERT_TRUE(until([&] { return !chat().handoff; })) << *input_line();
  EXPECT_EQ(input_line(), "");
  EXPECT_FALSE(chat().composer_note);
  EXPECT_EQ(chat().saved.session.draft, "");
  EXPECT_EQ(chat().composer_text(), "");

  // A new draft, sent from the terminal: the agent gets it once, and the chat's copy goes.
  set_mode(layout::WorkspaceMode::Chat);
  view->hub().set_composer(id, "Fix the tests");
  set_mode(layout::WorkspaceMode::Terminal);
  ASSERT_TRUE(chat().handoff);
  ASSERT_TRUE(until([&] { return input_line() == "Fix the tests"; }));
  type("\r");
  ASSERT_TRUE(until([&] { return !chat().handoff; }));
  EXPECT_EQ(chat().saved.session.draft, "");
  EXPECT_EQ(typed_lines(), std::vector<std::string>{"Fix the tests"});
  EXPECT_TRUE(turn_texts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Providers, DraftHandoff,
    ::testing::Values(Interface{agent::Provider::Codex, "codex", "›", "$fw-review the parser"},
                      Interface{agent::Provider::Claude, "claude", "❯", "/fw-review the parser"},
                      Interface{agent::Provider::Cursor, "grok", "│ ❯", "/fw-review the parser"},
                      Interface{agent::Provider::Antigravity, "agy", "\n>",
                                "/fw-review the parser"}),
    [](const ::testing::TestParamInfo<Interface>& each) {
      return std::string(each.param.program);
    });

TEST_F(CommandRuns, ADraftTheAgentCannotTakeYetStaysInTheChat) {
  view->hub().set_composer(id, "/review the parser");
  // Codex is not ready in its terminal here: the draft stays and the note says why.
  const auto reports = [&](const char* state) {
    json::Dynamic params = json::Dynamic::object();
    params["terminal"] = "elsewhere";
    params["state"] = state;
    view->hub().agent_event(
        id, agent::event::Message{agent::make_notification("quorvel/snapshot", params)});
  };
  reports("working");
  view->hub().handoff_chat_draft(id);
  EXPECT_EQ(chat().composer_note, "CLI isn't ready for a draft yet. Your text is saved in Chat.");
  reports("idle");
  view->hub().handoff_chat_draft(id);
  EXPECT_EQ(chat().composer_note, "CLI is connecting. Your draft is saved in Chat.");
  EXPECT_FALSE(chat().handoff);
  EXPECT_EQ(chat().saved.session.draft, "/review the parser");
}

}  // namespace
}  // namespace quorvel::testing
