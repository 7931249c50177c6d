/*
 * Checks the text a reader of the chat sees once the machine-readable blocks have been taken out
 * of an agent's reply. Each row gives a raw message and the exact text expected, blank lines
 * included. protocol_text() swaps blocks for a summary or a notice, and chat_text() gives the same
 * result with progress lines removed as well.
 */
#include "orchestration/display.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::orchestration {
namespace {

constexpr std::string_view kResultJson =
    R"({"status": "completed", "summary": "Parser added.", "changed_files": ["a.cpp"], "checks": ["ctest"]})";
constexpr std::string_view kUnread = "Task result could not be read. See Tasks for details.";
constexpr std::string_view kAction = "Worker action requested. See Tasks for its status.";
constexpr std::string_view kRecovery = "Worker recovery requested. See Tasks for its status.";
constexpr std::string_view kPlan = "The task list is ready for review in Tasks.";

// Ends without a newline, so each row states its own separators and the expected text can be
// compared to the byte.
std::string fenced(std::string_view name, std::string_view body) {
  return "```" + std::string(name) + "\n" + std::string(body) + "\n```";
}

// A notice is set off from the kept text by one empty line. Where nothing is kept, rows expect the
// bare notice instead.
std::string notice(std::string_view before, std::string_view text) {
  return std::string(before) + "\n\n" + std::string(text);
}

// A readable result shows its summary only when there is no prose around it; otherwise the prose
// stands alone. An unreadable or unfinished result block turns into a notice.
TEST(ProtocolText, BlocksGiveWayToNotices) {
  const std::string result = fenced("quorvel-result", kResultJson);
  const std::string stop = fenced("quorvel-control", R"({"action": "stop", "task": 1})");
  // "halt" is no known action, so this block is expected to stay in the text as written, without a
  // notice.
  const std::string bad_stop = fenced("quorvel-control", R"({"action": "halt"})");
  const std::string retry = fenced("quorvel-recovery", R"({"messages": [[1, "Retry"]]})");
  const std::string plan = fenced(
      "quorvel-plan",
      R"({"goal": "G", "tasks": [{"title": "T", "instructions": "I", "skill": "fw-build"}]})");
  // Tables and readable reports are already fit to read and pass through unchanged, unlike the
  // same content in a block.
  const std::string table =
      "Goal: G\n\n| # | Task | Skill | Depends on | Instructions |\n|-|-|-|-|-|\n"
      "| 1 | T | fw-build | Independent | I |";
  const std::string readable = "Result: Completed\nSummary: Done.\nChanges: None\nChecks: ctest";
  // A suggestion block disappears without a notice, along with the blank line that set it apart.
  const std::string suggestion = "```quorvel-next\n{\"prompt\": \"Run the tests\"}\n```";
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"Plain words.", "Plain words."},
      {result, "Parser added."},
      {"I added the parser.\n\n" + result, "I added the parser."},
      {"Before.\n" + result + "\nAfter.", "Before.\nAfter."},
      {"Sorry.\n" + fenced("quorvel-result", "{oops}"), notice("Sorry.", kUnread)},
      {"Sorry.\n```quorvel-result\n{\"status\":", notice("Sorry.", kUnread)},
      {std::string(kResultJson), "Parser added."},
      {"quorvel-result\n" + std::string(kResultJson), "Parser added."},
      // A bare object with a blank summary is no result and stays as written.
      {R"({"status": "completed", "summary": "", "changed_files": [], "checks": []})",
       R"({"status": "completed", "summary": "", "changed_files": [], "checks": []})"},
      {"Stopping task 1.\n" + stop, notice("Stopping task 1.", kAction)},
      {"Stopping.\n" + bad_stop, "Stopping.\n" + bad_stop},
      {retry, std::string(kRecovery)},
      // The recovery reader refuses the pair, so the valid control is replaced alone.
      {retry + "\n" + stop, notice(retry, kAction)},
      {plan, std::string(kPlan)},
      {"Here is the plan.\n" + plan + "\n" + stop, notice("Here is the plan.\n" + plan, kAction)},
      {table, table},
      {readable, readable},
      {"Done.\n\n" + suggestion, "Done."},
      {result + "\n\n" + suggestion, "Parser added."},
      // The kept blank line and the notice's own one.
      {"Sorry.\n\n" + fenced("quorvel-result", "{oops}") + "\n" + suggestion,
       notice("Sorry.\n", kUnread)},
  };
  for (const Case& test : cases)
    EXPECT_EQ(protocol_text(test.text), test.expected) << test.text;
}

TEST(ChatText, DropsProgressLinesThatProtocolTextKeeps) {
  // The first line is a progress line and the last block a valid action, so one input shows both
  // the difference between the two functions and what they share.
  const std::string text = "⏱ 40% · ~6m left · Fixing the tests\nWorking on it.\n" +
                           fenced("quorvel-control", R"({"action": "pause"})");
  EXPECT_EQ(chat_text(text), notice("Working on it.", kAction));
  EXPECT_EQ(protocol_text(text),
            notice("⏱ 40% · ~6m left · Fixing the tests\nWorking on it.", kAction));
}

}  // namespace
}  // namespace quorvel::orchestration
