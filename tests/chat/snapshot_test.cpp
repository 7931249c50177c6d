// The in-terminal driver's state notifications applied to a chat.
#include <gtest/gtest.h>

#include "chat/snapshot.h"

namespace quorvel::chat {
namespace {

using json::Dynamic;

Dynamic message(const char* method, Dynamic params) {
  return Dynamic{{"method", method}, {"params", std::move(params)}};
}

// Starts with empty effects on each call, so a test sees only what this one message caused. The
// fixed time of 5000 is what received_at is compared with later.
Effects notify_chat(Record& chat, const Dynamic& m) {
  Effects effects;
  apply_driver_state(chat, m, Context{.chat = 1, .now = 5000, .guidance = {}}, effects);
  return effects;
}

Dynamic item(const char* id, const char* type, const char* text, std::int64_t time) {
  return Dynamic{{"id", id}, {"kind", type}, {"text", text}, {"status", ""}, {"timestamp", time}};
}

// Sends the same snapshot twice, first without a log and then with one. The first leaves the items
// out but still applies state, turn and context usage; the second brings in the item as well.
TEST(Snapshot, ItemsNeedALogButStateStillApplies) {
  Record chat;
  Dynamic params = {{"items", Dynamic::array({item("r1", "agentMessage", "hi", 10)})},
                    {"state", "working"},
                    {"turn", 7},
                    {"contextUsage", Dynamic::array({10, nullptr})}};
  notify_chat(chat, message("quorvel/snapshot", params));
  EXPECT_TRUE(chat.items.empty());
  EXPECT_TRUE(chat.running);
  EXPECT_EQ(chat.turn_id, "core-7");
  ASSERT_TRUE(chat.saved.session.context_usage);
  EXPECT_EQ(chat.saved.session.context_usage->used, 10u);
  EXPECT_TRUE(chat.history_ready);

  params["log"] = "/l.jsonl";
  // A working chat without a turn number falls back to 0, which gives core-0 instead of keeping
  // core-7.
  params.erase("turn");
  // A value of the wrong shape clears the usage read earlier, rather than leaving the old 10 in
  // place.
  params["contextUsage"] = "nonsense";
  const auto effects = notify_chat(chat, message("quorvel/snapshot", params));
  ASSERT_EQ(chat.items.size(), 1u);
  EXPECT_EQ(effects.scroll, Scroll::AtEnd);
  EXPECT_EQ(chat.turn_id, "core-0");
  EXPECT_FALSE(chat.saved.session.context_usage);
  EXPECT_EQ(chat.saved.session.log, std::filesystem::path("/l.jsonl"));
}

// Merges a snapshot of two items into three local ones. The confirmation pairs local-1 with u9, so
// those two become one item. The answer at time 15 falls between u9 at 10 and r1 at 20, and the
// waiting steer stays last, giving u9, qa, r1, steer-1.
TEST(Snapshot, ConfirmationsAndLocalItems) {
  Record chat;
  chat.saved.session.pending_user_id = "local-1";
  agent::Item mine{.id = "local-1", .kind = "userMessage", .text = "with image"};
  mine.images = {"/img.png"};
  agent::Item answer{.id = "qa", .kind = "questionAnswer", .text = "yes", .timestamp = 15};
  agent::Item waiting{.id = "steer-1", .kind = "userMessage", .text = "later"};
  chat.saved.session.pending_steers = {"steer-1"};
  chat.items = {mine, answer, waiting};
  const Dynamic params = {
      {"log", "/l"},
      {"items", Dynamic::array({item("u9", "userMessage", "with image\n/img.png", 10),
                                item("r1", "agentMessage", "ok", 20)})},
      {"confirmed", {{"local", "local-1"}, {"remote", "u9"}}},
      {"confirmations", Dynamic::array()},
      {"state", "idle"}};
  notify_chat(chat, message("quorvel/snapshot", params));
  EXPECT_FALSE(chat.saved.session.pending_user_id);
  ASSERT_EQ(chat.items.size(), 4u);
  EXPECT_EQ(chat.items[0].id, "u9");
  // The confirmed message takes the remote id but keeps the local text and images; the remote text
  // has the image path appended as a second line.
  EXPECT_EQ(chat.items[0].text, "with image");
  EXPECT_EQ(chat.items[0].images, mine.images);
  EXPECT_EQ(chat.items[1].id, "qa");
  EXPECT_EQ(chat.items[2].id, "r1");
  EXPECT_EQ(chat.items[3].id, "steer-1");
}

TEST(Snapshot, StateWordsAndQuestions) {
  Record chat;
  chat.notice = "old";
  // A message of spaces only counts as none, so blocked_message stays empty. The old notice goes
  // away with the new state.
  notify_chat(chat, message("quorvel/snapshot", {{"state", "blocked"}, {"message", "   "}}));
  EXPECT_TRUE(chat.blocked_new);
  EXPECT_FALSE(chat.blocked_message);
  EXPECT_FALSE(chat.notice);
  notify_chat(chat, message("quorvel/snapshot", {{"state", "error"}}));
  // An error state that brings no message of its own gets this fixed text.
  EXPECT_EQ(chat.notice, "The agent reported an error. Check its controls below.");
  EXPECT_FALSE(chat.blocked_new);

  const Dynamic question = {{"id", "q1"}, {"questions", Dynamic::array({{{"question", "Go?"}}})}};
  // This request was there before the snapshot; the question takes its place, so the count stays
  // at one.
  chat.requests.push_back(Request{.id = 3, .method = "item/tool/requestUserInput"});
  auto effects = notify_chat(
      chat, message("quorvel/snapshot", {{"state", "blocked"}, {"question", question}}));
  ASSERT_EQ(chat.requests.size(), 1u);
  EXPECT_EQ(chat.requests[0].method, "quorvel/nativeQuestion");
  EXPECT_EQ(chat.requests[0].received_at, 5000);
  EXPECT_EQ(effects.scroll, Scroll::Always);
  // Marks the answer as being sent, then repeats the same snapshot. The request must be kept
  // rather than rebuilt, or the mark would be lost and the view would scroll again.
  chat.requests[0].answering = true;
  effects = notify_chat(
      chat, message("quorvel/snapshot", {{"state", "blocked"}, {"question", question}}));
  EXPECT_TRUE(chat.requests[0].answering);
  EXPECT_EQ(effects.scroll, Scroll::None);
  // When the agent exits, its open question goes too and the connection counts as closed.
  notify_chat(chat, message("quorvel/snapshot", {{"state", "exited"}}));
  EXPECT_TRUE(chat.requests.empty());
  EXPECT_FALSE(chat.connection.connected);
}

TEST(Snapshot, SettingsAndSession) {
  Record chat;
  chat.saved.session.model = "a";
  // Settings apply only if previousModel matches the chat's current model. The chat is on "a", so
  // a change from "other" is ignored, while the next one, from "a", sets both model and effort.
  notify_chat(chat, message("quorvel/settings", {{"previousModel", "other"}, {"model", "b"}}));
  EXPECT_EQ(chat.saved.session.model, "a");
  notify_chat(chat, message("quorvel/settings",
                            {{"previousModel", "a"}, {"model", "b"}, {"effort", "low"}}));
  EXPECT_EQ(chat.saved.session.model, "b");
  EXPECT_EQ(chat.saved.session.effort, "low");
  // The thread id is a number here, not text, and thread_id stays empty; the terminal is still
  // taken over and the chat counts as starting.
  notify_chat(chat, message("quorvel/session", {{"terminal", "t1"}, {"threadId", 5}}));
  EXPECT_EQ(chat.saved.session.terminal, "t1");
  EXPECT_FALSE(chat.saved.session.thread_id);
  EXPECT_TRUE(chat.starting);
  EXPECT_EQ(chat.native_state, "starting");
}

}  // namespace
}  // namespace quorvel::chat
