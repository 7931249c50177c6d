#include "agent/codex.h"

#include <thread>

#include <gtest/gtest.h>

#include "agent/fake_agents.h"

namespace quorvel::agent {
namespace {

using namespace std::chrono_literals;

// Starts with the "failed " that the event description puts before the text. A silent handshake
// and a later unanswered request both end in this same message.
const std::string kTimedOut =
    "failed Codex request timed out. Reconnect to inspect the saved conversation; the last "
    "request will not be sent again automatically.";

using testing::next_event;
using testing::remaining_events;

class CodexTest : public ::testing::Test {
 protected:
  // Built with the fixture, so the search path already leads to the fake programs when a test body
  // begins.
  testing::FakeAgents agents;
  testing::FakeClock clock;

  // Connects with an empty saved session and no earlier connection to wait for. The timing carries
  // this fixture's clock, which lets a test decide when a request is overdue.
  Started connect() {
    return Client::after_shutdown(Provider::Codex, SavedSession{}, {},
                                  testing::quick_timing(&clock));
  }
  // Moves the clock on by 91 s every 50 ms, so whatever was waiting by then is overdue.
  std::jthread clock_mover() {
    // The clock is moved again and again because a request may begin waiting only after the first
    // jump. Destroying the jthread asks it to stop and joins it, so it is gone before the clock it
    // uses.
    return std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(50ms);
        clock.advance(91s);
      }
    });
  }
};

TEST_F(CodexTest, PassesMessagesThroughInBothDirections) {
  // "$id" stands for the id of the request that matched. An "await" step holds the script until
  // the client has answered that id, which fixes the order of the messages. The extra "zeta" key
  // shows that a reply reaches the chat with its unknown fields and its key order intact.
  agents.scenario(R"({"codex": {"rules": [
      {"match": {"method": "thread/start"}, "do": [
        {"send": {"id": "$id", "result": {"thread": {"id": "t-9"}}, "zeta": [3, 1]}},
        {"send": {"id": "approve-1", "method": "item/commandExecution/requestApproval",
                  "params": {"threadId": "t-9", "command": "ls"}}},
        {"await": {"id": "approve-1"}},
        {"send": {"id": 44, "method": "fake/unknown", "params": {}}},
        {"await": {"id": 44}},
        {"send": {"method": "serverRequest/resolved", "params": {"requestId": "approve-1"}}}]}]}})");
  auto [client, events] = connect();
  EXPECT_EQ(next_event(events), "connected");
  // The chat's numbering starts at 1 although a message with id 0 has already gone out: that one
  // is the connection's own initialize request, as the log below shows.
  ASSERT_EQ(client.request("thread/start", {{"model", "gpt-a"}, {"cwd", nullptr}}), 1u);
  EXPECT_EQ(next_event(events), R"({"id":1,"result":{"thread":{"id":"t-9"}},"zeta":[3,1]})");
  EXPECT_EQ(
      next_event(events),
      R"({"id":"approve-1","method":"item/commandExecution/requestApproval","params":{"threadId":"t-9","command":"ls"}})");
  EXPECT_TRUE(client.respond("approve-1", {{"decision", "accept"}}));
  EXPECT_EQ(next_event(events), R"({"id":44,"method":"fake/unknown","params":{}})");
  EXPECT_TRUE(client.unsupported(44));
  EXPECT_EQ(next_event(events),
            R"({"method":"serverRequest/resolved","params":{"requestId":"approve-1"}})");

  // The scenario has no rule for this method, so the fake program's built-in turn answers it.
  ASSERT_EQ(client.request("turn/start", {{"threadId", "t-9"}, {"input", json::Dynamic::array()}}),
            2u);
  std::vector<std::string> methods;
  for (int i = 0; i < 6; ++i) {
    auto message = json::Dynamic::parse(next_event(events));
    // A reply has no method, so it is listed by its id, here as "reply 2". The loop takes exactly
    // six messages: the reply and five notifications.
    methods.push_back(message.value("method", "reply " + message["id"].dump()));
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"reply 2", "turn/started", "item/started",
                                               "item/agentMessage/delta", "item/completed",
                                               "turn/completed"}));

  auto done = std::move(client).shutdown();
  EXPECT_EQ(remaining_events(events), std::vector<std::string>{});
  // The log is compared only after the connection has fully stopped, so that the last lines the
  // program writes are in it.
  done.wait();
  EXPECT_EQ(
      agents.received("codex"),
      (std::vector<std::string>{
          R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"quorvel","title":"Quorvel","version":"0.1.41"}}})",
          R"({"method":"initialized","params":{}})",
          R"({"id":1,"method":"thread/start","params":{"model":"gpt-a","cwd":null}})",
          R"({"id":"approve-1","result":{"decision":"accept"}})",
          R"({"id":44,"error":{"code":-32601,"message":"This request is not supported by Quorvel."}})",
          R"({"id":2,"method":"turn/start","params":{"threadId":"t-9","input":[]}})",
      }));
  // Closing the chat's queue closed Codex's input, and Codex ended by itself.
  EXPECT_EQ(agents.log("codex").back(), "eof");
}

TEST_F(CodexTest, PagesThroughTheModelList) {
  // Splits the model list into pages of two. The first page gives the cursor "2", the second
  // request hands it back and gets gpt-c as its first model, and a null cursor then marks the last
  // page.
  agents.scenario(R"({"codex": {"page": 2}})");
  auto [client, events] = connect();
  EXPECT_EQ(next_event(events), "connected");
  client.request("model/list", {{"limit", 100}, {"includeHidden", false}});
  auto first = json::Dynamic::parse(next_event(events));
  EXPECT_EQ(first["result"]["data"].size(), 2u);
  EXPECT_EQ(first["result"]["nextCursor"], "2");
  client.request("model/list", {{"limit", 100}, {"includeHidden", false}, {"cursor", "2"}});
  auto second = json::Dynamic::parse(next_event(events));
  EXPECT_EQ(second["result"]["data"][0]["model"], "gpt-c");
  EXPECT_TRUE(second["result"]["nextCursor"].is_null());
}

TEST_F(CodexTest, UnansweredRequestFailsTheConnection) {
  // A rule with an empty "do" list swallows the request, so no answer ever comes.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "thread/start"}, "do": []}]}})");
  auto [client, events] = connect();
  EXPECT_EQ(next_event(events), "connected");
  client.request("thread/start", json::Dynamic::object());
  // Started only after "connected" has been read; moving the clock any earlier could make the
  // handshake time out instead of the request under test.
  auto mover = clock_mover();
  EXPECT_EQ(remaining_events(events), std::vector<std::string>{kTimedOut});
}

TEST_F(CodexTest, StartupFailuresTellWhatToFix) {
  const std::string kept = " Your saved conversation has been kept.";
  struct Case {
    std::string scenario;
    std::string failure;
  };
  // Recognised error output picks the advice, otherwise the exit code is quoted. In the long case
  // 9000 dots push the telling words past the 8192 bytes that count, so the message falls back to
  // exit code 3. Death by a signal leaves no exit code, which gives the general disconnect text.
  // An error reply whose message is the number 7 has no usable text and becomes "Unknown error".
  const std::vector<Case> cases = {
      {R"({"start": [{"stderr": "ENV: NODE: No such file or directory\n"}, {"exit": 127}]})",
       "Codex could not find Node.js. Make Node available in your login shell, then restart "
       "Quorvel." +
           kept},
      {R"({"start": [{"stderr": "Error loading config.toml: bad"}, {"exit": 1}]})",
       "Codex could not load its configuration. Open Codex in a terminal to fix its "
       "configuration, then reconnect." +
           kept},
      {R"({"start": [{"stderr": "error: unexpected argument '--listen' found"}, {"exit": 2}]})",
       "This Codex installation does not support the connection command. Update the Codex CLI, "
       "then reconnect." +
           kept},
      {R"({"start": [{"exit": 1}]})",
       "Codex stopped during startup (exit code 1). Open Codex in a terminal to check its "
       "setup, then reconnect." +
           kept},
      // Only the first 8192 bytes of the error output count.
      {R"({"start": [{"stderr": ")" + std::string(9000, '.') +
           R"(env: node: missing"}, {"exit": 3}]})",
       "Codex stopped during startup (exit code 3). Open Codex in a terminal to check its "
       "setup, then reconnect." +
           kept},
      {R"({"start": [{"signal": 9}]})",
       "Agent disconnected. Reconnect to load your saved conversation before sending again."},
      // Codex answers, then exits 0 once its input is closed: that exit says nothing.
      {R"({"rules": [{"match": {"method": "initialize"}, "do": [
           {"send": {"id": 0, "error": {"message": 7}}}]}]})",
       "Codex initialization failed: Unknown error"},
      {R"({"rules": [{"match": {"method": "initialize"}, "do": [
           {"send": {"id": 0, "error": {"message": "Not logged in"}}}]}]})",
       "Codex initialization failed: Not logged in"},
  };
  for (const auto& c : cases) {
    agents.scenario(R"({"codex": )" + c.scenario + "}");
    auto [client, events] = connect();
    // The failure has to be the one and only event: "connected" must not come before it when
    // start-up goes wrong.
    EXPECT_EQ(remaining_events(events), std::vector<std::string>{"failed " + c.failure})
        << c.scenario;
  }
}

// A Codex that answers its start-up with something unreadable, then exits 0 once its input is
// closed: the message was the fault, not the exit.
TEST_F(CodexTest, UnreadableAnswerDuringStartupSaysSo) {
  // Compared as a prefix below, so the message may go on with details of what could not be read.
  const std::string invalid = "failed Agent returned an invalid message";
  struct Case {
    std::string answer;
    std::string failure;
  };
  // The cases are text that is not JSON, a million nested arrays that must be reported as invalid
  // and not exhaust the stack, and a message of 20,000,000, which is over 16 MB whether that means
  // 16,000,000 or 16,777,216 bytes.
  const std::vector<Case> cases = {
      {R"({"raw": "garbage\n"})", invalid},
      {R"({"raw": ")" + std::string(1'000'000, '[') + R"(\n"})", invalid},
      {R"({"long": 20000000})", "failed Agent message exceeds 16 MB"},
  };
  for (const auto& c : cases) {
    agents.scenario(R"({"codex": {"rules": [{"match": {"method": "initialize"}, "do": [)" +
                    c.answer + "]}]}}");
    auto [client, events] = connect();
    const auto seen = remaining_events(events);
    // Has to be an ASSERT, since the next line reads the first element. The answers can be a
    // megabyte long, so only their beginning is printed.
    ASSERT_EQ(seen.size(), 1u) << c.answer.substr(0, 40);
    EXPECT_TRUE(seen[0].starts_with(c.failure)) << seen[0].substr(0, 200);
  }
}

TEST_F(CodexTest, SilentCodexTimesOutDuringStartup) {
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "initialize"}, "do": []}]}})");
  auto [client, events] = connect();
  // Here the clock moves straight after connect, because the handshake itself is what should run
  // out of time.
  auto mover = clock_mover();
  EXPECT_EQ(remaining_events(events), std::vector<std::string>{kTimedOut});
}

TEST_F(CodexTest, MissingCodexCannotStart) {
  agents.uninstall("codex");
  auto [client, events] = connect();
  // The advice is context put in front of the search's own error, and the joining colon follows
  // the full stop of the advice.
  EXPECT_EQ(
      remaining_events(events),
      std::vector<std::string>{"failed Could not start Codex. Install the Codex CLI and sign in "
                               "there, then reconnect.: Could not find codex"});
}

}  // namespace
}  // namespace quorvel::agent
