/*
 * Checks how a chat's flat list of items is turned into the rows of its history. The tests build
 * items by hand, pass them with a saved chat to history_rows, and compare the rows' keys, item
 * ranges and hashes. The last test calls the smaller decisions directly: the summary of an
 * activity row, whether a conversation is complete, and which agent messages are mere progress.
 */
#include "chat/history_rows.h"

#include <gtest/gtest.h>

#include "chat/record.h"

namespace quorvel::chat {
namespace {

using agent::Item;
using agent::Provider;

// Sets the status but no completed_at. A test that needs a finished message has to set that time
// itself.
Item item(std::string id, std::string kind, std::string text = "text",
          std::string status = "completed") {
  Item made;
  made.id = std::move(id);
  made.kind = std::move(kind);
  made.text = std::move(text);
  made.status = std::move(status);
  return made;
}

std::vector<std::string> keys(const HistoryBuild& built) {
  std::vector<std::string> out;
  for (const auto& row : built.rows)
    out.push_back(row.key);
  return out;
}

TEST(HistoryRows, GroupsActivityBetweenMessages) {
  agent::SavedChat chat;
  const std::vector<Item> items{
      item("u1", "userMessage"),
      item("c1", "commandExecution"),
      item("p1", "agentMessage", "\u23f1 40% \u00b7 ~6m left \u00b7 Fixing"),
      item("c2", "commandExecution"),
      item("c3", "fileChange"),
      item("a1", "agentMessage"),
      item("u2", "userMessage"),
      item("a2", "agentMessage")};
  // The first flag gives the "earlier" row at the top, which is missing in the next test where it
  // is false. The 9 comes back unchanged as the hash of the tail row.
  HistoryInputs in{&chat, items, true, false, 7, 9, std::nullopt};
  const auto built = history_rows(in, handoff::Texts::progress_only());
  EXPECT_EQ(keys(built),
            (std::vector<std::string>{"earlier", "message-u1", "message-c1", "message-a1",
                                      "message-u2", "message-a2", "tail"}));
  // The activity row spans the hidden progress line; the user message is followed by it.
  EXPECT_EQ(built.rows[2].first, 1u);
  // The end is one past the last item: items 1 to 4 (c1, p1, c2, c3) form one row, keyed by c1,
  // and a1 at index 5 starts the next.
  EXPECT_EQ(built.rows[2].end, 5u);
  EXPECT_TRUE(built.rows[1].followed_by_activity);
  EXPECT_FALSE(built.rows[3].followed_by_activity);
  EXPECT_EQ(built.rows.back().hash, 9u);

  // Growing the last message changes its row's hash alone.
  std::vector<Item> grown = items;
  grown.back().text += " more";
  const auto again = history_rows({&chat, grown, true, false, 7, 9, std::nullopt},
                                  handoff::Texts::progress_only());
  // There are 7 rows, so i runs from 0 to 4. Row 5 is the message that grew and is checked below;
  // row 6 is the tail.
  for (std::size_t i = 0; i + 2 < built.rows.size(); ++i)
    EXPECT_EQ(again.rows[i], built.rows[i]) << i;
  EXPECT_NE(again.rows[5].hash, built.rows[5].hash);
}

TEST(HistoryRows, PlacesEarlierConversationsAboveTheCurrentOne) {
  agent::SavedChat chat;
  chat.provider = Provider::Codex;
  // A switch names the last item shown before it. Codex is shown up to a1, Claude up to ca, then
  // the third switch follows at once because it names nothing, and Claude goes on with cb. After
  // the fourth comes the current Codex conversation.
  chat.switches = {{Provider::Codex, Provider::Claude, "a1", 10},
                   {Provider::Claude, Provider::Codex, "ca", 20},
                   {Provider::Codex, Provider::Claude, std::nullopt, 30},
                   {Provider::Claude, Provider::Codex, "cb", 40}};
  chat.conversations[Provider::Claude].transcript = {
      item("cu", "userMessage"), item("ca", "agentMessage"), item("cb", "agentMessage")};
  const std::vector<Item> items{item("u1", "userMessage"), item("a1", "agentMessage"),
                                item("u2", "userMessage"), item("a2", "agentMessage")};
  // The last switch away from Codex names no item, so the current conversation starts at 0.
  HistoryInputs in{&chat, items, false, false, 0, 0, std::pair{Provider::Claude, "ca"}};
  const auto built = history_rows(in, handoff::Texts::progress_only());
  // u1 and a1 appear twice, above the first switch and in the current conversation, so earlier
  // rows need keys of their own. The number in them is the row's index: cu is row 3 and gives
  // "switch-3-cu", while a plain "switch-3" is the fourth divider.
  EXPECT_EQ(keys(built), (std::vector<std::string>{
                             "switch-0-u1", "switch-1-a1", "switch-0", "switch-3-cu", "switch-4-ca",
                             "switch-1", "switch-2", "switch-7-cb", "switch-3", "message-u1",
                             "message-a1", "message-u2", "message-a2", "tail"}));
  EXPECT_EQ(built.rows[3].provider, Provider::Claude);
  // The item to reveal was given as Claude's "ca", which is row 4.
  EXPECT_EQ(built.reveal, 4u);
}

TEST(HistoryRows, SummariesAndEndings) {
  // One pending item turns "Ran" into "Running", and a background shell counts as a command. Once
  // other kinds are mixed in, the text falls back to counting steps. Failures are added at the end
  // in both forms.
  const std::vector<std::pair<std::vector<Item>, std::string>> summaries{
      {{item("1", "commandExecution")}, "Ran 1 command"},
      {{item("1", "commandExecution"), item("2", "backgroundShell", "", "pending")},
       "Running 2 commands"},
      {{item("1", "commandExecution"), item("2", "commandExecution", "", "failed"),
        item("3", "commandExecution")},
       "Ran 3 commands \u00b7 1 failed"},
      {{item("1", "fileChange", "", "failed"), item("2", "commandExecution", "", "failed"),
        item("3", "reasoning"), item("4", "plan")},
       "Agent activity \u00b7 4 steps \u00b7 2 failed"},
  };
  for (const auto& [items, text] : summaries)
    EXPECT_EQ(activity_summary(items), text);

  Item done = item("a", "agentMessage");
  done.completed_at = 5;
  // Activity after the finished answer does not reopen the conversation, but a later user message
  // does. An answer without completed_at is not finished.
  EXPECT_TRUE(completed_conversation(
      std::vector<Item>{item("u", "userMessage"), done, item("c", "commandExecution")}));
  EXPECT_FALSE(completed_conversation(std::vector<Item>{done, item("u", "userMessage")}));
  EXPECT_FALSE(completed_conversation(std::vector<Item>{item("a", "agentMessage")}));
  // Only a is progress: c and b still follow it before the user speaks again. b is the last word
  // before v, and d the last of all, so both count as answers.
  EXPECT_EQ(progress_updates(std::vector<Item>{
                item("u", "userMessage"), item("a", "agentMessage"), item("c", "commandExecution"),
                item("b", "agentMessage"), item("v", "userMessage"), item("d", "agentMessage")}),
            (std::vector<bool>{false, true, false, false, false, false}));
}

}  // namespace
}  // namespace quorvel::chat
