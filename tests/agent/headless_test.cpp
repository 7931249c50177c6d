/*
 * Checks what happens around the start of a headless agent: permission modes that are refused, the
 * choice of thread id and folder, and the model listing of Antigravity. The connection tests go
 * through the real client, with the fake programs first on the search path. They set a scenario,
 * connect, read the events as text, and may then read the program's log to see whether and how it
 * was run. Two tests skip the connection and call headless_start or the listing parser directly.
 */
#include "agent/headless.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "agent/antigravity/catalog.h"
#include "agent/fake_agents.h"

namespace quorvel::agent {
namespace {

using namespace std::chrono_literals;

using testing::remaining_events;

class HeadlessTest : public ::testing::Test {
 protected:
  testing::FakeAgents agents;

  // The limit replaces the short one of quick_timing. With 30 seconds a slow machine doesn't turn
  // another failure into a timeout; the timeout case passes its own 2 seconds.
  Started connect(Provider provider, SavedSession session = {},
                  std::chrono::milliseconds request_limit = 30s) {
    auto timing = testing::quick_timing();
    timing.request_limit = request_limit;
    return Client::after_shutdown(provider, std::move(session), {}, timing);
  }
};

TEST_F(HeadlessTest, UnsupportedPermissionModeStartsNothing) {
  SavedSession grok;
  grok.permissions = Permissions::FullAccess;
  auto [grok_client, grok_events] = connect(Provider::Cursor, grok);
  // The refusal is the whole event list, so the connection was never reported as connected.
  EXPECT_EQ(remaining_events(grok_events),
            std::vector<std::string>{"failed Always-Approve is unavailable for this Grok Build "
                                     "connection."});
  SavedSession claude;
  claude.permissions = Permissions::Plan;
  auto [claude_client, claude_events] = connect(Provider::Claude, claude);
  EXPECT_EQ(remaining_events(claude_events),
            std::vector<std::string>{"failed Plan is unavailable for this Claude connection."});
  // An empty log shows that the mode was checked before the program was launched, as even a bare
  // start would log its arguments.
  EXPECT_TRUE(agents.log("grok").empty());
  EXPECT_TRUE(agents.log("claude").empty());
}

TEST_F(HeadlessTest, StartTakesTheSavedThreadOrAFreshId) {
  SavedSession saved;
  saved.thread_id = "thread-7";
  saved.cwd = "/work/project";
  // A saved thread id is taken over as it is and marks the start as a resumed one.
  const auto resumed = headless_start(saved);
  EXPECT_EQ(resumed.session_id, "thread-7");
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.cwd, std::filesystem::path("/work/project"));

  const auto fresh = headless_start(SavedSession{});
  EXPECT_FALSE(fresh.resumed);
  // A UUID in text form has 32 digits and 4 hyphens. Index 14 follows 8 digits, a hyphen, 4 digits
  // and a hyphen, and holds the version, 4 for a random one.
  EXPECT_EQ(fresh.session_id.size(), 36u);
  EXPECT_EQ(fresh.session_id[14], '4');
  EXPECT_NE(fresh.session_id, headless_start(SavedSession{}).session_id);
  // Without a saved folder the start falls back to the temporary home.
  EXPECT_EQ(fresh.cwd, agents.folder());
}

TEST(AntigravityModels, ParsesTheListing) {
  // The listing mixes the cases the parser must take: a heading without a tab, a carriage return,
  // a repeated line and outer spaces. gemini-pro-low and gemini-pro-high differ in their effort
  // suffix alone and become one model.
  const auto found = antigravity::models(
      "Available models:\n"
      "gemini-pro-low\tGemini Pro (Low)\r\n"
      "gemini-pro-high\tGemini Pro (High)\n"
      "gemini-pro-low\tGemini Pro (Low)\n"
      "  claude-sonnet\tClaude Sonnet  \n"
      "claude-sonnet-max\tClaude Sonnet (Max)\n");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].model, "gemini-pro");
  EXPECT_EQ(found[0].display_name, "Gemini Pro");
  EXPECT_EQ(found[0].default_reasoning_effort, "low");
  EXPECT_EQ(found[0].supported_reasoning_efforts,
            (std::vector<Effort>{{.reasoning_effort = "low"}, {.reasoning_effort = "high"}}));
  EXPECT_TRUE(found[0].is_default);
  EXPECT_EQ(found[1].model, "claude-sonnet");
  EXPECT_EQ(found[1].display_name, "Claude Sonnet");
  // The line claude-sonnet names no effort, so the default stays empty, although claude-sonnet-max
  // adds "max" to the supported ones.
  EXPECT_EQ(found[1].default_reasoning_effort, "");
  EXPECT_EQ(found[1].supported_reasoning_efforts,
            (std::vector<Effort>{{.reasoning_effort = "max"}}));
  EXPECT_FALSE(found[1].is_default);
  EXPECT_TRUE(antigravity::models("no tabs here\n").empty());
}

TEST_F(HeadlessTest, AntigravityAnswersModelListsFromOneListing) {
  agents.scenario(R"({"agy": {"start": [{"raw": "gemini-pro-low\tGemini Pro (Low)\n"}]}})");
  auto [client, events] = connect(Provider::Antigravity);
  client.request("model/list", {{"limit", 100}});
  // The cursor has no effect: the list is one page, and the same full list comes back.
  client.request("model/list", {{"cursor", "5"}});
  client.request("turn/start", json::Dynamic::object());
  client.respond("x", nullptr);
  const std::string list =
      R"({"data":[{"model":"gemini-pro","displayName":"Gemini Pro","description":"",)"
      R"("defaultReasoningEffort":"low","supportedReasoningEfforts":[{"reasoningEffort":"low",)"
      R"("description":""}],"isDefault":true,"supportsFastMode":false,"serviceTiers":[],)"
      R"("contextWindows":[]}],"nextCursor":null})";
  const std::string runtime =
      R"({"message":"Start Wexal Core to open the live Antigravity session."})";
  std::vector<std::string> seen;
  // Five events are counted off because remaining_events would block until the connection ends,
  // and nothing here has ended it.
  for (int i = 0; i < 5; ++i)
    seen.push_back(testing::next_event(events));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "connected",
                      R"({"id":1,"result":)" + list + "}",
                      R"({"id":2,"result":)" + list + "}",
                      R"({"id":3,"error":)" + runtime + "}",
                      R"({"id":"x","error":)" + runtime + "}",
                  }));
  // A single line in the log means the program ran once, for both list requests.
  EXPECT_EQ(agents.log("agy"), std::vector<std::string>{R"(args ["models"])"});
}

TEST_F(HeadlessTest, AntigravityListingFailures) {
  struct Case {
    std::string scenario;
    std::string failure;
    std::chrono::milliseconds request_limit = 30s;
  };
  // In the first case the listing is readable, but the exit status 1 outweighs it. In the second
  // the program succeeds with a line that has no tab and so names no model. The third sleeps 10
  // seconds against a limit of 2.
  const std::vector<Case> cases = {
      {R"({"start": [{"raw": "gemini-pro\tGemini Pro\n"}, {"exit": 1}]})",
       "Antigravity could not load models. Open its CLI, finish sign-in, and reconnect."},
      {R"({"start": [{"raw": "Please sign in\n"}]})",
       "Antigravity returned no models. Check its CLI setup and reconnect."},
      {R"({"start": [{"sleep_ms": 10000}]})",
       "Antigravity model discovery timed out: deadline has elapsed", 2s},
  };
  for (const auto& c : cases) {
    agents.scenario(R"({"agy": )" + c.scenario + "}");
    auto [client, events] = connect(Provider::Antigravity, {}, c.request_limit);
    EXPECT_EQ(remaining_events(events), std::vector<std::string>{"failed " + c.failure})
        << c.scenario;
  }
  // Comes after the loop because the cases there share this installation and need the program.
  agents.uninstall("agy");
  auto [client, events] = connect(Provider::Antigravity);
  EXPECT_EQ(
      remaining_events(events),
      std::vector<std::string>{"failed Install the Antigravity CLI and complete its setup, then "
                               "reconnect: Could not find agy"});
}

}  // namespace
}  // namespace quorvel::agent
