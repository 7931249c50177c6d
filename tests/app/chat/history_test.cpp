/*
 * Checks how a saved chat becomes the text and rows the window shows: the title of one activity,
 * the label of a provider switch, and the row list that `agent_history` builds from a
 * `HistoryInput`. The history test changes one input at a time and builds the rows again, so each
 * difference can be put down to that change.
 */
#include "app/chat/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace quorvel::app::chat {
namespace {

// Text and status default to empty, so a case names just the fields its expectation depends on.
agent::Item item(std::string id, std::string kind, std::string text = "", std::string status = "") {
  agent::Item out;
  out.id = std::move(id);
  out.kind = std::move(kind);
  out.text = std::move(text);
  out.status = std::move(status);
  return out;
}

TEST(ActivityTitle, NamesEachKindAndStatus) {
  agent::Item command = item("c", "commandExecution", "", "inProgress");
  // The status suffix and the kind are looked up apart: the unknown status "odd" and an empty one
  // give no suffix, while a kind without a name of its own still gets one for a known status.
  const struct {
    agent::Item item;
    std::string title;
  } cases[] = {
      {item("r", "reasoning", "", "completed"), "Thinking · Completed"},
      {item("w", "webSearch", "", "failed"), "Web search · Failed"},
      {item("f", "fileChange", "", "interrupted"), "File changes · Stopped"},
      {item("m", "mcpToolCall", "", "odd"), "Tool call"},
      {item("p", "plan"), "Plan"},
      // A kind nobody listed reads as itself, never as "Plan".
      {item("x", "imageGeneration", "", "pending"), "imageGeneration · Pending"},
      {command, command.command_label() + " · Running"},
  };
  for (const auto& one : cases)
    EXPECT_EQ(activity_title(one.item), one.title) << one.item.kind;
}

TEST(SwitchLabel, NamesTheProviderAndTheLocalTime) {
  // The label is in local time, so the zone is fixed first, and `tzset` makes the C library take
  // it up. Zero then reads 1 Jan, 12:00 AM on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  agent::Switch step;
  step.to = agent::Provider::Claude;
  step.at = 0;
  EXPECT_EQ(switch_label(step), "Continued with Claude · 1 Jan · 12:00 AM");
  step.at = 1'741'187'220;  // 5 March 2025, 15:07 UTC
  // The name shown differs from the enumerator's, so the enumerator cannot serve as display text.
  step.to = agent::Provider::Cursor;
  EXPECT_EQ(switch_label(step), "Continued with Grok Build · 5 Mar · 3:07 PM");
  // A time too large for a calendar date drops the whole date part and keeps the rest of the
  // label.
  step.at = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(switch_label(step), "Continued with Grok Build");
}

TEST(AgentHistory, GroupsActivityBetweenMessagesAndOpensExpandedGroups) {
  agent::SavedChat saved;
  std::vector<agent::Item> items = {
      item("u1", "userMessage", "Fix it"),
      item("a1", "agentMessage", "Looking"),
      item("c1", "commandExecution", "", "completed"),
      item("c2", "commandExecution", "", "failed"),
      item("a2", "agentMessage", "Done"),
  };
  std::set<std::string> open;
  HistoryInput in;
  // Passed by address, like `open` below, so later edits to either are seen by the next
  // `agent_history` call.
  in.saved = &saved;
  in.items = items;
  in.expanded = &open;
  auto rows = agent_history(in);
  // Five items give four rows: c1 and c2 stand side by side and fold into one, keyed by the first
  // of them.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].key, "message-u1");
  EXPECT_TRUE(rows[0].user);
  EXPECT_TRUE(rows[1].markdown);
  EXPECT_TRUE(rows[1].followed_by_activity);
  EXPECT_EQ(rows[2].kind, chat_ui::Row::Kind::Activity);
  EXPECT_EQ(rows[2].key, "message-c1");
  EXPECT_EQ(rows[2].text, "Ran 2 commands · 1 failed");
  EXPECT_FALSE(rows[2].open);
  EXPECT_TRUE(rows[2].lines.empty());
  EXPECT_FALSE(rows[3].followed_by_activity);

  // Opening the group lists its items and changes that row's hash alone.
  open.insert("message-c1");
  const auto opened = agent_history(in);
  EXPECT_TRUE(opened[2].open);
  EXPECT_EQ(opened[2].lines.size(), 2u);
  EXPECT_NE(opened[2].hash, rows[2].hash);
  for (std::size_t r : {0u, 1u, 3u})
    EXPECT_EQ(opened[r].hash, rows[r].hash) << r;

  // A cursor adds the load row first; a switch puts the earlier conversation above a divider.
  in.has_cursor = true;
  EXPECT_EQ(agent_history(in).front().kind, chat_ui::Row::Kind::Earlier);
  EXPECT_EQ(agent_history(in).front().text, "Load earlier messages");
  in.loading = true;
  EXPECT_EQ(agent_history(in).front().text, "Loading earlier messages…");

  saved.provider = agent::Provider::Claude;
  saved.conversations[agent::Provider::Codex].transcript = {item("old", "userMessage", "Hi")};
  // The switch names "old", the id of the last item in the parked Codex transcript, and its
  // divider comes right after that item's row.
  saved.switches.push_back({agent::Provider::Codex, agent::Provider::Claude, "old", 0});
  in.has_cursor = false;
  rows = agent_history(in);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[0].earlier);
  EXPECT_EQ(rows[0].text, "Hi");
  EXPECT_EQ(rows[1].kind, chat_ui::Row::Kind::Switch);
  EXPECT_EQ(rows[1].key, "switch-0");
  EXPECT_EQ(rows[1].provider, agent::Provider::Claude);
}

}  // namespace
}  // namespace quorvel::app::chat
