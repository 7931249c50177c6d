/*
 * Runs Codex session records through a Log and checks the items, session fields and open question
 * that result. The first test goes through a file: codex_turn builds the lines, append writes them
 * in two parts and pull reads each part into the same Log, so state has to carry over between the
 * calls. The CodexRecords tests skip the file and hand single records to a Log, with its fields
 * set by hand where the starting state matters. Order counts in both styles, since a later record
 * can change or close what an earlier one left.
 */
#include <gtest/gtest.h>

#include "agent_records/item.h"
#include "log/fixture.h"
#include "log/log.h"
#include "support/temp_home.h"

namespace quorvel::log {
namespace {

using agent::Provider;
using testing::append;
using testing::apply;
using testing::line;
using testing::reader;
using testing::Shown;
using testing::shown;

// Milliseconds since the Unix epoch, equal to the timestamp of the task_complete line in
// codex_turn. Change the two together.
constexpr std::int64_t kDone = 1772895960000;  // 2026-03-07T15:06:00Z

// A turn as Codex writes it: session, context, injected instructions, the user's message, a
// command with its output, a question to the user and its answer, the answer and the end.
std::vector<std::string> codex_turn() {
  return {
      line(R"({"timestamp":"2026-03-07T15:00:00Z","type":"session_meta","payload":{
          "id":"019c-aaaa","cwd":"/w","originator":"codex_cli_rs","source":"cli"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:00Z","type":"turn_context","payload":{
          "cwd":"/w","model":"gpt-5.3-codex","reasoning_effort":"medium"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:01Z","type":"response_item","payload":{
          "type":"message","role":"user","content":[{"type":"input_text",
          "text":"# AGENTS.md instructions for /w\n\nBe brief."}]}})"),
      line(R"({"timestamp":"2026-03-07T15:00:01Z","type":"response_item","payload":{
          "type":"message","role":"user","content":[{"type":"input_text",
          "text":"<environment_context>\n<cwd>/w</cwd>\n</environment_context>"}]}})"),
      line(R"({"timestamp":"2026-03-07T15:00:02Z","type":"event_msg","payload":{
          "type":"task_started","model_context_window":258400}})"),
      line(R"({"timestamp":"2026-03-07T15:00:02Z","type":"response_item","payload":{
          "type":"message","role":"user","content":[{"type":"input_text",
          "text":"Run the tests"}]}})"),
      line(R"({"timestamp":"2026-03-07T15:00:03Z","type":"response_item","payload":{
          "type":"reasoning","summary":[]}})"),
      line(R"({"timestamp":"2026-03-07T15:00:04Z","type":"response_item","payload":{
          "type":"function_call","name":"exec_command",
          "arguments":"{\"cmd\":\"ctest --output-on-failure\",\"workdir\":\"/w\"}",
          "call_id":"call_1"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:09Z","type":"response_item","payload":{
          "type":"function_call_output","call_id":"call_1",
          "output":"100% tests passed"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:10Z","type":"response_item","payload":{
          "type":"function_call","name":"functions.request_user_input",
          "arguments":"{\"questions\":[{\"id\":\"q1\",\"question\":\"Commit?\",\"options\":[{\"label\":\"Yes\"}]}]}",
          "call_id":"call_2"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:20Z","type":"response_item","payload":{
          "type":"function_call_output","call_id":"call_2",
          "output":[{"type":"input_text","text":"Yes"}]}})"),
      line(R"({"timestamp":"2026-03-07T15:00:21Z","type":"response_item","payload":{
          "type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch","id":"ctc_3"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:22Z","type":"response_item","payload":{
          "type":"function_call","name":"shell","arguments":"not json"}})"),
      line(R"({"timestamp":"2026-03-07T15:00:30Z","type":"event_msg","payload":{
          "type":"token_count","info":{"total_token_usage":{"total_tokens":90000},
          "last_token_usage":{"total_tokens":31000},"model_context_window":258400}}})"),
      line(R"({"timestamp":"2026-03-07T15:00:31Z","type":"response_item","payload":{
          "type":"message","role":"assistant","content":[{"type":"output_text",
          "text":"All tests pass."}]}})"),
      line(R"({"timestamp":"2026-03-07T15:06:00Z","type":"event_msg","payload":{
          "type":"task_complete","last_agent_message":"All tests pass."}})"),
  };
}

// Byte offset at which lines[index] begins in the file. The strings already end in their line
// feed, so their sizes add up to the exact position; index 0 gives 0. index must not exceed
// lines.size().
std::uint64_t start_of(const std::vector<std::string>& lines, std::size_t index) {
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < index; ++i)
    at += lines[i].size();
  return at;
}

class CodexLog : public quorvel::testing::TempHomeTest {
 protected:
  std::filesystem::path file = temp.home() / ".codex/sessions/rollout-2026-03-07-019c-aaaa.jsonl";
};

TEST_F(CodexLog, TurnBecomesItemsAndSessionFields) {
  const auto lines = codex_turn();
  // The file does not exist yet; the first append below creates it together with its folders.
  Log log = reader(file);
  // Read as Codex writes it: the question is pending until its output line arrives.
  for (std::size_t i = 0; i < 10; ++i)
    append(file, lines[i]);
  ASSERT_TRUE(log.pull(Provider::Codex));
  EXPECT_TRUE(log.working);
  // An ASSERT, because the next check dereferences the optional.
  ASSERT_TRUE(log.pending_question);
  // The expected value joins two parts of the record: the id is its call_id, and the questions
  // come from the JSON text inside its arguments.
  EXPECT_EQ(*log.pending_question, json::Dynamic::parse(R"({"id":"call_2","questions":[
      {"id":"q1","question":"Commit?","options":[{"label":"Yes"}]}]})"));

  for (std::size_t i = 10; i < lines.size(); ++i)
    append(file, lines[i]);
  ASSERT_TRUE(log.pull(Provider::Codex));

  // Items without an id of their own are named after the offset of their line. Computing the
  // offsets keeps the expected ids right when the text of a record changes.
  const std::string user_id = fmt::format("log-{}", start_of(lines, 5));
  const std::string unnamed_id = fmt::format("log-{}", start_of(lines, 12));
  const std::string answer_id = fmt::format("log-{}", start_of(lines, 14));
  // The two injected messages and the reasoning record yield no item, and a call and its output
  // share one. The patch call has no call_id and goes by its id, ctc_3. Arguments that are not
  // JSON leave the tool's name as the description. The answer was written at 15:00:31 but carries
  // kDone, the time the turn ended.
  EXPECT_EQ(shown(log.items),
            (std::vector<Shown>{
                {user_id, "userMessage", "Run the tests", "completed"},
                {"call_1", "commandExecution", "100% tests passed", "completed",
                 "ctest --output-on-failure"},
                {"call_2", "commandExecution", "Yes", "completed", "functions.request_user_input"},
                {"ctc_3", "commandExecution", "", "completed", "apply_patch"},
                {unnamed_id, "commandExecution", "", "completed", "shell"},
                {answer_id, "agentMessage", "All tests pass.", "completed", "", kDone},
            }));
  EXPECT_EQ(log.thread_id, "019c-aaaa");
  EXPECT_EQ(log.model, "gpt-5.3-codex");
  EXPECT_EQ(log.effort, "medium");
  // The usage comes from last_token_usage, 31000, and not from the running total of 90000.
  EXPECT_EQ(log.context_usage, (agent::ContextUsage{.used = 31000, .window = 258400}));
  EXPECT_FALSE(log.working);
  EXPECT_FALSE(log.pending_question);
}

TEST(CodexRecords, SessionFieldsFollowTheRecords) {
  struct Case {
    const char* record;
    std::optional<std::string> thread_id;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<agent::ContextUsage> usage;
    bool working;
  };
  // Each row lists the fields expected after one record. An id that is not a string clears
  // thread_id, and a turn_context without model or effort clears both. When both spellings are
  // present, effort wins over reasoning_effort: low, not high. A window of 0 still keeps the 7
  // used tokens but leaves the window at its default, while a total of -1 gives no usage at all.
  const std::vector<Case> cases = {
      {R"({"type":"session_meta","payload":{"id":5}})", std::nullopt, "m", "e", std::nullopt,
       false},
      {R"({"type":"turn_context","payload":{"model":"gpt-5","effort":"low",
          "reasoning_effort":"high"}})",
       "t", "gpt-5", "low", std::nullopt, false},
      {R"({"type":"turn_context","payload":{}})", "t", std::nullopt, std::nullopt, std::nullopt,
       false},
      {R"({"type":"turn_context"})", "t", std::nullopt, std::nullopt, std::nullopt, false},
      {R"({"type":"event_msg","payload":{"type":"token_count","info":{
          "last_token_usage":{"total_tokens":7},"model_context_window":0}}})",
       "t", "m", "e", agent::ContextUsage{.used = 7}, false},
      {R"({"type":"event_msg","payload":{"type":"token_count","info":{
          "last_token_usage":{"total_tokens":-1},"model_context_window":9}}})",
       "t", "m", "e", std::nullopt, false},
      {R"({"type":"event_msg","payload":{"type":"turn_started"}})", "t", "m", "e", std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    Log log;
    // Preset values let the checks tell a field that was cleared from one that was left alone.
    log.thread_id = "t";
    log.model = "m";
    log.effort = "e";
    apply(log, Provider::Codex, c.record);
    EXPECT_EQ(log.thread_id, c.thread_id);
    EXPECT_EQ(log.model, c.model);
    EXPECT_EQ(log.effort, c.effort);
    EXPECT_EQ(log.context_usage, c.usage);
    EXPECT_EQ(log.working, c.working);
  }
}

TEST(CodexRecords, HiddenAndShownUserMessages) {
  struct Case {
    const char* text;
    bool shown;
  };
  // Position matters for the context tag: a message that opens with it is hidden, one that
  // mentions it midway is shown. A skill block is hidden only with a real name; the one whose name
  // is a single space stays visible.
  const std::vector<Case> cases = {
      {"<environment_context>\n<cwd>/w</cwd>\n</environment_context>", false},
      {"Look at <environment_context> here", true},
      {"# AGENTS.md instructions for /w", false},
      {"<skill>\n<name>review</name>\n<path>/s/review/SKILL.md</path>\nBody\n</skill>", false},
      {"<skill><name> </name><path>/s/SKILL.md</path></skill>", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Log log;
    // The record is built as a value because the texts hold raw line feeds, which would need
    // escaping inside JSON text. The temporary document lives until record returns.
    log.record(Provider::Codex,
               json::Document::from(
                   json::Dynamic{{"type", "response_item"},
                                 {"payload",
                                  {{"type", "message"},
                                   {"role", "user"},
                                   {"content", {{{"type", "input_text"}, {"text", c.text}}}}}}})
                   .root(),
               0);
    EXPECT_EQ(log.items.size(), c.shown ? 1u : 0u);
  }
}

TEST(CodexRecords, AbortedTurnLeavesTheAnswerOpen) {
  Log log;
  apply(log, Provider::Codex, R"({"type":"event_msg","payload":{"type":"task_started"}})");
  apply(log, Provider::Codex, R"({"type":"response_item","timestamp":100,"payload":{
      "type":"message","role":"assistant","content":"partial"}})",
        1);
  // Set by hand, so the check below shows that the abort itself drops an open question.
  log.pending_question = json::Dynamic{{"id", "x"}};
  apply(log, Provider::Codex, R"({"type":"event_msg","timestamp":200,"payload":{
      "type":"turn_aborted"}})");
  EXPECT_FALSE(log.working);
  EXPECT_FALSE(log.pending_question);
  // The abort at 200 ends the work without stamping the partial answer as complete.
  EXPECT_EQ(log.items.at(0).completed_at, std::nullopt);
  apply(log, Provider::Codex, R"({"type":"event_msg","timestamp":300,"payload":{
      "type":"task_complete"}})");
  // A later task_complete still closes that answer, with its own timestamp of 300, although the
  // Log was no longer working.
  EXPECT_EQ(log.items.at(0).completed_at, 300);
}

}  // namespace
}  // namespace quorvel::log
