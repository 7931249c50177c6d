/*
 * Feeds Antigravity transcript steps and status reports into a Log and checks the items and
 * session fields that result. The record tests apply steps one by one, and the order matters
 * because a plan's tool calls are matched with the steps that follow it. The status test goes the
 * other way round: a status report names the conversation, which selects the transcript file that
 * a later pull reads. Item ids are built from the conversation id and the step index, so both must
 * be known for them to be stable.
 */
#include <gtest/gtest.h>

#include "agent_records/item.h"
#include "log/fixture.h"
#include "log/locate.h"
#include "log/log.h"
#include "support/temp_home.h"

namespace quorvel::log {
namespace {

using agent::ContextUsage;
using agent::Provider;
using testing::append;
using testing::apply;
using testing::line;
using testing::Shown;
using testing::shown;

constexpr std::string_view kConversation = "3f2b8c1e-9a4d-4e6f-8b7a-1c2d3e4f5a6b";

// One turn from request to final answer. The plan in step 7 announces two calls, and steps 8 and 9
// supply their outcomes in the same order.
TEST(AntigravityRecords, PlannedToolCallsAndTheirOutcomes) {
  Log log;
  log.thread_id = std::string(kConversation);
  const std::string c = "agy-" + std::string(kConversation);
  apply(log, Provider::Antigravity, R"({"step_index":6,"type":"USER_INPUT","source":"USER_EXPLICIT",
      "created_at":"2026-03-07T15:00:00Z","content":"<USER_REQUEST>\nList the files\n</USER_REQUEST>"})");
  EXPECT_TRUE(log.working);
  apply(log, Provider::Antigravity, R"({"step_index":7,"type":"PLANNER_RESPONSE","source":"MODEL",
      "created_at":100,"content":"Looking.","tool_calls":[
      {"name":"list_dir","args":{"Path":"\"/w/src\""}},{"name":"view_file","args":{"Path":"/w/a"}}]})");
  EXPECT_TRUE(log.working);
  apply(log, Provider::Antigravity, R"({"step_index":8,"type":"LIST_DIRECTORY","source":"MODEL",
      "status":"ERROR","created_at":200,"content":"no such folder"})");
  // The failed step clears the working flag, although the second planned call has no outcome yet.
  EXPECT_FALSE(log.working);
  apply(log, Provider::Antigravity, R"({"step_index":9,"type":"VIEW_FILE","source":"MODEL",
      "created_at":300,"content":"a"})");
  // No planned call is left for this step, so its item is labelled with the step type and has an
  // ordinary step id without "tool".
  apply(log, Provider::Antigravity, R"({"step_index":10,"type":"RUN_COMMAND","source":"MODEL",
      "created_at":400,"content":"ran"})");
  // User input that comes from the system and not from the user gives no item, hence the gap at 11
  // below.
  apply(log, Provider::Antigravity, R"({"step_index":11,"type":"USER_INPUT","source":"SYSTEM",
      "content":"ignored"})");
  apply(log, Provider::Antigravity, R"({"step_index":12,"type":"ERROR_MESSAGE","source":"SYSTEM",
      "created_at":500,"error":"HTTP 503 Service Unavailable"})");
  apply(log, Provider::Antigravity, R"({"step_index":13,"type":"PLANNER_RESPONSE","source":"MODEL",
      "created_at":600,"content":"Done.","tool_calls":[]})");
  EXPECT_FALSE(log.working);

  // The planned calls appear under their outcomes' indexes, 8 and 9, and complete at those steps'
  // times. The list_dir path is quoted inside its string and becomes part of the label; the
  // unquoted view_file path does not. The 503 error is shown as a readable sentence, and the
  // closing message takes 600 as its completion time because it plans no more calls.
  EXPECT_EQ(
      shown(log.items),
      (std::vector<Shown>{
          {c + "-6", "userMessage", "List the files", "completed"},
          {c + "-7", "agentMessage", "Looking.", "completed"},
          {c + "-tool-8", "commandExecution", "no such folder", "failed", "list_dir /w/src", 200},
          {c + "-tool-9", "commandExecution", "a", "completed", "view_file", 300},
          {c + "-10", "commandExecution", "ran", "completed", "RUN_COMMAND"},
          {c + "-12", "commandExecution", "Model capacity is temporarily unavailable.", "completed",
           "Antigravity"},
          {c + "-13", "agentMessage", "Done.", "completed", "", 600},
      }));
}

// Without a step index the id falls back to "agy-live-" and the position given to apply, here 42.
// An error message counts as a completed item, whereas a tool step with status ERROR is failed. A
// request tag that is not closed leaves the text as it was.
TEST(AntigravityRecords, StepsWithoutIndexAndErrors) {
  struct Case {
    const char* record;
    Shown item;
  };
  const std::vector<Case> cases = {
      {R"({"type":"ERROR_MESSAGE","error":"429 Too Many Requests"})",
       {"agy-live-42", "commandExecution", "Antigravity reached its usage limit.", "completed",
        "Antigravity"}},
      {R"({"type":"ERROR_MESSAGE"})",
       {"agy-live-42", "commandExecution",
        "Antigravity reported an error. See the CLI for details.", "completed", "Antigravity"}},
      {R"({"type":"GREP_SEARCH","source":"MODEL","status":"ERROR","content":"bad"})",
       {"agy-live-42", "commandExecution", "bad", "failed", "GREP_SEARCH"}},
      {R"({"type":"USER_INPUT","source":"USER_EXPLICIT","content":"<USER_REQUEST>\nno end"})",
       {"agy-live-42", "userMessage", "<USER_REQUEST>\nno end", "completed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Log log;
    apply(log, Provider::Antigravity, c.record, 42);
    EXPECT_EQ(shown(log.items), std::vector<Shown>{c.item});
  }
  // A plan without tool calls ends the turn.
  Log log;
  // Set by hand, since no user input came before to start the turn.
  log.working = true;
  apply(log, Provider::Antigravity, R"({"type":"PLANNER_RESPONSE","content":"x","created_at":9})");
  EXPECT_FALSE(log.working);
  EXPECT_EQ(log.items.at(0).completed_at, 9);
}

class AntigravityStatus : public quorvel::testing::TempHomeTest {
 protected:
  // The base class owns the temporary home and is constructed first, so its path can be used in
  // this initializer.
  Places places{.home = temp.home()};
  // Status reports may name a model by id or by display name, and both are looked up here.
  std::vector<agent::Model> catalogue = {
      {.model = "gemini-3-pro", .display_name = "Gemini 3 Pro"},
      {.model = "claude-sonnet-4-5", .display_name = "Claude Sonnet 4.5 (Thinking)"},
  };

  // Has to agree with the place where sync_antigravity looks, because the test compares this path
  // with log.path.
  std::filesystem::path transcript_of(std::string_view id) {
    return temp.home() / ".gemini/antigravity-cli/brain" / std::string(id) /
           ".system_generated/logs/transcript.jsonl";
  }
};

TEST_F(AntigravityStatus, FollowsTheConversationAndItsSettings) {
  // Written before the first sync, since a transcript that does not exist leaves the log without a
  // path.
  append(transcript_of(kConversation),
         line(R"({"step_index":0,"type":"USER_INPUT","source":"USER_EXPLICIT","content":"hi"})"));
  Log log;
  // The item and the flag play the part of an earlier conversation, which the switch has to clear.
  log.items.push_back({.id = "old"});
  log.working = true;

  // Not a UUID: nothing changes, not even the usage.
  log.sync_antigravity(json::Dynamic::parse(R"({"conversation_id":"abc",
      "context_window":{"context_window_size":1000,"used_percentage":50}})"),
                       catalogue, places);
  EXPECT_EQ(log.items.size(), 1u);
  EXPECT_EQ(log.context_usage, std::nullopt);

  log.sync_antigravity(json::Dynamic::parse(fmt::format(R"({{"conversation_id":"{}",
      "model":{{"id":"gemini-3-pro-high"}},
      "context_window":{{"context_window_size":200000,"used_percentage":12.5}}}})",
                                                        kConversation)),
                       catalogue, places);
  EXPECT_TRUE(log.items.empty());
  EXPECT_FALSE(log.working);
  EXPECT_EQ(log.thread_id, kConversation);
  EXPECT_EQ(log.path, transcript_of(kConversation));
  // The reported id is "gemini-3-pro-high"; the catalogue knows its first part, and the rest
  // becomes the effort.
  EXPECT_EQ(log.model, "gemini-3-pro");
  EXPECT_EQ(log.effort, "high");
  // 12.5 percent of 200000 is 25000 tokens.
  EXPECT_EQ(log.context_usage, (ContextUsage{.used = 25000, .window = 200000}));

  ASSERT_TRUE(log.pull(Provider::Antigravity));
  EXPECT_EQ(log.items.at(0).id, "agy-" + std::string(kConversation) + "-0");

  // The same conversation keeps the transcript; a display name finds its model.
  log.sync_antigravity(json::Dynamic::parse(fmt::format(R"~({{"conversation_id":"{}",
      "model":{{"id":"Claude Sonnet 4.5 (Thinking) (beta)","effort":"max"}}}})~",
                                                        kConversation)),
                       catalogue, places);
  // Repeating the same conversation id must not throw away what was pulled.
  EXPECT_EQ(log.items.size(), 1u);
  // The match holds although the report adds "(beta)" to the display name.
  EXPECT_EQ(log.model, "claude-sonnet-4-5");
  EXPECT_EQ(log.effort, "max");
  // This report had no context window, so the earlier figures stay.
  EXPECT_EQ(log.context_usage, (ContextUsage{.used = 25000, .window = 200000}));

  // Another conversation whose transcript is not written yet: empty, without a path.
  log.sync_antigravity(
      json::Dynamic::parse(R"({"conversation_id":"11111111-2222-4333-8444-555555555555",
      "model":{"id":"unknown"}})"),
      catalogue, places);
  EXPECT_TRUE(log.items.empty());
  EXPECT_EQ(log.path, std::nullopt);
  // Neither the model nor the usage of the previous conversation may carry over, even when the new
  // report offers no replacement.
  EXPECT_EQ(log.model, std::nullopt);
  EXPECT_EQ(log.effort, std::nullopt);
  EXPECT_EQ(log.context_usage, std::nullopt);
}

}  // namespace
}  // namespace quorvel::log
