// The adapter with Claude Code, against the fake program's stream-json side.
#include <thread>

#include <gtest/gtest.h>

#include "agent/client.h"
#include "agent/fake_agents.h"

namespace quorvel::agent {
namespace {

using namespace std::chrono_literals;

// Runs a real `Client` against a fake program, with a clock the test moves by hand. A test sets
// its scenario and session first, calls `connect`, then `begin`, and reads the events strictly in
// order, since each `next` takes one.
class ClaudeTest : public ::testing::Test {
 protected:
  testing::FakeAgents agents;
  testing::FakeClock clock;
  // One instance serves the whole test, so an id has the same placeholder in events, command lines
  // and received messages.
  testing::UuidNames names;
  // Must be declared after `agents`, because its initializer reads the fake program's folder.
  SavedSession session = [this] {
    SavedSession out;
    out.cwd = agents.folder();
    out.model = "default";
    out.effort = "medium";
    return out;
  }();

  // Passes `session` as it is now, so a test has to change it before this call.
  Started connect() {
    return Client::after_shutdown(Provider::Claude, session, {}, testing::quick_timing(&clock));
  }
  std::string next(EventReceiver& events) { return names(testing::next_event(events)); }

  // Opens the conversation and starts a turn with `prompt`, taking the events of its start.
  void begin(Client& client, EventReceiver& events, std::string prompt,
             std::string permissions = "ask", std::string model = "default") {
    // The conversation is opened only once. The first call therefore uses request ids 1 and 2, and
    // each later one adds a single id; the literal ids in the tests rely on this.
    if (!opened_) {
      ASSERT_EQ(testing::next_event(events), "connected");
      client.request("thread/start", json::Dynamic::object());
      ASSERT_EQ(next(events), R"({"id":1,"result":{"thread":{"id":"<uuid1>"}}})");
      opened_ = true;
    }
    json::Dynamic params = json::Dynamic::object();
    // The events still carry the conversation's own id, so this value has no effect on them.
    params["threadId"] = "unread";
    params["input"] = json::Dynamic::array({{{"type", "text"}, {"text", prompt}}});
    params["clientUserMessageId"] = "quorvel-1-" + prompt;
    params["model"] = model;
    params["effort"] = "medium";
    params["quorvelPermissions"] = permissions;
    params["fast"] = false;
    const auto id = client.request("turn/start", std::move(params));
    ASSERT_TRUE(id);
    // The reply comes before the start event and the user item; reading them in another order
    // would fail.
    auto reply = json::Dynamic::parse(testing::next_event(events));
    ASSERT_EQ(reply["id"], *id) << reply.dump();
    // Stored in placeholder form, because `completed` pastes it into the expected text.
    turn_ = names(reply["result"]["turn"]["id"].get<std::string>());
    EXPECT_EQ(next(events),
              R"({"method":"turn/started","params":{"threadId":"<uuid1>","turn":{"id":")" + turn_ +
                  R"("}}})");
    auto user = json::Dynamic::parse(next(events));
    EXPECT_EQ(user["params"]["item"]["type"], "userMessage");
    EXPECT_EQ(user["params"]["item"]["clientId"], "quorvel-1-" + prompt);
  }
  // The events of the default turn of the fake program, from the agent's first text on.
  void expect_default_turn(EventReceiver& events) {
    // The tool call arrives twice under the id "tool-1", first in progress, then completed with
    // its output.
    const std::vector<std::string> expected = {
        R"({"method":"item/agentMessage/delta","params":{"threadId":"<uuid1>","itemId":"msg-1","delta":"Looking"}})",
        R"({"method":"item/completed","params":{"threadId":"<uuid1>","item":{"type":"agentMessage","id":"msg-1","text":"Looking"}}})",
        R"({"method":"item/completed","params":{"threadId":"<uuid1>","item":{"type":"commandExecution","id":"tool-1","description":"Run ls","command":"Bash\n{\n  \"command\": \"ls\"\n}","status":"inProgress"}}})",
        R"({"method":"item/completed","params":{"threadId":"<uuid1>","item":{"type":"commandExecution","id":"tool-1","description":"Run ls","command":"Bash\n{\n  \"command\": \"ls\"\n}","status":"completed","aggregatedOutput":"a.txt"}}})",
        completed("completed"),
    };
    for (const auto& line : expected)
      EXPECT_EQ(next(events), line);
  }
  // `error` is inserted as raw JSON, so a caller passes a whole object or leaves null. `begin`
  // must have run, or the turn id is empty.
  std::string completed(std::string status, std::string error = "null") {
    return R"({"method":"turn/completed","params":{"threadId":"<uuid1>","turn":{"id":")" + turn_ +
           R"(","status":")" + status + R"(","items":[],"error":)" + error + "}}}";
  }
  // The program's command lines, one per start.
  std::vector<std::string> starts() {
    std::vector<std::string> out;
    // The log holds other lines too; those starting with "args " carry a command line, and the
    // five characters of the prefix are cut off.
    for (const auto& line : agents.log("claude")) {
      if (line.starts_with("args "))
        out.push_back(names(line.substr(5)));
    }
    return out;
  }
  // `conversation` is the whole flag: "--session-id=" for a new conversation, "--resume=" for a
  // saved one.
  std::string args(std::string mode, std::string conversation, std::string model = "default") {
    return R"(["--print","--input-format","stream-json","--output-format","stream-json",)"
           R"("--verbose","--include-partial-messages","--permission-mode",")" +
           mode + R"(","--permission-prompt-tool","stdio",")" + conversation + R"(","--model=)" +
           model + R"(","--effort=medium","--settings","{\"fastMode\":false}"])";
  }

  std::string turn_;

 private:
  bool opened_ = false;
};

TEST_F(ClaudeTest, TurnFromUserMessageToCompletion) {
  auto [client, events] = connect();
  begin(client, events, "List files");
  expect_default_turn(events);
  // Waiting for the shutdown lets the exchange finish before the fake program's records are read.
  std::move(client).shutdown().wait();
  EXPECT_EQ(
      names(agents.received("claude")),
      (std::vector<std::string>{
          R"({"type":"control_request","request_id":"initialize","request":{"subtype":"initialize"}})",
          // The user line and the user item share one id.
          R"({"type":"user","message":{"role":"user","content":"List files"},"session_id":"<uuid1>","parent_tool_use_id":null,"uuid":"<uuid3>"})",
      }));
  // The "ask" permission becomes the "manual" mode on the command line.
  EXPECT_EQ(starts(), std::vector<std::string>{args("manual", "--session-id=<uuid1>")});
}

TEST_F(ClaudeTest, DeclineReachesTheProgramAsDeny) {
  // The fake program asks for permission, waits for the answer, then cancels the request that was
  // just answered and ends the turn with an error. The error list holds a number among its
  // strings.
  agents.scenario(R"({"claude": {"rules": [{"match": {"type": "user"}, "do": [
      {"send": {"type": "control_request", "request_id": "perm-1", "request": {
        "subtype": "can_use_tool", "tool_name": "Bash", "input": {"command": "rm -rf build"}}}},
      {"await": {"type": "control_response"}},
      {"send": {"type": "control_cancel_request", "request_id": "perm-1"}},
      {"send": {"type": "result", "is_error": true, "errors": ["Tool denied", 3, "Stopped"]}}]}]}})");
  auto [client, events] = connect();
  begin(client, events, "Clean");
  // The request shown to the chat joins the tool name and its indented input into one command
  // text.
  EXPECT_EQ(
      next(events),
      R"({"id":"perm-1","method":"item/commandExecution/requestApproval","params":{"threadId":"<uuid1>","command":"Bash\n{\n  \"command\": \"rm -rf build\"\n}"}})");
  client.respond("perm-1", {{"decision", "decline"}});
  // Resolved also after the chat's answer.
  EXPECT_EQ(
      next(events),
      R"({"method":"serverRequest/resolved","params":{"threadId":"<uuid1>","requestId":"perm-1"}})");
  // The strings are joined by a line break and the 3 is left out: "Tool denied", 3, "Stopped"
  // gives two lines.
  EXPECT_EQ(next(events), completed("failed", R"({"message":"Tool denied\nStopped"})"));
  std::move(client).shutdown().wait();
  EXPECT_EQ(
      agents.received("claude").back(),
      R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":{"behavior":"deny","message":"Declined in Quorvel"}}})");
}

TEST_F(ClaudeTest, ReadOnlyConnectionDeclinesBashButAsksQuestions) {
  // Set before `connect`, so the first program already starts in plan mode.
  session.permissions = Permissions::ReadOnly;
  // Two permission requests in one turn, a command and then a question. The second is sent only
  // after the first was answered.
  agents.scenario(R"({"claude": {"rules": [{"match": {"type": "user"}, "do": [
      {"send": {"type": "control_request", "request_id": "perm-1", "request": {
        "subtype": "can_use_tool", "tool_name": "Bash", "input": {"command": "make"}}}},
      {"await": {"type": "control_response"}},
      {"send": {"type": "control_request", "request_id": "perm-2", "request": {
        "subtype": "can_use_tool", "tool_name": "AskUserQuestion", "input": {"questions": [
          {"question": "Which branch?", "header": "Branch", "multiSelect": false,
           "options": [{"label": "main", "description": "The default"}]}]}}}},
      {"await": {"type": "control_response"}},
      {"send": {"type": "result", "is_error": false}}]}]}})");
  auto [client, events] = connect();
  begin(client, events, "Build", "readOnly");
  // No approval request for perm-1 reaches the chat: the client answers it alone and reports an
  // error event instead.
  EXPECT_EQ(
      next(events),
      R"({"method":"error","params":{"threadId":"<uuid1>","error":{"message":"This operation was declined in Plan mode. Change permissions in the footer to allow it."}}})");
  // The question's text also serves as its id, so the answer below is keyed by "Which branch?".
  EXPECT_EQ(
      next(events),
      R"({"id":"perm-2","method":"item/tool/requestUserInput","params":{"threadId":"<uuid1>","questions":[{"id":"Which branch?","question":"Which branch?","header":"Branch","multiSelect":false,"options":[{"label":"main","description":"The default"}]}]}})");
  client.respond("perm-2", {{"answers", {{"Which branch?", {{"answers", {"main"}}}}}}});
  EXPECT_EQ(next(events), completed("completed"));
  std::move(client).shutdown().wait();
  const auto received = agents.received("claude");
  // The initialize request, the user line and one answer for each of the two permission requests.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(
      received[2],
      R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":{"behavior":"deny","message":"Declined in Quorvel"}}})");
  // The original questions go back along with the answers, and the one-item list becomes the plain
  // string "main".
  EXPECT_EQ(
      received[3],
      R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-2","response":{"behavior":"allow","updatedInput":{"questions":[{"question":"Which branch?","header":"Branch","multiSelect":false,"options":[{"label":"main","description":"The default"}]}],"answers":{"Which branch?":"main"}}}}})");
  // A single start: the turn asks for the mode the program already has, so nothing restarts.
  EXPECT_EQ(starts(), std::vector<std::string>{args("plan", "--session-id=<uuid1>")});
}

TEST_F(ClaudeTest, IgnoredInterruptStopsTheProgramAfterTenSeconds) {
  // Both rules do nothing, so the program neither ends the turn nor reacts to the interrupt.
  agents.scenario(R"({"claude": {"rules": [
      {"match": {"type": "user"}, "do": []},
      {"match": {"request": {"subtype": "interrupt"}}, "do": []}]}})");
  // Real time, to prove at the end that the ten seconds pass on the test's clock and not by
  // waiting.
  const auto start = std::chrono::steady_clock::now();
  auto [client, events] = connect();
  begin(client, events, "Wait");
  client.request("turn/interrupt", json::Dynamic::object());
  // The interrupt request is answered at once, while the turn is still open.
  EXPECT_EQ(next(events), R"({"id":3,"result":{}})");
  // Nine seconds is just below the limit. The real pause gives the client's threads time to send
  // an event too early, which the next check would catch.
  clock.advance(9s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.size(), 0u);
  // 9 + 2 = 11 seconds, past the limit.
  clock.advance(2s);
  // The open turn is closed as interrupted before the connection reports its failure.
  EXPECT_EQ(next(events), completed("interrupted"));
  EXPECT_EQ(testing::remaining_events(events),
            std::vector<std::string>{
                "failed The agent was stopped. Reconnect to continue the saved conversation."});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The program did receive the interrupt; it was stopped only because it ignored it.
  EXPECT_EQ(
      agents.received("claude").back(),
      R"({"type":"control_request","request_id":"interrupt","request":{"subtype":"interrupt"}})");
}

TEST_F(ClaudeTest, ModelChangeResumesTheConversationInANewProgram) {
  auto [client, events] = connect();
  begin(client, events, "First");
  expect_default_turn(events);
  // Only the model differs from the first turn, and that alone forces a new program.
  begin(client, events, "Second", "ask", "opus");
  expect_default_turn(events);
  // The second start resumes the same conversation id with the new model, so the conversation goes
  // on.
  EXPECT_EQ(starts(), (std::vector<std::string>{args("manual", "--session-id=<uuid1>"),
                                                args("manual", "--resume=<uuid1>", "opus")}));

  // A restart that cannot start answers the turn; the stopped program then ends the connection.
  agents.uninstall("claude");
  // Going back from "opus" to "default" needs another start, which fails now that the program is
  // uninstalled. `begin` is not used because it expects a successful reply.
  json::Dynamic params = {{"model", "default"}, {"effort", "medium"}};
  client.request("turn/start", std::move(params));
  // Id 4 follows the thread request and the two turns.
  EXPECT_EQ(
      next(events),
      R"({"id":4,"error":{"message":"Could not start claude. Install its CLI and complete its setup, then reconnect.: Could not find claude"}})");
  EXPECT_EQ(testing::remaining_events(events),
            std::vector<std::string>{"failed Agent disconnected. Reconnect to load your saved "
                                     "conversation before sending again."});
}

TEST_F(ClaudeTest, PermissionChangeRestartsWithTheNewMode) {
  // The rule matches only the text "Second"; the first turn gets the fake program's default
  // behaviour.
  agents.scenario(R"({"claude": {"rules": [
      {"match": {"type": "user", "message": {"content": "Second"}}, "do": [
        {"send": {"type": "control_request", "request_id": "perm-1", "request": {
          "subtype": "can_use_tool", "tool_name": "Edit", "input": {"file_path": "a.txt"}}}},
        {"await": {"type": "control_response"}},
        {"send": {"type": "result"}}]}]}})");
  auto [client, events] = connect();
  begin(client, events, "First");
  expect_default_turn(events);
  // Moving from "ask" to "readOnly" restarts the program, and the edit it then requests is
  // declined without asking the chat.
  begin(client, events, "Second", "readOnly");
  // The mode shown is the mode in force.
  EXPECT_EQ(
      next(events),
      R"({"method":"error","params":{"threadId":"<uuid1>","error":{"message":"This operation was declined in Plan mode. Change permissions in the footer to allow it."}}})");
  // A result without an error flag counts as success, and the declined edit does not fail the
  // turn.
  EXPECT_EQ(next(events), completed("completed"));
  // Claude Code cannot run in the plan mode of other agents; the turn is refused.
  json::Dynamic params = {
      {"model", "default"}, {"effort", "medium"}, {"quorvelPermissions", "plan"}};
  // "plan" is refused here although "readOnly" is what puts "plan" on the command line; the two
  // permission names are not interchangeable.
  client.request("turn/start", std::move(params));
  EXPECT_EQ(next(events),
            R"({"id":4,"error":{"message":"Plan is unavailable for this Claude connection."}})");
  std::move(client).shutdown().wait();
  // Only two starts are logged, so the refused turn launched no program.
  EXPECT_EQ(starts(), (std::vector<std::string>{args("manual", "--session-id=<uuid1>"),
                                                args("plan", "--resume=<uuid1>")}));
}

}  // namespace
}  // namespace quorvel::agent
