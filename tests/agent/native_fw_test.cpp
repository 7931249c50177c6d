// In-terminal agents end to end: the fake agents draw their interfaces in terminals of this
// build's own runtime, and the driver follows them through their screens and session logs.
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "agent/fake_agents.h"
#include "agent/native/serve.h"
#include "core/install.h"
#include "support/runtime.h"
#include "support/temp_home.h"

namespace quorvel::agent::native {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Dynamic;

// One row of the test table. The provider decides what the driver starts, and program names the
// fake whose log the checks read. The same string ends the test's name, so it must be unique
// within a suite and hold only characters that GoogleTest accepts in names.
struct Case {
  Provider provider;
  const char* program;
};

// Common ground of all suites here. A test connects with connect or connect_app, which fill client
// and events, then reads its way through the events with wait_for, and may disconnect and connect
// again with what it learned in the saved session. GoogleTest builds a fresh fixture for each
// test, so no log, process id or event carries over.
class NativeFw : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    core::install::replace_for_testing(testing::fw_program());
    ::setenv("SHELL", "/bin/sh", 1);
    // TearDown stops the daemon by this same name; if the two differ, the runtime of the test is
    // left behind.
    config.session = "native";
    project = fakes.folder() / "project";
    fs::create_directories(project);
    // Timing and model for the three fakes of the general suite. Tests that need something else,
    // such as the ones for agy, call scenario again before they connect.
    fakes.scenario(R"({"codex":{"tui":{"reply_ms":800,"model":"gpt-test"}},
                       "claude":{"tui":{"reply_ms":800}},
                       "grok":{"tui":{"reply_ms":800}}})");
  }
  // Lets go of the client before the runtime beneath it is stopped. Either optional may already be
  // empty after disconnect, in which case its reset does nothing.
  void TearDown() override {
    client.reset();
    events.reset();
    testing::stop_daemon(fakes.folder() / "run", "native");
  }

  // Starts a connection that runs serve directly, so that the test can choose the home folder and
  // the poll interval itself; connect_app takes the application's own way in. Saved values in the
  // session decide whether an agent is started, re-attached or resumed.
  void connect(SavedSession session) {
    const Provider provider = GetParam().provider;
    const fs::path home = fakes.folder();
    const core::Config runtime = config;
    // Everything the coroutine needs is captured by copy, because the connection goes on after
    // connect has returned. References to the session or to config members would tie it to this
    // call and to the test's later changes.
    auto started = Client::start(
        [provider, session, home, runtime](Connection& connection) -> asio::awaitable<Result<>> {
          Inputs inputs;
          inputs.provider = provider;
          inputs.session = session;
          inputs.launch.home = home;
          inputs.launch.timing = connection.timing;
          inputs.places.home = home;
          inputs.limits.poll = std::chrono::milliseconds(100);
          co_return co_await serve(runtime, inputs, connection);
        },
        {}, testing::quick_timing());
    // Emplacing destroys a client that is still held, without waiting for its connection to end.
    // Tests that reconnect therefore empty the optional first, through disconnect or let_go.
    client.emplace(std::move(started.client));
    events.emplace(std::move(started.events));
  }

  // Connects as the chat does: through the client the application starts, with the guidance the
  // chat prepared and the shutdown signals of its earlier connections.
  void connect_app(SavedSession session, std::optional<Guidance> guidance,
                   std::vector<ShutdownReceiver> earlier = {}) {
    auto started = Client::in_terminal(GetParam().provider, std::move(session), std::move(earlier),
                                       config, std::move(guidance), testing::quick_timing());
    client.emplace(std::move(started.client));
    events.emplace(std::move(started.events));
  }

  // The agent programs started in terminals, by the process ids they logged.
  std::vector<pid_t> agent_pids() const {
    // Lists every start that was logged, including agents that have since ended. The order is by
    // program and then by log line, so back() is the latest start only while a single program has
    // run. A line "pid 4321" gives 4321.
    std::vector<pid_t> out;
    for (const char* program : {"codex", "claude", "grok", "agy"}) {
      for (const auto& line : fakes.log(program)) {
        if (line.starts_with("pid "))
          out.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
      }
    }
    return out;
  }

  // Waits a while for `count` agent programs to have started; whether they have.
  bool started(std::size_t count) const {
    // Tries about three seconds, 300 rounds of 10 ms. It counts starts and not live processes, so
    // an agent that has already ended still counts.
    for (int i = 0; i < 300 && agent_pids().size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return agent_pids().size() >= count;
  }

  // Checks each logged process id for a live process. An agent that has not yet written its pid
  // line is missed, which is why tests that follow a restart use settle_agents.
  std::size_t agents_running() const {
    const auto pids = agent_pids();
    return static_cast<std::size_t>(std::count_if(pids.begin(), pids.end(), testing::running));
  }

  // Waits a while for `expected` agents to be left running for a moment (an agent just started
  // may not have logged yet), and gives how many run.
  std::size_t settle_agents(std::size_t expected) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    auto since = std::chrono::steady_clock::now();
    std::size_t count = agents_running();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
      const std::size_t now = agents_running();
      // The quiet period begins again if either this count or the one before it is off. With 1
      // expected and counts of 1, 2, 1, 1, both the 2 and the 1 after it reset the clock, and the
      // 300 ms run from there. At the deadline the latest count is returned as it is, so the
      // caller's comparison shows the wrong number.
      if (now != expected || count != expected)
        since = std::chrono::steady_clock::now();
      count = now;
      if (count == expected && std::chrono::steady_clock::now() - since >= 300ms)
        break;
    }
    return count;
  }

  // The arguments of the program's latest start in a terminal, once it has started.
  std::vector<std::string> last_args() const {
    std::vector<std::string> out;
    for (int i = 0; i < 300 && out.empty(); ++i) {
      const auto lines = fakes.log(GetParam().program);
      // An args line counts only when a pid line follows it directly, which is how a start in a
      // terminal is told from other runs of the program. The loop does not stop at a match, so the
      // last pair wins. Writing j + 1 < size, and not j < size - 1, keeps an empty log from
      // wrapping around.
      for (std::size_t j = 0; j + 1 < lines.size(); ++j) {
        if (lines[j].starts_with("args ") && lines[j + 1].starts_with("pid "))
          out = Dynamic::parse(lines[j].substr(5)).get<std::vector<std::string>>();
      }
      if (out.empty())
        std::this_thread::sleep_for(10ms);
    }
    return out;
  }

  // Gives the argument that follows the first occurrence of the flag: for "--rules", "X" it gives
  // "X". A missing flag, or one at the very end, gives an empty string, so comparing with a
  // non-empty text also proves that the flag is there.
  static std::string after(const std::vector<std::string>& args, std::string_view flag) {
    const auto found = std::find(args.begin(), args.end(), flag);
    return found != args.end() && found + 1 != args.end() ? *(found + 1) : std::string();
  }

  // Drops the chat's client and waits for its connection to end.
  void disconnect() {
    // Needs a client. The shutdown call consumes the client but leaves the optional filled, so it
    // is reset as well before the wait. The events are kept until the connection has ended, unlike
    // in let_go, which drops them first.
    auto shutdown = std::move(*client).shutdown();
    client.reset();
    shutdown.wait();
    events.reset();
  }

  // The next event whose description satisfies `wanted`; fails the test after `limit`.
  std::optional<Dynamic> wait_for(const std::function<bool(const std::string&)>& wanted,
                                  std::chrono::milliseconds limit = 20s) {
    // Events are taken in order and those that do not match are dropped for good. Successive waits
    // in a test must therefore follow the order in which the events arrive, and a later wait can't
    // be satisfied by an event from before the previous match.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events->try_pop();
      if (!event) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      const std::string text = testing::describe(*event);
      seen.push_back(text);
      // Checked before the predicate, so a failed connection ends the wait at once instead of
      // running into the limit. It also means that no test can wait for such an event.
      if (text.starts_with("failed")) {
        ADD_FAILURE() << text;
        return std::nullopt;
      }
      if (wanted(text)) {
        // Messages come back as their JSON value, so callers can read ["params"] from them. Other
        // events, such as "connected", come back as their description in a JSON string.
        if (const auto* message = std::get_if<event::Message>(&*event))
          return message->value;
        return Dynamic(text);
      }
    }
    ADD_FAILURE() << "nothing wanted came; last: " << (seen.empty() ? "" : seen.back());
    return std::nullopt;
  }

  // The needle is copied into the predicate, which outlives this call. The search runs over plain
  // text, so needles must match the compact form of the JSON, without spaces after colons.
  static std::function<bool(const std::string&)> has(std::string needle) {
    return [needle](const std::string& text) { return text.find(needle) != std::string::npos; };
  }

  // Both texts must occur in the same event. The needle may sit anywhere in the snapshot, so it
  // should be specific enough not to match an older item of the conversation.
  std::optional<Dynamic> snapshot_where(const std::string& needle) {
    return wait_for([needle](const std::string& text) {
      return text.find("quorvel/snapshot") != std::string::npos &&
             text.find(needle) != std::string::npos;
    });
  }

  // The first snapshot of an idle agent whose conversation is known.
  std::optional<Dynamic> idle_in_conversation() {
    // The needle for threadId ends with an opening quote, so a snapshot in which the id is still
    // null does not match.
    return wait_for([](const std::string& text) {
      return text.find("quorvel/snapshot") != std::string::npos &&
             text.find(R"("threadId":")") != std::string::npos &&
             text.find(R"("state":"idle")") != std::string::npos;
    });
  }

  // The screen of `terminal`, through a runtime connection of the test's own.
  std::string screen(const std::string& terminal) {
    asio::io_context context;
    // The lambda itself goes to co_spawn, which keeps it alive while its coroutine runs.
    auto future = asio::co_spawn(
        context,
        [&]() -> asio::awaitable<std::string> {
          // Errors of the connection or of the read are returned as text in place of the screen,
          // so the caller's search fails without an exception.
          auto api = co_await core::api::Api::connect(config);
          if (!api)
            co_return api.error().text();
          const Dynamic params = {{"terminal", terminal}};
          auto read = co_await api->request("terminal.read", params);
          co_return read ? (*read)["text"].get<std::string>() : read.error().text();
        },
        asio::use_future);
    // The coroutine runs on this thread, inside run. Calling get first would block forever, as
    // nothing else drives the context. The captures by reference hold because run returns before
    // the locals go away.
    context.run();
    return future.get();
  }

  // Counts the "log " lines of the program under test. The resume test uses it to tell a
  // re-attached agent, where the count stays at 1, from a new start, which makes it 2.
  std::size_t starts() const {
    std::size_t count = 0;
    for (const auto& line : fakes.log(GetParam().program))
      count += line.starts_with("log ");
    return count;
  }

  // Only hands the request over; the result arrives later as an event. Snapshots carry client_id
  // back under "local", which lets a test recognise its own message. A failed ASSERT here leaves
  // this helper but not the test that called it.
  void send(const std::string& text, const std::string& client_id) {
    Dynamic params = {{"input", Dynamic::array({{{"type", "text"}, {"text", text}}})},
                      {"clientUserMessageId", client_id}};
    ASSERT_TRUE(client->request("turn/start", params));
  }

  // Declared first, so the fakes exist before config takes its defaults and are destroyed after
  // the client and the events.
  testing::FakeAgents fakes;
  core::Config config = core::Config::defaults();
  fs::path project;
  // Filled and emptied together with events. Both are empty between a disconnect and the next
  // connect, and wait_for and send must not be called then.
  std::optional<Client> client;
  std::optional<EventReceiver> events;
  // Descriptions of all events that wait_for has taken, matching or not; the latest one is shown
  // when a wait runs out.
  std::vector<std::string> seen;
};

// One conversation taken through its whole life. The parts build on each other: the terminal and
// thread id learned in the first connection are what the second re-attaches to and the third
// resumes from.
TEST_P(NativeFw, TypedMessageInterruptReattachExitAndResume) {
  SavedSession session;
  session.cwd = project;
  connect(session);
  const auto announced = wait_for(has("quorvel/session"));
  ASSERT_TRUE(announced);
  const std::string terminal = (*announced)["params"]["terminal"].get<std::string>();
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));

  send("hello there", "local-1");
  ASSERT_TRUE(wait_for(has(R"("result":{"turn":{"id":"core-1"}})")));
  // Confirmation is a step of its own: the result of turn/start names the turn, while this
  // snapshot shows that the typed message was matched to the id the chat gave it.
  const auto confirmed = snapshot_where(R"("local":"local-1")");
  ASSERT_TRUE(confirmed);
  const auto replied = snapshot_where(R"("text":"Echo: hello there")");
  ASSERT_TRUE(replied);
  const Dynamic& params = (*replied)["params"];
  bool user_item = false;
  for (const auto& item : params["items"])
    user_item = user_item || (item["kind"] == "userMessage" && item["text"] == "hello there");
  EXPECT_TRUE(user_item) << params.dump();
  // The snapshot names the session log it was read from. The message is looked for in that file
  // and on the terminal's screen, so both sources the driver follows are checked independently of
  // its snapshots.
  const std::string log_path = params["log"].get<std::string>();
  std::ifstream log_file(log_path);
  const std::string logged((std::istreambuf_iterator<char>(log_file)), {});
  EXPECT_NE(logged.find("hello there"), std::string::npos);
  EXPECT_NE(screen(terminal).find("> hello there"), std::string::npos);

  // Interrupt a running turn.
  send("a long job", "local-2");
  // Waiting for the working state first makes sure that the interrupt meets a running turn and not
  // an agent that is still idle.
  ASSERT_TRUE(snapshot_where(R"("state":"working")"));
  ASSERT_TRUE(client->request("turn/interrupt", Dynamic::object()));
  ASSERT_TRUE(wait_for(has(R"("result":{})")));
  // Everything up to the interrupt's result has been consumed, so this idle snapshot is one that
  // came after it.
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));
  const auto lines = fakes.log(GetParam().program);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "interrupted"), lines.end());

  // The application restarts: the next connection re-attaches the same running terminal.
  const std::string thread = params["threadId"].get<std::string>();
  disconnect();
  // With both the terminal and the thread saved, a connection prefers the live terminal: the same
  // id is announced again and the count of starts stays at 1.
  session.terminal = terminal;
  session.thread_id = thread;
  connect(session);
  const auto again = wait_for(has("quorvel/session"));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["params"]["terminal"], terminal);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  EXPECT_EQ(starts(), 1u);

  // The agent exits; the chat sees it, and the next connection resumes the conversation.
  send("/exit", "local-3");
  ASSERT_TRUE(snapshot_where(R"("state":"exited")"));
  disconnect();
  // The session still names the terminal whose agent has exited. The connection must open another
  // terminal and use the thread id to go on with the conversation.
  connect(session);
  const auto resumed = wait_for(has("quorvel/session"));
  ASSERT_TRUE(resumed);
  EXPECT_NE((*resumed)["params"]["terminal"], terminal);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));
  EXPECT_EQ(starts(), 2u);
  // This local string hides the fixture's last_args method for the rest of the test. It keeps the
  // latest args line that mentions the thread; the bare word "resume" is searched for, so it
  // matches as a subcommand as well as within a flag.
  std::string last_args;
  for (const auto& line : fakes.log(GetParam().program)) {
    if (line.starts_with("args ") && line.find(thread) != std::string::npos)
      last_args = line;
  }
  EXPECT_NE(last_args.find("resume"), std::string::npos) << last_args;
  send("once more", "local-4");
  ASSERT_TRUE(snapshot_where(R"("text":"Echo: once more")"));
}

// Gives names such as Providers/NativeFw.TypedMessageInterruptReattachExitAndResume/codex, which
// can be used to filter for one provider.
INSTANTIATE_TEST_SUITE_P(Providers, NativeFw,
                         ::testing::Values(Case{Provider::Codex, "codex"},
                                           Case{Provider::Claude, "claude"},
                                           Case{Provider::Cursor, "grok"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

// Adds nothing to the fixture. A separate class is needed because GoogleTest applies a parameter
// list to all TEST_Ps of a suite, and this test also runs for Antigravity. The other derived
// suites exist for the same reason, with lists of their own.
class NativeFwGuidance : public NativeFw {};

TEST_P(NativeFwGuidance, ReachesTheProgramAsTheApplicationStartsIt) {
  // The pieces join into one JSON object. Inside the raw strings \t and \n stay as two characters
  // each, and become a tab and a line break only when the JSON is parsed.
  fakes.scenario(std::string(R"({"codex":{"instructions":"Keep the changelog."},)") +
                 R"("agy":{"start":[{"raw":"gemini-pro\tGemini Pro\n"}],)" +
                 R"("tui":{"status_helper":")" + QUORVEL_BINARY + R"("}}})");
  const fs::path folder = fakes.folder() / "sessions" / "7";
  const Guidance guidance{folder, "Follow the house rules.", std::nullopt};
  SavedSession session;
  session.cwd = project;
  connect_app(session, guidance);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));

  const auto args = last_args();
  switch (GetParam().provider) {
    case Provider::Codex:
      // Must stop the test when it fails: with fewer than two arguments, size() - 2 would wrap
      // around and index far outside the vector.
      ASSERT_GE(args.size(), 2u);
      EXPECT_EQ(args[args.size() - 2], "-c");
      // The instructions from the scenario come first, then a blank line, then the guidance, so
      // the chat's rules add to the user's and do not replace them. The \n\n is expected as escape
      // sequences within the quoted value, not as real line breaks.
      EXPECT_EQ(args.back(),
                R"(developer_instructions="Keep the changelog.\n\nFollow the house rules.")");
      break;
    case Provider::Claude:
      EXPECT_EQ(after(args, "--append-system-prompt"), "Follow the house rules.");
      break;
    case Provider::Cursor:
      EXPECT_EQ(after(args, "--rules"), "Follow the house rules.");
      break;
    case Provider::Antigravity:
      // Here the guidance travels in files below the session folder, and the command line only
      // points at them. That is why the contents of AGENTS.md are checked and not an argument.
      EXPECT_EQ(after(args, "--add-dir"), (folder / "antigravity").string());
      EXPECT_EQ(after(args, "--settings"), (folder / "antigravity-settings.json").string());
      EXPECT_EQ(testing::read_file(folder / "antigravity" / "AGENTS.md"),
                "Follow the house rules.");
      EXPECT_TRUE(fs::exists(folder / "antigravity" / ".agents" / "mcp_config.json"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, NativeFwGuidance,
    ::testing::Values(Case{Provider::Codex, "codex"}, Case{Provider::Claude, "claude"},
                      Case{Provider::Cursor, "grok"}, Case{Provider::Antigravity, "agy"}),
    [](const auto& param_info) { return std::string(param_info.param.program); });

class NativeFwHandoff : public NativeFw {};

// Counterpart to re-attaching: the saved terminal still runs, but a handoff note in the guidance
// makes the connection replace its agent instead of joining it.
TEST_P(NativeFwHandoff, AMovedChatRestartsItsIdleAgentWithTheNote) {
  const fs::path folder = fakes.folder() / "sessions" / "7";
  Guidance guidance{folder, "Follow the house rules.", std::nullopt};
  SavedSession session;
  session.cwd = project;
  connect_app(session, guidance);
  const auto announced = wait_for(has("quorvel/session"));
  ASSERT_TRUE(announced);
  const auto known = idle_in_conversation();
  ASSERT_TRUE(known);
  disconnect();
  // The pid line may lag behind the snapshots, so the start is awaited before live agents are
  // counted. The count of 1 after disconnect shows that ending a connection leaves the agent
  // running.
  ASSERT_TRUE(started(1));
  EXPECT_EQ(agents_running(), 1u);

  // The chat was moved here from another agent: the running agent has not seen the note.
  session.terminal = (*announced)["params"]["terminal"].get<std::string>();
  session.thread_id = (*known)["params"]["threadId"].get<std::string>();
  guidance.handoff = "handoff-1.md";
  connect_app(session, guidance);
  const auto again = wait_for(has("quorvel/session"));
  ASSERT_TRUE(again);
  EXPECT_NE((*again)["params"]["terminal"], *session.terminal);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(started(2));
  // Two checks that belong together: exactly two starts in all, and one process left, so the old
  // agent has ended and the restart happened once.
  EXPECT_EQ(agent_pids().size(), 2u);
  EXPECT_EQ(settle_agents(1), 1u);

  // The restarted agent resumes its conversation and loads the session skill first.
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));
  send("go on", "local-1");
  // Matches only the beginning of the reply, because the agent echoes the longer text that was
  // typed and not just "go on".
  ASSERT_TRUE(snapshot_where(R"("text":"Echo: )"));
  std::string typed;
  for (const auto& line : fakes.log(GetParam().program)) {
    // The latest typed line wins. The log holds the text as a JSON string, and parsing it restores
    // the line breaks that the expected text contains.
    if (line.starts_with("typed "))
      typed = Dynamic::parse(line.substr(6)).get<std::string>();
  }
  EXPECT_EQ(typed, "Use the Quorvel session skill at " +
                       (folder / "skills" / "quorvel-session" / "SKILL.md").string() +
                       " for this conversation. Then handle this request:\n\ngo on");
}

INSTANTIATE_TEST_SUITE_P(Providers, NativeFwHandoff,
                         ::testing::Values(Case{Provider::Codex, "codex"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

class NativeFwLetGo : public NativeFw {
 protected:
  // The chat lets go of the connection at once: it drops its events and closes its requests.
  ShutdownReceiver let_go() {
    // Drops the events before the shutdown and does not wait, so work in progress is cut off with
    // nobody listening. The caller either waits on the returned receiver or hands it to the next
    // connection.
    events.reset();
    auto shutdown = std::move(*client).shutdown();
    client.reset();
    return shutdown;
  }
};

// Three ways to lose sight of an agent while it starts or restarts. The first two must leave no
// process behind, the third exactly one, and each part relies on the previous one having left
// none.
TEST_P(NativeFwLetGo, NoAgentIsLeftRunningBesideTheOneTheChatKnows) {
  SavedSession session;
  session.cwd = project;

  // A start that the chat never hears of.
  connect_app(session, std::nullopt);
  let_go().wait();
  // The count is probably 0 at first in any case; what matters is that it stays there for 300 ms,
  // in which a late start would show itself.
  EXPECT_EQ(settle_agents(0), 0u);

  // A restart for a moved chat that the chat never hears of.
  connect_app(session, std::nullopt);
  const auto announced = wait_for(has("quorvel/session"));
  ASSERT_TRUE(announced);
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));
  disconnect();
  // A copy, so that session keeps no terminal and the third part can use it to start a fresh
  // agent.
  SavedSession known = session;
  known.terminal = (*announced)["params"]["terminal"].get<std::string>();
  connect_app(known, Guidance{fakes.folder() / "sessions" / "7", "Rules.", "handoff-1.md"});
  let_go().wait();
  EXPECT_EQ(settle_agents(0), 0u);

  // The chat reconnects while its agent restarts for another model: the next connection starts
  // the one agent that runs.
  connect_app(session, std::nullopt);
  const auto again = wait_for(has("quorvel/session"));
  ASSERT_TRUE(again);
  const auto idle = idle_in_conversation();
  ASSERT_TRUE(idle);
  // Taken before the model change, to prove at the end that the one survivor is not this process.
  // Only one program runs in this suite, so back() is the latest start.
  const pid_t first = agent_pids().back();
  known.terminal = (*again)["params"]["terminal"].get<std::string>();
  known.thread_id = (*idle)["params"]["threadId"].get<std::string>();
  Dynamic params = {{"input", Dynamic::array({{{"type", "text"}, {"text", "hi"}}})},
                    {"model", "gpt-b"}};
  // The result is deliberately not awaited: letting go right after the request is what makes the
  // reconnect overlap with the restart.
  ASSERT_TRUE(client->request("turn/start", params));
  auto earlier = let_go();
  // Passing the earlier receiver tells the new connection about the one still shutting down, so
  // the two need not both own an agent.
  connect_app(known, std::nullopt, {earlier});
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  EXPECT_EQ(settle_agents(1), 1u);
  EXPECT_FALSE(testing::running(first));
}

INSTANTIATE_TEST_SUITE_P(Providers, NativeFwLetGo,
                         ::testing::Values(Case{Provider::Codex, "codex"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

class NativeFwQuestion : public NativeFw {};

// Follows one question from the screen to the chat and back. The answer names the option by its
// label, and the fake's log shows which option the key presses really chose.
TEST_P(NativeFwQuestion, QuestionOnScreenIsOfferedAndAnsweredByKeys) {
  SavedSession session;
  session.cwd = project;
  connect(session);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));

  send("ask", "local-1");
  const auto asked = snapshot_where(R"("state":"blocked")");
  ASSERT_TRUE(asked);
  const Dynamic& request = (*asked)["params"]["question"];
  ASSERT_TRUE(request.is_object()) << asked->dump();
  // Only the prefix is fixed; the rest of the id varies, so the answer below copies it from the
  // snapshot.
  EXPECT_TRUE(request["id"].get<std::string>().starts_with("native-question-"));
  const Dynamic& question = request["questions"][0];
  EXPECT_EQ(question["question"], "Which colour should the button be?");
  EXPECT_EQ(question["multiSelect"], false);
  ASSERT_EQ(question["options"].size(), 3u);
  EXPECT_EQ(question["options"][1]["label"], "Green");
  EXPECT_EQ(question["options"][1]["description"], "The colour of go");
  const std::string key = question["id"].get<std::string>();

  // A stale request id is refused before any key is pressed.
  Dynamic stale = {{"requestId", "native-question-0"},
                   {"answers", {{key, {{"answers", {"Green"}}}}}}};
  // The request itself is accepted and the refusal comes as an event. The valid answer that
  // follows still works, which shows that the stale one left the question open.
  ASSERT_TRUE(client->request("quorvel/answerQuestion", stale));
  ASSERT_TRUE(wait_for(has("The question changed before your answer was sent")));

  Dynamic answer = {{"requestId", request["id"]}, {"answers", {{key, {{"answers", {"Green"}}}}}}};
  ASSERT_TRUE(client->request("quorvel/answerQuestion", answer));
  ASSERT_TRUE(wait_for(has(R"("result":{})")));
  const auto lines = fakes.log(GetParam().program);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "answered Green"), lines.end());
  const auto went_on = snapshot_where(R"("text":"You chose Green")");
  ASSERT_TRUE(went_on);
  EXPECT_TRUE((*went_on)["params"]["question"].is_null());
}

class NativeFwForm : public NativeFw {};

// The form takes two answers in turn. Submitting the ticks does not finish it but leads to a
// review page, which is offered as a question of its own and must be answered too.
TEST_P(NativeFwForm, MultiSelectFormThenItsReviewPage) {
  SavedSession session;
  session.cwd = project;
  connect(session);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));

  send("ask many", "local-1");
  const auto asked = snapshot_where(R"("multiSelect":true)");
  ASSERT_TRUE(asked);
  const Dynamic& form = (*asked)["params"]["question"];
  EXPECT_EQ(form["questions"][0]["question"], "Which features?");
  // Answers are keyed by the question's id, here "answer", and a multi-select question takes
  // several labels in one list.
  Dynamic ticks = {{"requestId", form["id"]},
                   {"answers", {{"answer", {{"answers", {"Auth", "Export"}}}}}}};
  ASSERT_TRUE(client->request("quorvel/answerQuestion", ticks));
  ASSERT_TRUE(wait_for(has(R"("result":{})")));

  const auto review = snapshot_where(R"("id":"review")");
  ASSERT_TRUE(review);
  const Dynamic& page = (*review)["params"]["question"];
  EXPECT_NE(page["questions"][0]["question"].get<std::string>().find("Auth, Export"),
            std::string::npos)
      << page.dump();
  // Uses the id of the review page, not the form's, since the question on screen has changed and
  // an outdated id is refused.
  Dynamic submit = {{"requestId", page["id"]},
                    {"answers", {{"review", {{"answers", {"Submit answers"}}}}}}};
  ASSERT_TRUE(client->request("quorvel/answerQuestion", submit));
  ASSERT_TRUE(wait_for(has(R"("result":{})")));
  ASSERT_TRUE(snapshot_where(R"("text":"You chose Auth, Export")"));
}

INSTANTIATE_TEST_SUITE_P(Providers, NativeFwForm,
                         ::testing::Values(Case{Provider::Claude, "claude"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

class NativeFwAntigravity : public NativeFw {};

TEST_P(NativeFwAntigravity, StartsTypesAndConfirmsAPermission) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the permission prompt typed after the first reply never reaches a
  // snapshot within the test's limit; until that is understood the plain build covers it.
  GTEST_SKIP() << "not reliable under AddressSanitizer yet";
#endif
  // The start entry prints one model line, an id and a display name parted by a tab. The session
  // below asks for the model by that id.
  fakes.scenario(std::string(R"({"agy":{"start":[{"raw":"gemini-pro-low\tGemini Pro (Low)\n"}],)"
                             R"("tui":{"reply_ms":800,"status_helper":")") +
                 QUORVEL_BINARY + R"("}}})");
  SavedSession session;
  session.cwd = project;
  session.model = "gemini-pro-low";
  connect(session);
  const auto announced = wait_for(has("quorvel/session"));
  ASSERT_TRUE(announced);
  ASSERT_TRUE(wait_for([](const std::string& t) { return t == "connected"; }));
  ASSERT_TRUE(snapshot_where(R"("state":"idle")"));

  // The program was given its settings, whose status-line command is this build's own
  // executable: the status it wrote names the conversation, and with it the transcript.
  std::string settings;
  for (const auto& line : fakes.log("agy")) {
    if (line.starts_with("settings "))
      settings = line;
  }
  // The inner quotes are part of the command, so a helper path with spaces stays one word when a
  // shell expands the variable.
  EXPECT_NE(settings.find(R"("command":"\"$QUORVEL_AGY_HELPER\" --antigravity-status")"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find(R"("toolPermission":"request-review")"), std::string::npos);

  send("hello agy", "local-1");
  ASSERT_TRUE(wait_for(has(R"("result":{"turn":{"id":"core-1"}})")));
  const auto replied = snapshot_where(R"("text":"Echo: hello agy")");
  ASSERT_TRUE(replied);
  const Dynamic& params = (*replied)["params"];
  EXPECT_NE(params["log"].get<std::string>().find(".gemini/antigravity-cli/brain/"),
            std::string::npos);
  EXPECT_TRUE(params["threadId"].is_string());
  const auto lines = fakes.log("agy");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "status idle 0"), lines.end());

  send("ask", "local-2");
  // The permission prompt takes the same path as a question: the state is blocked, and the answer
  // goes back by label under the key "permission".
  const auto asked = snapshot_where(R"("header":"Antigravity permission")");
  ASSERT_TRUE(asked);
  const Dynamic& request = (*asked)["params"]["question"];
  EXPECT_EQ((*asked)["params"]["state"], "blocked");
  EXPECT_EQ(request["questions"][0]["options"][1]["label"], "No, deny");
  Dynamic answer = {{"requestId", request["id"]},
                    {"answers", {{"permission", {{"answers", {"No, deny"}}}}}}};
  ASSERT_TRUE(client->request("quorvel/answerQuestion", answer));
  ASSERT_TRUE(wait_for(has(R"("result":{})")));
  ASSERT_TRUE(snapshot_where(R"("text":"You chose No, deny")"));
}

INSTANTIATE_TEST_SUITE_P(Providers, NativeFwAntigravity,
                         ::testing::Values(Case{Provider::Antigravity, "agy"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

INSTANTIATE_TEST_SUITE_P(Providers, NativeFwQuestion,
                         ::testing::Values(Case{Provider::Codex, "codex"},
                                           Case{Provider::Claude, "claude"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.program);
                         });

}  // namespace
}  // namespace quorvel::agent::native
