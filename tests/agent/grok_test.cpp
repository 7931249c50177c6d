// The Grok Build session start and the adapter with Grok Build, against the fake program's Agent
// Client Protocol side.
#include <gtest/gtest.h>

#include "agent/client.h"
#include "agent/fake_agents.h"

namespace quorvel::agent {
namespace {

class GrokTest : public ::testing::Test {
 protected:
  testing::FakeAgents agents;
  testing::UuidNames names;
  // The lambda reads the folder of agents, so agents has to be declared above this member, since
  // members are built in order of declaration. No thread id is saved, which is why session/new is
  // expected with a null sessionId.
  SavedSession session = [this] {
    SavedSession out;
    out.cwd = agents.folder();
    return out;
  }();

  // Provider::Cursor is the provider that runs the grok program here, as the program logs and
  // failure texts in these tests show.
  Started connect() {
    return Client::after_shutdown(Provider::Cursor, session, {}, testing::quick_timing());
  }
  // One name table serves the whole test, so a turn id that was called <uuid1> in its reply keeps
  // that name in later events and can be compared as plain text.
  std::string next(EventReceiver& events) { return names(testing::next_event(events)); }

  // Starts a turn and takes the events of its start; gives the turn id's name.
  std::string start_turn(Client& client, EventReceiver& events, std::string prompt,
                         std::string permissions) {
    json::Dynamic params = json::Dynamic::object();
    params["threadId"] = "grok-session-1";
    params["input"] = json::Dynamic::array({{{"type", "text"}, {"text", prompt}}});
    params["model"] = "grok-code";
    // An empty effort still ends up as a definite one: the model id expected in the program's log
    // has reasoning_effort=high, next to context=2m and fast=false taken from these params.
    params["effort"] = "";
    params["quorvelPermissions"] = permissions;
    params["quorvelContext"] = "2m";
    params["fast"] = false;
    client.request("turn/start", std::move(params));
    // The reply to the request has to arrive before any event of the turn. The text is renamed
    // before it is parsed, so the id taken from it is already a name such as <uuid1>. The checks
    // are EXPECT ones because a fatal gtest assertion can't be used in a function that returns a
    // value.
    auto reply = json::Dynamic::parse(next(events));
    const std::string turn = reply["result"]["turn"]["id"].get<std::string>();
    EXPECT_EQ(next(events),
              R"({"method":"turn/started","params":{"threadId":"grok-session-1","turn":{"id":")" +
                  turn + R"("}}})");
    // The third event echoes the prompt as a user item. The request gave no id for the message, so
    // clientId must be there as null.
    auto user = json::Dynamic::parse(next(events))["params"]["item"];
    EXPECT_EQ(user["type"], "userMessage");
    EXPECT_TRUE(user["clientId"].is_null());
    EXPECT_EQ(user["content"][0]["text"], prompt);
    return turn;
  }
};

// The three client requests are answered by the adapter itself: the program's log at the end holds
// the set-up messages alone.
TEST_F(GrokTest, SetUpOrderAnswersRequestsMeanwhile) {
  auto [client, events] = connect();
  EXPECT_EQ(next(events), "connected");
  // The connection has one session, so asking for another thread is still answered with the id of
  // the session that was set up.
  client.request("thread/resume", {{"threadId", "another"}});
  EXPECT_EQ(next(events), R"({"id":1,"result":{"thread":{"id":"grok-session-1"}}})");
  client.request("model/list", {{"limit", 100}});
  auto list = json::Dynamic::parse(next(events));
  // A null cursor tells the caller that this one page is the whole list.
  EXPECT_TRUE(list["result"]["nextCursor"].is_null());
  ASSERT_EQ(list["result"]["data"].size(), 2u);
  EXPECT_EQ(list["result"]["data"][0]["contextWindows"].dump(), R"(["256k","2m"])");
  EXPECT_EQ(list["result"]["data"][0]["isDefault"], true);
  // Request ids count up from 1 over the connection, so after thread/resume and model/list this
  // one is refused as id 3.
  client.request("turn/steer", json::Dynamic::object());
  EXPECT_EQ(next(events),
            R"({"id":3,"error":{"message":"This operation is not supported by this provider."}})");
  // The client is given up and its end awaited before the log is read, so the log is compared
  // after the connection's work is done.
  std::move(client).shutdown().wait();
  EXPECT_EQ(agents.log("grok").front(), R"(args ["acp"])");
  // The order matters here. The program sends its own request, early-1, while it is being set up,
  // and that has to be refused before session/new goes out, or a program that waits for the answer
  // would hang the set-up. The folder goes through dump so that its quoting matches that of the
  // message.
  EXPECT_EQ(
      agents.received("grok"),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"initialize","method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{},"clientInfo":{"name":"quorvel","version":"0.1.41"}}})",
          R"({"jsonrpc":"2.0","id":"early-1","error":{"code":-32601,"message":"This request is unavailable during connection setup."}})",
          R"({"jsonrpc":"2.0","id":"session","method":"session/new","params":{"sessionId":null,"cwd":)" +
              json::Dynamic(agents.folder().native()).dump() + R"(,"mcpServers":[]}})",
          R"({"jsonrpc":"2.0","id":"mode","method":"session/set_mode","params":{"sessionId":"grok-session-1","modeId":"default"}})",
      }));
}

TEST_F(GrokTest, TurnsWithToolCallsPermissionsAndCancel) {
  // The rule applies to the prompt "Second" alone, so the first turn gets the program's usual
  // replies. Each await holds the program until the adapter has answered, which fixes the order of
  // plan and permission. The rule lists no result for the prompt itself, and the turn is ended by
  // the interrupt.
  agents.scenario(R"({"grok": {"rules": [{"match": {"method": "session/prompt",
        "params": {"prompt": [{"type": "text", "text": "Second"}]}}, "do": [
      {"send": {"jsonrpc": "2.0", "id": "plan-1", "method": "cursor/create_plan",
                "params": {"plan": "1. Edit"}}},
      {"await": {"id": "plan-1"}},
      {"send": {"jsonrpc": "2.0", "id": "perm-1", "method": "session/request_permission",
                "params": {"toolCall": {"toolCallId": "call-2", "title": "rm"}, "options": [
                  {"optionId": "yes", "kind": "allow_once"}, {"optionId": "no", "kind": "reject_once"}]}}},
      {"await": {"id": "perm-1"}}]}]}})");
  auto [client, events] = connect();
  EXPECT_EQ(next(events), "connected");

  const auto first = start_turn(client, events, "First", "ask");
  const std::string item =
      R"({"method":"item/completed","params":{"threadId":"grok-session-1","item":)";
  const std::string delta =
      R"({"method":"item/agentMessage/delta","params":{"threadId":"grok-session-1","itemId":")";
  // Message ids are the turn id and a counter. The first text is <uuid1>-0, and the text after the
  // tool call is <uuid1>-1. The tool call keeps its own id, call-1, in both of its states.
  const std::vector<std::string> expected = {
      delta + first + R"(-0","delta":"Checking"}})",
      item +
          R"({"id":"call-1","type":"commandExecution","command":"ls","description":"ls","status":"pending"}}})",
      item +
          R"({"id":"call-1","type":"commandExecution","command":"ls","description":"ls","status":"completed","aggregatedOutput":"a.txt"}}})",
      // Text after a tool call is a new message.
      delta + first + R"(-1","delta":"Done"}})",
      R"({"method":"turn/completed","params":{"threadId":"grok-session-1","turn":{"id":")" + first +
          R"(","status":"completed","items":[],"error":null}}})",
  };
  for (const auto& line : expected)
    EXPECT_EQ(next(events), line);

  // Read-only applies the mode to the session before the turn, and plans are declined.
  const auto second = start_turn(client, events, "Second", "readOnly");
  // The declined plan reaches the chat as an error event, while the program gets a "rejected"
  // outcome for plan-1. The turn goes on after it.
  EXPECT_EQ(
      next(events),
      R"({"method":"error","params":{"threadId":"grok-session-1","error":{"message":"This operation was declined in Ask mode. Change permissions in the footer to allow it."}}})");
  // The program's request id is passed on unchanged, so the answer can name it. The tool call has
  // no plain command, and its JSON, indented by two spaces, is shown instead.
  EXPECT_EQ(
      next(events),
      R"({"id":"perm-1","method":"item/commandExecution/requestApproval","params":{"threadId":"grok-session-1","command":"{\n  \"toolCallId\": \"call-2\",\n  \"title\": \"rm\"\n}"}})");
  // "accept" has to be turned into the id of the option whose kind is allow_once, here "yes".
  client.respond("perm-1", {{"decision", "accept"}});
  // Ids 1 and 2 went to the two turn starts, so the interrupt is 3. Its reply comes before the
  // turn is reported as interrupted.
  client.request("turn/interrupt", json::Dynamic::object());
  EXPECT_EQ(next(events), R"({"id":3,"result":{}})");
  EXPECT_EQ(next(events),
            R"({"method":"turn/completed","params":{"threadId":"grok-session-1","turn":{"id":")" +
                second + R"(","status":"interrupted","items":[],"error":null}}})");
  std::move(client).shutdown().wait();

  std::vector<std::string> calls;
  // Keeps the mode, model and cancel messages and the answers, which are the messages without a
  // method. The set-up and the prompts themselves are left out.
  for (const auto& line : names(agents.received("grok"))) {
    auto message = json::Dynamic::parse(line);
    if (message.value("method", "") == "session/set_model" ||
        message.value("method", "") == "session/set_mode" ||
        message.value("method", "") == "session/cancel" || !message.contains("method"))
      calls.push_back(line);
  }
  // The first turn sends no mode, since "default" was set during set-up. The second needs "ask"
  // and sends the model again although it is the same. Both kinds share one counter, hence
  // model-1, mode-2, model-3. The cancel is a notification and carries no id.
  EXPECT_EQ(
      calls,
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","id":"early-1","error":{"code":-32601,"message":"This request is unavailable during connection setup."}})",
          R"({"jsonrpc":"2.0","id":"mode","method":"session/set_mode","params":{"sessionId":"grok-session-1","modeId":"default"}})",
          R"({"jsonrpc":"2.0","id":"model-1","method":"session/set_model","params":{"sessionId":"grok-session-1","modelId":"grok-code[context=2m,reasoning_effort=high,fast=false]"}})",
          R"({"jsonrpc":"2.0","id":"mode-2","method":"session/set_mode","params":{"sessionId":"grok-session-1","modeId":"ask"}})",
          R"({"jsonrpc":"2.0","id":"model-3","method":"session/set_model","params":{"sessionId":"grok-session-1","modelId":"grok-code[context=2m,reasoning_effort=high,fast=false]"}})",
          R"({"jsonrpc":"2.0","id":"plan-1","result":{"outcome":{"outcome":"rejected"}}})",
          R"({"jsonrpc":"2.0","id":"perm-1","result":{"outcome":{"outcome":"selected","optionId":"yes"}}})",
          R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"grok-session-1"}})",
      }));
}

// Reading up to the connection's end shows that the failure is the one event: no "connected" comes
// before it and nothing follows.
TEST_F(GrokTest, AuthenticationRequiredAsksForASignIn) {
  agents.scenario(R"({"grok": {"signed_out": true}})");
  auto [client, events] = connect();
  EXPECT_EQ(testing::remaining_events(events),
            std::vector<std::string>{"failed Grok Build isn't signed in. Run `grok login` in a "
                                     "terminal, then reconnect."});
}

}  // namespace
}  // namespace quorvel::agent
