/*
 * Feeds Claude Code and Grok Build records into a Log and checks the items, session fields and
 * turn state that come out. Most tests pass single records, with a position that supplies ids
 * where a record has none; one writes a session file and pulls it in two steps. The Log carries
 * state between records: results find their item by tool id, notifications find theirs through the
 * task map, and the context window can depend on an earlier request. The order of records is
 * therefore part of what each test checks.
 */
#include <gtest/gtest.h>

#include "agent_records/item.h"
#include "log/fixture.h"
#include "log/log.h"
#include "support/temp_home.h"

namespace quorvel::log {
namespace {

using agent::ContextUsage;
using agent::Provider;
using testing::append;
using testing::apply;
using testing::line;
using testing::reader;
using testing::Shown;
using testing::shown;

// Timestamps in the log are in milliseconds, and the session's records are dated in whole minutes
// from kStart.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1772895600000;  // 2026-03-07T15:00:00Z

// A Claude Code session: a slash command, a question, a command run, a background shell that
// finishes later, a failing tool, a sub-agent's side chain and the end of the turn.
std::string claude_session() {
  // The literals span several lines here, but every record must end up as one line of the file,
  // because the test cuts the session at its second line break.
  return line(R"({"type":"user","uuid":"u1","sessionId":"5f0c-claude","isSidechain":false,
          "timestamp":"2026-03-07T15:00:00Z","message":{"role":"user","content":
          "<command-name>/review</command-name>\n<command-message>review</command-message>\n<command-args>src/log</command-args>"}})") +
         line(R"({"type":"assistant","uuid":"a1","timestamp":"2026-03-07T15:01:00Z","message":{
          "model":"claude-sonnet-4-5-20250929","role":"assistant","content":[
          {"type":"text","text":"Which branch?"},
          {"type":"tool_use","id":"toolu_q","name":"AskUserQuestion","input":{"questions":[
          {"question":"Which branch?","header":"Branch","options":[{"label":"main"}]}]}}],
          "usage":{"input_tokens":3,"cache_creation_input_tokens":1000,
          "cache_read_input_tokens":20000,"output_tokens":50}}})") +
         line(R"({"type":"user","uuid":"u2","timestamp":"2026-03-07T15:02:00Z","message":{
          "role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_q",
          "content":"User answered: main"}]}})") +
         line(R"({"type":"assistant","uuid":"a2","timestamp":"2026-03-07T15:03:00Z","message":{
          "model":"claude-sonnet-4-5-20250929","content":[
          {"type":"tool_use","id":"toolu_w","name":"Bash","input":{"command":"make watch",
          "description":"Start the watcher","run_in_background":true}},
          {"type":"tool_use","id":"toolu_r","name":"Read","input":{"file_path":"/w/none"}}]}})") +
         line(R"({"type":"user","uuid":"u3","timestamp":"2026-03-07T15:04:00Z",
          "toolUseResult":{"backgroundTaskId":"bash_1"},"message":{"content":[
          {"type":"tool_result","tool_use_id":"toolu_w","content":"Command running in background"}]}})") +
         line(R"({"type":"user","uuid":"u4","timestamp":"2026-03-07T15:04:00Z","message":{
          "content":[{"type":"tool_result","tool_use_id":"toolu_r","is_error":true,
          "content":"File does not exist."}]}})") +
         line(R"({"type":"assistant","uuid":"s1","isSidechain":true,"sessionId":"other",
          "message":{"model":"claude-haiku-4-5","content":"side chain",
          "usage":{"input_tokens":1}}})") +
         line(R"({"type":"user","uuid":"n1","timestamp":"2026-03-07T15:05:00Z",
          "origin":{"kind":"task-notification"},"message":{"content":
          "<task-notification>\n<task-id>bash_1</task-id>\n<status>completed</status>\n<summary>Watcher exited</summary>\n</task-notification>"}})") +
         line(R"({"type":"assistant","uuid":"a3","timestamp":"2026-03-07T15:06:00Z","message":{
          "model":"claude-sonnet-4-5-20250929","content":[{"type":"text","text":"Reviewed."}],
          "stop_reason":"end_turn"}})");
}

// Reads the session in two parts, as a log that is still being written would be read. The first
// pull must stop with the question open, and the second must carry on from there without repeating
// items.
TEST(ClaudeLog, SessionBecomesItemsAndSessionFields) {
  quorvel::testing::TempHome temp;
  const auto file = temp.home() / ".claude/projects/-w/5f0c-claude.jsonl";
  const std::string text = claude_session();
  // Up to the question's tool call.
  const auto second_end = text.find('\n', text.find('\n') + 1) + 1;
  append(file, text.substr(0, second_end));
  // Made once and used for both pulls, so that the second one continues with the state of the
  // first.
  Log log = reader(file);
  ASSERT_TRUE(log.pull(Provider::Claude));
  EXPECT_TRUE(log.working);
  ASSERT_TRUE(log.pending_question);
  // The question had no id of its own, so its text serves as the id; the outer id is that of the
  // tool call.
  EXPECT_EQ(*log.pending_question, json::Dynamic::parse(R"({"id":"toolu_q","questions":[
      {"question":"Which branch?","header":"Branch","options":[{"label":"main"}],
      "id":"Which branch?"}]})"));
  // The sum is 3 + 1000 + 20000 = 21003: fresh, cache-creating and cached input. The 50 output
  // tokens are not counted.
  EXPECT_EQ(log.context_usage, (ContextUsage{.used = 21003, .window = 200'000}));

  append(file, text.substr(second_end));
  ASSERT_TRUE(log.pull(Provider::Claude));
  // Tool results and the notification add no items but complete the ones their calls created. The
  // watcher therefore keeps its place in the list while its text and end time come from the
  // notification at minute 5. The last message has a completion time because its record carries
  // the end of the turn.
  EXPECT_EQ(
      shown(log.items),
      (std::vector<Shown>{
          {"u1", "userMessage", "/review src/log", "completed"},
          {"a1", "agentMessage", "Which branch?", "completed"},
          {"toolu_q", "commandExecution", "User answered: main", "completed", "AskUserQuestion"},
          {"toolu_w", "backgroundShell", "Watcher exited", "completed", "Start the watcher",
           kStart + 5 * kMinute},
          {"toolu_r", "commandExecution", "File does not exist.", "failed", "Read"},
          {"a3", "agentMessage", "Reviewed.", "completed", "", kStart + 6 * kMinute},
      }));
  // The tool result with the user's answer has closed the question.
  EXPECT_FALSE(log.pending_question);
  EXPECT_FALSE(log.working);
  // The side chain names another session and another model, and neither may replace those of the
  // main conversation.
  EXPECT_EQ(log.thread_id, "5f0c-claude");
  EXPECT_EQ(log.model, "claude-sonnet-4-5-20250929");
  // Maps the task id to the item of the tool call that started it. The notification knows only
  // "bash_1", so without this entry it could not find "toolu_w".
  EXPECT_EQ(log.tasks.at("bash_1"), "toolu_w");
}

// Shows how markup in a user record turns into text. A slash command is rebuilt from its name and
// arguments, with no trailing space when the arguments are empty, but a name without a slash
// leaves the text untouched. Pasted content loses its tags and the line breaks around it. The last
// two cases show that Grok Build unwraps the query tag and leaves Claude's command tags alone.
TEST(ClaudeRecords, UserTexts) {
  struct Case {
    Provider provider;
    const char* content;
    std::string kind;
    std::string text;
    bool working;
  };
  const std::vector<Case> cases = {
      {Provider::Claude,
       "<command-name>/model</command-name><command-message>model</command-message>"
       "<command-args></command-args>",
       "userMessage", "/model", true},
      {Provider::Claude, "<command-name>model</command-name><command-args>x</command-args>",
       "userMessage", "<command-name>model</command-name><command-args>x</command-args>", true},
      {Provider::Claude, "  <local-command-stdout>\n Set model to opus \n</local-command-stdout>",
       "agentMessage", "Set model to opus", false},
      {Provider::Claude,
       "See <pasted_content id=\"1\">\nfirst\n</pasted_content id=\"1\"> and "
       "<pasted_content id=\"2\">\nsecond\n\n</pasted_content id=\"2\">.",
       "userMessage", "See first and second.", true},
      {Provider::Cursor, "<user_info>os</user_info>\n<user_query>\n  Fix it  \n</user_query>\n",
       "userMessage", "Fix it", true},
      {Provider::Cursor, "<command-name>/model</command-name>", "userMessage",
       "<command-name>/model</command-name>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Log log;
    // Starts as true so that the local command output, which is not a question to the model, can
    // be seen to clear it.
    log.working = true;
    // The record is built as a value and not as JSON text, so the quotes and line breaks in the
    // contents need no escaping.
    log.record(
        c.provider,
        json::Document::from(
            json::Dynamic{{"type", "user"}, {"uuid", "u"}, {"message", {{"content", c.content}}}})
            .root(),
        0);
    ASSERT_EQ(log.items.size(), 1u);
    EXPECT_EQ(log.items[0].kind, c.kind);
    EXPECT_EQ(log.items[0].text, c.text);
    EXPECT_EQ(log.working, c.working);
  }
}

// A window comes from the model name where it is known, including the "[1m]" ending, and otherwise
// from the usage itself. The Grok Build model has no built-in size.
TEST(ClaudeRecords, ContextWindow) {
  struct Case {
    Provider provider;
    std::string model;
    const char* usage;
    // Empty means the size is unknown; the used tokens are still reported then.
    std::optional<std::uint64_t> window;
  };
  const std::vector<Case> cases = {
      {Provider::Claude, "claude-sonnet-4-5-20250929", R"({"input_tokens":1})", 200'000},
      {Provider::Claude, "claude-sonnet-4-5[1m]", R"({"input_tokens":1})", 1'000'000},
      {Provider::Claude, "claude-opus-4-7", R"({"input_tokens":1})", 1'000'000},
      {Provider::Claude, "claude-new-9", R"({"input_tokens":1})", std::nullopt},
      {Provider::Claude, "claude-new-9", R"({"input_tokens":1,"context_window":5})", 5},
      {Provider::Cursor, "grok-build", R"({"input_tokens":1})", std::nullopt},
      {Provider::Cursor, "grok-build", R"({"input_tokens":1,"context_window":256000})", 256000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Log log;
    json::Dynamic record{
        {"type", "assistant"},
        {"message", {{"model", c.model}, {"usage", json::Dynamic::parse(c.usage)}}}};
    log.record(c.provider, json::Document::from(record).root(), 0);
    EXPECT_EQ(log.context_usage, (ContextUsage{.used = 1, .window = c.window}));
  }
}

// The calls build on each other: a request sets what the next reply's window will be, so they
// cannot be reordered.
TEST(ClaudeRecords, LongContextAndCompaction) {
  Log log;
  // Each call applies another reply before it reads the window, so it changes the log and is more
  // than a getter.
  const auto usage = [&] {
    apply(log, Provider::Claude, R"({"type":"assistant","message":{"model":"claude-sonnet-4-5",
        "usage":{"input_tokens":10}}})");
    return log.context_usage ? log.context_usage->window : std::nullopt;
  };
  EXPECT_EQ(usage(), 200'000u);
  apply(log, Provider::Claude, R"({"type":"api-request","params":{"model":"claude-sonnet-4-5",
      "betas":["x","context-1m-2025-08-07"]}})");
  // The beta entry in the request raises the window of the same model from 200000 to 1000000.
  EXPECT_EQ(usage(), 1'000'000u);
  apply(log, Provider::Claude, R"({"type":"api-request","params":{"model":"claude-sonnet-4-5"}})");
  // A request without betas takes the long context back, so the flag follows the latest request
  // and does not stick.
  EXPECT_EQ(usage(), 200'000u);
  apply(log, Provider::Claude, R"({"type":"system","subtype":"compact_boundary"})");
  // After compaction the old count no longer describes the context, and it stays empty until
  // another reply reports usage.
  EXPECT_EQ(log.context_usage, std::nullopt);
  // A synthetic reply leaves the model alone.
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"model":"<synthetic>",
      "content":"x"}})");
  EXPECT_EQ(log.model, "claude-sonnet-4-5");
}

// Side chains, meta records and compaction summaries leave no item. A queued prompt arrives as an
// attachment but is shown as a normal user message.
TEST(ClaudeRecords, IgnoredAndQueuedRecords) {
  Log log;
  apply(log, Provider::Claude, R"({"type":"assistant","isSidechain":true,"sessionId":"s",
      "message":{"model":"m","content":"x","stop_reason":"end_turn"}})");
  apply(log, Provider::Claude, R"({"type":"user","isMeta":true,"message":{"content":"meta"}})");
  apply(log, Provider::Claude,
        R"({"type":"user","isCompactSummary":true,"message":{"content":"s"}})");
  EXPECT_TRUE(log.items.empty());
  // The side chain record did carry a session id and a model, so these checks show that the whole
  // record was passed over, not just its text.
  EXPECT_EQ(log.thread_id, std::nullopt);
  EXPECT_EQ(log.model, std::nullopt);

  apply(log, Provider::Claude, R"({"type":"attachment","uuid":"q1","attachment":{
      "type":"queued_command","commandMode":"prompt","prompt":"also check docs"}})");
  EXPECT_EQ(shown(log.items),
            (std::vector<Shown>{{"q1", "userMessage", "also check docs", "completed"}}));
  // Grok Build has no queued commands.
  Log grok;
  apply(grok, Provider::Cursor, R"({"type":"attachment","uuid":"q1","attachment":{
      "type":"queued_command","commandMode":"prompt","prompt":"also check docs"}})");
  EXPECT_TRUE(grok.items.empty());
}

// With no uuid or tool ids given, ids are made from the position 420. The tool suffixes 1 and 2
// match the calls' places in the content list, where the text is number 0. A call without a name
// is labelled "Tool".
TEST(ClaudeRecords, ToolCallIdsAndLabels) {
  Log log;
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"content":[
      {"type":"text","text":"Looking"},
      {"type":"tool_use","name":"Grep","input":{"pattern":"x"}},
      {"type":"tool_use","input":{}}]}})",
        420);
  EXPECT_EQ(shown(log.items),
            (std::vector<Shown>{{"log-420", "agentMessage", "Looking", "completed"},
                                {"tool-420-1", "commandExecution", "", "completed", "Grep"},
                                {"tool-420-2", "commandExecution", "", "completed", "Tool"}}));
}

// These records name a role where Claude's have a type, and their time is written inside the
// message text.
TEST(GrokRecords, TurnEndAndTimeFromTheText) {
  Log log;
  apply(log, Provider::Cursor, R"({"role":"user","sessionId":"g-1","message":{"content":
      "<timestamp>Monday, Mar 2, 2026, 03:05 PM (UTC+1:00)</timestamp>\n<user_query>Hi</user_query>"}})");
  apply(log, Provider::Cursor, R"({"role":"user","message":{"content":
      "<timestamp>Monday, Mar 2, 2026, 03:05 PM (UTC+0100)</timestamp><user_query>Again</user_query>"}})",
        1);
  apply(log, Provider::Cursor, R"({"role":"assistant","message":{"content":"Hello"}})", 2);
  ASSERT_EQ(log.items.size(), 3u);
  EXPECT_EQ(log.items[0].text, "Hi");
  // 03:05 PM at UTC+1:00 is 14:05 UTC on March 2, 2026, given in milliseconds.
  EXPECT_EQ(log.items[0].timestamp, 1772460300000);
  // The offset "+0100" without a colon is not understood, which leaves the item without a time.
  EXPECT_EQ(log.items[1].timestamp, std::nullopt);
  EXPECT_EQ(log.thread_id, "g-1");
  // A reply alone does not end the turn; that takes a separate record.
  EXPECT_TRUE(log.working);

  apply(log, Provider::Cursor, R"({"type":"turn_ended","status":"error","timestamp":5})");
  EXPECT_FALSE(log.working);
  // A turn that ended in an error stops the work but does not mark the last message as completed.
  EXPECT_EQ(log.items[2].completed_at, std::nullopt);
  apply(log, Provider::Cursor, R"({"type":"turn_ended","status":"success","timestamp":6})");
  // The successful end stamps its own time on the last item, although the log was no longer
  // working.
  EXPECT_EQ(log.items[2].completed_at, 6);
}

// Background tasks: each case starts from a running shell "toolu_w" for task "bash_1".
TEST(ClaudeBackground, TaskNotifications) {
  struct Case {
    const char* name;
    std::string record;
    std::vector<Shown> items;
  };
  const std::string shell = R"({"id":"toolu_w","kind":"backgroundShell","status":"running"})";
  // The body is dumped as a JSON string and so may contain any characters. The marks are pasted in
  // as raw JSON members, so a mark that is not empty has to end with a comma.
  const auto notification = [](std::string_view body, std::string_view marks) {
    return fmt::format(
        R"({{"type":"user","timestamp":1000,{}"message":{{"content":{}}}}})", marks,
        json::Dynamic(fmt::format("<task-notification>{}</task-notification>", body)).dump());
  };
  const std::string origin = R"("origin":{"kind":"task-notification"},)";
  // Killed and stopped both become interrupted, and an expired monitor counts as completed. A
  // notification without a summary gets a fixed text, and the time 1000 is set only when the task
  // has ended. An unknown task gets an item of its own once it has ended, but none while it runs.
  // Without a mark the same markup is an ordinary message; the queue removal needs no mark.
  const std::vector<Case> cases = {
      {"killed",
       notification("<task-id>bash_1</task-id><status>killed</status>", origin),
       {{"toolu_w", "backgroundShell", "Background task updated", "interrupted", "", 1000}}},
      {"monitor expired",
       notification("<task-id>bash_1</task-id><event>[Monitor expired after 10m]</event>",
                    R"("turnOrigin":"task_notification",)"),
       {{"toolu_w", "backgroundShell", "Background task updated", "completed", "", 1000}}},
      {"progress",
       notification("<task-id>bash_1</task-id><summary>Still going</summary>", origin),
       {{"toolu_w", "backgroundShell", "Still going", "running"}}},
      {"system prompt of a known task",
       notification("<task-id>bash_1</task-id><status>failed</status>",
                    R"("promptSource":"system",)"),
       {{"toolu_w", "backgroundShell", "Background task updated", "failed", "", 1000}}},
      {"unknown task ended",
       notification("<task-id>t9</task-id><status>completed</status><summary>Done</summary>",
                    origin),
       {{"toolu_w", "backgroundShell", "", "running"},
        {"task-t9", "backgroundTask", "Done", "completed", "Background task", 1000}}},
      {"unknown task running",
       notification("<task-id>t9</task-id>", origin),
       {{"toolu_w", "backgroundShell", "", "running"}}},
      {"without an origin mark it is a message",
       notification("<task-id>bash_1</task-id><status>completed</status>", ""),
       {{"toolu_w", "backgroundShell", "", "running"},
        {"log-0", "userMessage",
         "<task-notification><task-id>bash_1</task-id><status>completed</status>"
         "</task-notification>",
         "completed"}}},
      {"queue removal",
       R"({"type":"queue-operation","operation":"remove","timestamp":1000,"content":
          "<task-notification><task-id>bash_1</task-id><status>stopped</status></task-notification>"})",
       {{"toolu_w", "backgroundShell", "Background task updated", "interrupted", "", 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    // The call first creates an ordinary tool item. The result with a background task id, applied
    // next, turns it into the running shell that the cases start from.
    apply(log, Provider::Claude,
          R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_w",
          "name":"Bash","input":{"command":"make watch"}}]}})");
    apply(log, Provider::Claude,
          R"({"type":"user","toolUseResult":{"backgroundTaskId":"bash_1"},"message":{"content":[
          {"type":"tool_result","tool_use_id":"toolu_w","content":""}]}})");
    apply(log, Provider::Claude, c.record);
    auto items = c.items;
    // The shell comes first in every case, so its label is filled in once here. The call gave no
    // description, and the command is used instead.
    items[0].description = "make watch";
    EXPECT_EQ(shown(log.items), items);
  }
}

// Follows one background agent until it is stopped. The stop is decided by the result of the
// stopping call and not by the call itself.
TEST(ClaudeBackground, EndedTaskIsNotReopenedAndStopsInterrupt) {
  Log log;
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"content":[
      {"type":"tool_use","id":"toolu_a","name":"Task","input":{"description":"Research"}}]}})");
  apply(log, Provider::Claude, R"({"type":"user","toolUseResult":{"agentId":"ag1","isAsync":true},
      "message":{"content":[{"type":"tool_result","tool_use_id":"toolu_a","content":"Started"}]}})");
  // The agent id in an asynchronous result makes this a background task, where the cases above had
  // a shell.
  ASSERT_EQ(log.items.at(0).kind, "backgroundTask");
  ASSERT_EQ(log.items.at(0).status, "running");

  // A stop whose result is an error leaves the task running; a successful one interrupts it.
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"content":[
      {"type":"tool_use","id":"stop1","name":"TaskStop","input":{"task_id":"ag1"}}]}})");
  apply(log, Provider::Claude, R"({"type":"user","timestamp":50,"message":{"content":[
      {"type":"tool_result","tool_use_id":"stop1","is_error":true,"content":"no"}]}})");
  EXPECT_EQ(log.items.at(0).status, "running");
  // The refused stop is forgotten, so it cannot be applied by some later result.
  EXPECT_TRUE(log.stops.empty());
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"content":[
      {"type":"tool_use","id":"stop2","name":"KillShell","input":{"shell_id":"ag1"}}]}})");
  apply(log, Provider::Claude, R"({"type":"user","timestamp":60,"message":{"content":[
      {"type":"tool_result","tool_use_id":"stop2","content":"stopped"}]}})");
  // Both stopping tools reach the task, though one names it in task_id and the other in shell_id.
  // The end time is that of the result, 60.
  EXPECT_EQ(log.items.at(0).status, "interrupted");
  EXPECT_EQ(log.items.at(0).completed_at, 60);

  // A late progress report does not bring it back.
  apply(log, Provider::Claude, R"({"type":"user","isMeta":true,"message":{"content":
      "<task-notification><task-id>ag1</task-id><status>running</status></task-notification>"}})");
  // Interrupted is final: a status of running that arrives afterwards must not reopen the item.
  EXPECT_EQ(log.items.at(0).status, "interrupted");

  // An interrupted tool call.
  apply(log, Provider::Claude, R"({"type":"assistant","message":{"content":[
      {"type":"tool_use","id":"toolu_b","name":"Bash","input":{"command":"sleep 100"}}]}})");
  apply(log, Provider::Claude,
        R"({"type":"user","timestamp":70,"toolUseResult":{"interrupted":true},
      "message":{"content":[{"type":"tool_result","tool_use_id":"toolu_b","content":""}]}})");
  // The interruption is told by the flag beside the message, since the result itself is empty and
  // not marked as an error.
  EXPECT_EQ(log.find("toolu_b")->status, "interrupted");
  EXPECT_EQ(log.find("toolu_b")->completed_at, 70);
}

}  // namespace
}  // namespace quorvel::log
