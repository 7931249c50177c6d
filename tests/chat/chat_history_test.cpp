/*
 * Checks how a chat's items become the rows of its history, and how those rows are kept between
 * renders. agent_history turns saved state, items and view flags into plain rows: messages,
 * grouped activity, commands, and dividers where the provider changed. ChatHistory sits above it
 * and hands out shared snapshots keyed by a signature, building again only when that changes and
 * reusing the row objects that stayed the same. The remaining tests cover the text helpers for
 * titles, shown text and the parts around an embedded question. Tests that change items and render
 * again must also change the signature, or they get the old snapshot.
 */
#include "chat/chat_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "command_runs/command_runs.h"

namespace quorvel::chat {
namespace {

agent::Item item(std::string id, std::string kind, std::string text = "", std::string status = "") {
  agent::Item out;
  out.id = std::move(id);
  out.kind = std::move(kind);
  out.text = std::move(text);
  out.status = std::move(status);
  return out;
}

TEST(ActivityTitle, NamesEachKindAndStatus) {
  // Declared outside the table because its expected title is built from its own command_label().
  agent::Item command = item("c", "commandExecution", "", "inProgress");
  // The status is added only when it is a known one: "odd" and an empty status both leave the bare
  // name.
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
  // The label uses local time, so the zone is fixed to make the expected hours hold on any
  // machine; tzset makes the C library take it up. The setting is process-wide and stays in force
  // after this test.
  setenv("TZ", "UTC", 1);
  tzset();
  agent::Switch step;
  step.to = agent::Provider::Claude;
  // Hour 0 has to read as 12 AM; the next case, 15:07, covers the afternoon with 3:07 PM.
  step.at = 0;
  EXPECT_EQ(switch_label(step), "Continued with Claude · 1 Jan · 12:00 AM");
  step.at = 1'741'187'220;  // 5 March 2025, 15:07 UTC
  step.to = agent::Provider::Cursor;
  EXPECT_EQ(switch_label(step), "Continued with Grok Build · 5 Mar · 3:07 PM");
  // Far beyond any calendar date, so the label falls back to the provider alone instead of showing
  // a wrong time.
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
  // The input holds a pointer to this set and to the saved chat, so later changes to either show
  // up in the next build without filling the input again.
  std::set<std::string> open;
  HistoryInput in;
  in.saved = &saved;
  in.items = items;
  in.expanded = &open;
  auto rows = agent_history(in);
  // Five items give four rows: the two commands in a row share one, which takes its key from the
  // first of them, c1.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].key, "message-u1");
  EXPECT_TRUE(rows[0].user);
  EXPECT_TRUE(rows[1].markdown);
  EXPECT_TRUE(rows[1].followed_by_activity);
  EXPECT_EQ(rows[2].kind, Row::Kind::Activity);
  EXPECT_EQ(rows[2].key, "message-c1");
  EXPECT_EQ(rows[2].text, "Ran 2 commands · 1 failed");
  EXPECT_FALSE(rows[2].open);
  EXPECT_TRUE(rows[2].lines.empty());
  EXPECT_FALSE(rows[3].followed_by_activity);

  // Opening the group lists its items and changes that row's hash alone.
  open.insert("activity-group-c1");
  // The group and its items open separately, under different key prefixes. Only c2 is opened here,
  // so both steps are listed but the first stays shut.
  open.insert("activity-item-c2");
  const auto opened = agent_history(in);
  EXPECT_TRUE(opened[2].open);
  EXPECT_EQ(opened[2].lines.size(), 2u);
  ASSERT_EQ(opened[2].steps.size(), 2u);
  EXPECT_FALSE(opened[2].steps[0].open);
  EXPECT_TRUE(opened[2].steps[1].open);
  EXPECT_EQ(opened[2].steps[1].title, opened[2].lines[1]);
  EXPECT_NE(opened[2].hash, rows[2].hash);
  // A hash that changed without cause would have its row measured again, so the other three must
  // stay as they were.
  for (std::size_t r : {0u, 1u, 3u})
    EXPECT_EQ(opened[r].hash, rows[r].hash) << r;

  // A cursor adds the load row first; a switch puts the earlier conversation above a divider.
  in.has_cursor = true;
  EXPECT_EQ(agent_history(in).front().kind, Row::Kind::Earlier);
  EXPECT_EQ(agent_history(in).front().text, "Load earlier messages");
  in.loading = true;
  // While a page is on its way the row keeps its label and cannot be pressed again.
  EXPECT_EQ(agent_history(in).front().text, "Load earlier messages");
  EXPECT_TRUE(agent_history(in).front().disabled);

  saved.provider = agent::Provider::Claude;
  saved.conversations[agent::Provider::Codex].transcript = {item("old", "userMessage", "Hi")};
  // The switch names the last item of the conversation being left, "old", and the provider on
  // either side of it.
  saved.switches.push_back({agent::Provider::Codex, agent::Provider::Claude, "old", 0});
  // Loading is still true here, yet without a cursor no load row appears and the earlier
  // conversation comes first.
  in.has_cursor = false;
  rows = agent_history(in);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[0].earlier);
  EXPECT_EQ(rows[0].text, "Hi");
  // The divider is keyed by its place in the list of switches and carries the provider that was
  // switched to.
  EXPECT_EQ(rows[1].kind, Row::Kind::Switch);
  EXPECT_EQ(rows[1].key, "switch-0");
  EXPECT_EQ(rows[1].provider, agent::Provider::Claude);
}

// A chat that talked with Codex, switched to Claude and has streamed part of an answer there.
struct Entity : ::testing::Test {
  agent::SavedChat saved;
  std::vector<agent::Item> items;
  std::set<std::string> open;
  ChatHistory history;
  theme::Palette palette;
  // Stands for the content in the signature. Tests raise it by hand after changing items; left
  // alone, it makes the history return its last snapshot.
  std::uint64_t hash = 1;

  void SetUp() override {
    saved.provider = agent::Provider::Claude;
    saved.conversations[agent::Provider::Codex].transcript = {item("old-u", "userMessage", "Hi"),
                                                              item("old-a", "agentMessage", "Yo")};
    saved.switches.push_back({agent::Provider::Codex, agent::Provider::Claude, "old-a", 0});
    // Even numbers are user prompts and odd ones answers, so the last, i5, is the answer being
    // streamed.
    for (int i = 0; i < 6; ++i)
      items.push_back(item("i" + std::to_string(i), i % 2 ? "agentMessage" : "userMessage",
                           "text " + std::to_string(i)));
  }
  HistoryInput input() {
    HistoryInput in;
    in.saved = &saved;
    in.items = items;
    in.expanded = &open;
    return in;
  }
  // Goes through the shared history, so what a render gives depends on the ones before it in the
  // same test.
  std::shared_ptr<const HistoryRows> render(HistoryInput in) {
    return history.render(ChatHistory::Signature{palette, hash}, in);
  }
};

TEST_F(Entity, BuildsAgainOnlyForANewSignatureAndKeepsUnchangedRows) {
  const auto first = render(input());
  ASSERT_EQ(first->rows.size(), 9u);  // two earlier rows, the divider, six messages
  EXPECT_EQ(first->signature, 1u);
  EXPECT_FALSE(first->remeasure);

  // The same signature gives the same snapshot without building, whatever changed meanwhile.
  items.back().text += " more";
  // Compares the pointers, not the contents: the very same snapshot comes back, even though the
  // last item's text has already changed.
  EXPECT_EQ(render(input()), first);
  EXPECT_EQ(history.builds(), 1);

  // A streamed delta: only the answer's row is made anew, nothing is measured wholesale.
  hash = 2;
  const auto second = render(input());
  ASSERT_EQ(second->rows.size(), first->rows.size());
  // Also a pointer comparison, over every row but the last: unchanged rows must be the same
  // objects, not equal copies.
  for (std::size_t r = 0; r + 1 < second->rows.size(); ++r)
    EXPECT_EQ(second->rows[r], first->rows[r]) << r;
  EXPECT_NE(second->rows.back(), first->rows.back());
  EXPECT_EQ(second->rows.back()->text, "text 5 more");
  EXPECT_FALSE(second->remeasure);
  EXPECT_EQ(history.builds(), 2);

  // A page of earlier items in front: the rows below keep theirs.
  items.insert(items.begin(), item("p0", "userMessage", "Earlier"));
  hash = 3;
  const auto third = render(input());
  ASSERT_EQ(third->rows.size(), second->rows.size() + 1);
  // Two earlier rows and the divider fill 0 to 2, so the new item lands at 3 and each row after it
  // is the old one from a place higher up.
  EXPECT_EQ(third->rows[3]->key, "message-p0");
  for (std::size_t r = 4; r < third->rows.size(); ++r)
    EXPECT_EQ(third->rows[r], second->rows[r - 1]) << r;

  // A new palette measures every row again; so does the signature appearing again.
  palette.text.l += 0.1f;
  // The order of these four renders matters. The hash is still 3, so the palette alone causes the
  // first; the second has no signature at all; the third has one again after none. Only the last
  // follows a render with the same palette, and a new hash by itself does not ask for a full
  // measure.
  EXPECT_TRUE(render(input())->remeasure);
  EXPECT_TRUE(history.render(std::nullopt, input())->remeasure);
  EXPECT_TRUE(render(input())->remeasure);
  EXPECT_FALSE((hash = 4, render(input())->remeasure));
}

TEST_F(Entity, FindsTheRevealedMessageInItsOwnTranscript) {
  const struct {
    agent::Provider provider;
    std::string item;
    // Rows 0 and 1 are the earlier conversation and row 2 the divider, so i4 is found at 3 + 4 =
    // 7. The provider picks the transcript to search, which is why "old-a" is found under one and
    // not under the other.
    std::optional<std::size_t> row;
  } cases[] = {
      {agent::Provider::Codex, "old-a", 1},    // the earlier conversation's answer
      {agent::Provider::Claude, "i4", 7},      // the current conversation
      {agent::Provider::Claude, "old-a", {}},  // not a Claude item
      {agent::Provider::Codex, "gone", {}},
  };
  for (const auto& one : cases) {
    HistoryInput in = input();
    in.revealed = std::pair{one.provider, one.item};
    // Needed for each case: with an unchanged signature render would return the previous snapshot
    // and its old reveal.
    ++hash;
    EXPECT_EQ(render(in)->reveal, one.row) << one.item;
  }
}

agent::Item at(agent::Item item, std::int64_t timestamp) {
  item.timestamp = timestamp;
  return item;
}

// The rows of a current conversation, with the chat's own state.
struct Rows : ::testing::Test {
  agent::SavedChat saved;
  std::vector<agent::Item> items;
  // Kept from one build to the next, so a flag set by a test stays on until the test resets it.
  HistoryInput in;
  std::vector<Row> build() {
    // Set again on each build, because tests replace the items in between.
    in.saved = &saved;
    in.items = items;
    return agent_history(in);
  }
  // Finds a row by item id and returns a reference into the vector passed in, so it must not be
  // used once that vector is reassigned. A missing id records a failure and gives the first row so
  // the test can go on; the vector must not be empty.
  const Row& row(const std::vector<Row>& rows, const std::string& item) {
    for (const auto& one : rows)
      if (one.item == item)
        return one;
    ADD_FAILURE() << item;
    return rows.front();
  }
};

TEST_F(Rows, APromptShowsItsDeliveryItsOutputsAndWhetherItCanBeEdited) {
  items = {
      item("u1", "userMessage", command_runs::attach("Look", {{"ls", "a"}, {"pwd", "/p"}})),
      item("u2", "userMessage", "Retry", "failed"),
      item("u3", "userMessage", "Later", "unconfirmed"),
      at(item("u4", "userMessage", "Queued one", "queued"), 1'700'000'000'000),
  };
  auto rows = build();
  EXPECT_EQ(row(rows, "u1").text, "Look");
  EXPECT_EQ(row(rows, "u1").outputs, 2u);
  // The whole text is copied, outputs and all.
  EXPECT_EQ(row(rows, "u1").copy, items[0].text);
  EXPECT_TRUE(row(rows, "u1").editable);
  EXPECT_EQ(row(rows, "u2").warning, "Not sent. Copy this message to try again.");
  EXPECT_FALSE(row(rows, "u2").copy.empty());
  EXPECT_EQ(row(rows, "u3").warning, "Delivery unconfirmed. Reconnect to check.");
  ASSERT_TRUE(row(rows, "u4").time);
  // The time is all the meta line holds here, and a prompt without a timestamp has an empty one.
  EXPECT_EQ(row(rows, "u4").meta, *row(rows, "u4").time);
  EXPECT_TRUE(row(rows, "u1").meta.empty());

  // Nothing can be edited in a retired chat, nor the skill context, nor an empty prompt.
  in.retired = true;
  rows = build();
  for (const auto& one : rows)
    EXPECT_FALSE(one.editable) << one.item;
  in.retired = false;
  // Both texts are three spaces. The second also gets an image, and it is the one that can be
  // edited.
  items = {item("i", "userMessage", "   "), item("p", "userMessage", "   ")};
  items[1].images = {"/a.png"};
  rows = build();
  EXPECT_FALSE(row(rows, "i").editable);
  EXPECT_TRUE(row(rows, "p").editable);
  EXPECT_EQ(row(rows, "p").images, items[1].images);
}

TEST_F(Rows, TheStatusLineGoesUnderTheLatestPromptOfTheCurrentConversationOnly) {
  items = {item("u1", "userMessage", "One"), item("a1", "agentMessage", "Yes"),
           item("u2", "userMessage", "Two")};
  in.status = "Waiting for your answer";
  auto rows = build();
  EXPECT_TRUE(row(rows, "u1").status.empty());
  EXPECT_EQ(row(rows, "u2").status, "Waiting for your answer");
  // The status joins the row's hash, so the row is measured again when it comes or goes.
  const auto with = row(rows, "u2").hash;
  in.status.clear();
  rows = build();
  EXPECT_TRUE(row(rows, "u2").status.empty());
  EXPECT_NE(row(rows, "u2").hash, with);
  // Two builds from the same input must hash alike, otherwise rows would be measured again for
  // nothing.
  EXPECT_EQ(row(rows, "u1").hash, row(build(), "u1").hash);
}

TEST_F(Rows, AnAnswerCopiesWithoutItsSuggestionAndDimsWhileIntermediate) {
  items = {item("u1", "userMessage", "Go"), item("a1", "agentMessage", "Working on it"),
           item("a2", "agentMessage", "Done.\n\n```quorvel-next\n{\"prompt\": \"Ship\"}\n```")};
  in.zed = false;
  auto rows = build();
  // a1 is followed by another answer in the same turn, so it is intermediate and dimmed; a2 ends
  // the turn and keeps full strength. How far a1 is dimmed depends on the zed flag: 0.65 without
  // it, 0.85 with it.
  EXPECT_FLOAT_EQ(row(rows, "a1").dim, 0.65f);
  EXPECT_FLOAT_EQ(row(rows, "a2").dim, 1.0f);
  EXPECT_EQ(row(rows, "a2").copy, copy_text(items[2]));
  EXPECT_EQ(row(rows, "a2").text, "Done.");
  EXPECT_EQ(copy_text(items[0]), "Go");
  in.zed = true;
  EXPECT_FLOAT_EQ(row(build(), "a1").dim, 0.85f);
}

TEST_F(Rows, ACommandRowSaysHowItsRunStands) {
  // A stored "running" is believed only for the run that is current now; otherwise the row says
  // Left, the same as for "detached". A finished status wins even when the run is current, as the
  // "failed" case shows.
  const struct {
    std::string status;
    bool current;
    RunState run;
  } cases[] = {
      {"running", true, RunState::Running}, {"running", false, RunState::Left},
      {"detached", false, RunState::Left},  {"completed", false, RunState::Finished},
      {"failed", true, RunState::Finished},
  };
  for (const auto& one : cases) {
    items = {item("r1", "userCommand", "out", one.status)};
    items[0].description = "make test";
    in.current_run = one.current ? std::optional<std::string>("r1") : std::nullopt;
    in.run_terminal = one.current;
    const auto rows = build();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].command);
    // The description holds the command line and the item's text holds its output.
    EXPECT_EQ(rows[0].text, "make test");
    EXPECT_EQ(rows[0].output, "out");
    EXPECT_EQ(rows[0].run, one.run) << one.status;
    EXPECT_EQ(rows[0].show_terminal, one.current);
  }
}

// The history entity builds again only from the turn of the first changed item; whatever the
// change, the rows are the ones a build of everything gives.
TEST(ChatHistory, ABuildTakenUpFromTheLastOneShowsWhatAWholeBuildShows) {
  using Items = std::vector<agent::Item>;
  // The changes below pick items by position: 2 is c1, 4 is u2, 5 is c2 and 8 is a3. An item added
  // here in the middle would shift them and make the cases test something else.
  const Items base = {
      item("u1", "userMessage", "Fix the build"),
      item("a1", "agentMessage", "Looking"),
      item("c1", "commandExecution", "", "completed"),
      item("a2", "agentMessage", "Fixed"),
      item("u2", "userMessage", "And the tests"),
      item("c2", "commandExecution", "", "running"),
      item("p", "agentMessage", "\u23f1 40% \u00b7 ~6m left \u00b7 Testing"),
      item("c3", "fileChange", "", "completed"),
      item("a3", "agentMessage", "Half way"),
      // A command the user ran is a row of its own but starts no turn.
      item("r1", "userCommand", "12 passed", "completed"),
  };
  const struct {
    const char* what;
    std::function<void(Items&)> change;
  } cases[] = {
      {"a delta to the last answer", [](Items& items) { items[8].text += " there"; }},
      {"a second answer makes the first a progress update",
       [](Items& items) { items.push_back(item("a4", "agentMessage", "Done")); }},
      {"a new prompt", [](Items& items) { items.push_back(item("u3", "userMessage", "Next")); }},
      {"a command of the last turn finishes", [](Items& items) { items[5].status = "completed"; }},
      {"a command of an earlier turn fails", [](Items& items) { items[2].status = "failed"; }},
      {"activity after the answer",
       [](Items& items) { items.push_back(item("c4", "commandExecution", "", "running")); }},
      {"the last item goes", [](Items& items) { items.pop_back(); }},
      {"the last prompt is emptied and hidden", [](Items& items) { items[4].text.clear(); }},
      {"a page arrives in front",
       [](Items& items) {
         items.insert(items.begin(), {item("u0", "userMessage", "Hi"), item("a0", "agentMessage")});
       }},
  };
  // Each change runs with and without a status line, because that line belongs to the latest
  // prompt and has to move when a prompt is added or hidden.
  for (const std::string status : {"", "Waiting for your answer"}) {
    for (const auto& test : cases) {
      agent::SavedChat saved;
      std::uint64_t frame = 0;
      const auto render = [&](ChatHistory& history, const Items& items) {
        HistoryInput in;
        in.saved = &saved;
        in.items = items;
        // The facts come from the item tracker of the history being rendered, updated with the
        // same items just before. One history therefore carries its facts over from the first
        // render, while the fresh one starts from nothing.
        in.facts = history.items().update(saved.provider, items, handoff::Texts::progress_only());
        in.status = status;
        // The frame number rises on each call, so no render can be answered with an earlier
        // snapshot.
        return history.render(ChatHistory::Signature{theme::Palette{}, ++frame}, in);
      };
      ChatHistory taken_up;
      Items items = base;
      // The result is not needed; this render only gives the history a previous build to take up.
      render(taken_up, items);
      test.change(items);
      const auto resumed = render(taken_up, items);
      ChatHistory whole;
      const auto built = render(whole, items);
      ASSERT_EQ(resumed->rows.size(), built->rows.size()) << test.what;
      // Compares the rows by value, as the two histories hold separate objects.
      for (std::size_t r = 0; r < built->rows.size(); ++r)
        EXPECT_EQ(*resumed->rows[r], *built->rows[r]) << test.what << ", row " << r;
      EXPECT_EQ(resumed->keys, built->keys) << test.what << " / " << status;
    }
  }
}

TEST(DisplayText, LeavesOutProgressLinesAndATrailingSuggestion) {
  // The block counts as a suggestion only at the end of the text. Progress lines are disregarded
  // in deciding that, and the blank lines left in front of the block go with it.
  const std::string block = "```quorvel-next\n{\"prompt\": \"Ship\"}\n```";
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Done.\n\n" + block + "\n", "Done."},
      // A progress line written after the block does not keep it.
      {"Done.\n\n" + block + "\n\u23f1 90% \u00b7 ~1m left \u00b7 Wrapping up", "Done."},
      {"\u23f1 40% \u00b7 ~6m left \u00b7 Testing\nHalf way.", "Half way."},
      // A block with more text after it is an ordinary code block.
      {block + "\nMore.", block + "\nMore."},
      {"Plain **text**", "Plain **text**"},
  };
  for (const auto& test : cases)
    EXPECT_EQ(display_text(test.text), test.shown) << test.text;
}

TEST(AroundQuestion, CutsTheAnswerAtTheQuestionsRange) {
  // The end is exclusive: "Intro" and two line breaks take bytes 0 to 6, and the nine bytes of the
  // question run from 7 up to 16.
  const std::string text = "Intro\n\nPick one?\n\nOutro";  // the question is bytes 7..16
  const struct {
    const char* what;
    Embedded where;
    std::string before;
    std::string after;
  } cases[] = {
      {"both ends", {"a", 7, 16}, "Intro\n\n", "\n\nOutro"},
      {"no range", {"a", std::nullopt, std::nullopt}, "", ""},
      {"an end past the text", {"a", 7, 999}, "Intro\n\n", ""},
      // A start past the end is taken as the end, never a crash.
      {"a start past the end", {"a", 16, 7}, "Intro\n\n", "Pick one?\n\nOutro"},
  };
  for (const auto& test : cases) {
    const auto [before, after] = around_question(text, test.where);
    EXPECT_EQ(before, test.before) << test.what;
    EXPECT_EQ(after, test.after) << test.what;
  }
  // A start inside a character drops the part before it.
  const auto [before, after] = around_question("caf\u00e9 Pick?", Embedded{"a", 4, 10});
  EXPECT_EQ(before, "");
  EXPECT_EQ(after, "?");
}

}  // namespace
}  // namespace quorvel::chat
