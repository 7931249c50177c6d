/*
 * Exercises the finder's message search without any dialog: which chats are searched, how hits are
 * ordered and capped, how long a hit stays valid, and how chat activity refreshes the results.
 * Tests fill near with saved chats, open a search and write the query straight into its field. The
 * search runs as a job, so hits are read through settled(), which waits until no job is left.
 * Refresh timing uses the shell's fake timers, which the test advances by hand.
 */
#include "app/search/search.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "app/chat/wait_for.h"
#include "app/fake_shell.h"
#include "app/search/fake_neighbours.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

agent::Item message(std::string id, std::string text, std::string kind = "userMessage") {
  agent::Item made;
  made.id = std::move(id);
  made.kind = std::move(kind);
  made.text = std::move(text);
  return made;
}

class MessageSearch : public ::testing::Test {
 protected:
  MessageSearch() {
    near.workspaces.push_back({1, "Front"});
    near.workspaces.push_back({2, "Back"});
  }

  // A saved chat holding `texts`, oldest first, with a tab in workspace `at`.
  void chat(std::size_t at, std::uint64_t id, std::vector<std::string> texts,
            bool archived = false) {
    agent::SavedChat saved;
    saved.archived = archived;
    // Item ids are built from the chat id and the position, so the third text of chat 5 is "c5-2".
    // The expected lists below rely on this.
    for (std::size_t i = 0; i < texts.size(); ++i)
      saved.session.transcript.push_back(
          message("c" + std::to_string(id) + "-" + std::to_string(i), texts[i]));
    near.chats[id] = std::move(saved);
    near.add_tab(near.workspaces[at], id, "Chat " + std::to_string(id));
  }
  // Replaces the whole query, so each call starts a fresh one instead of adding to the last. A
  // search must be open, since the field belongs to it.
  void type(std::string_view text) {
    text_field::TextField& field = *finder.search()->field;
    field.replace(0, field.text().size(), text);
  }
  // Waits for the running search's hits.
  const app::search::Messages& settled() {
    // Also passes at once when no job was started, so it can be called repeatedly on finished
    // results.
    EXPECT_TRUE(wait_for([&] { return !finder.search()->messages.job; }));
    return finder.search()->messages;
  }
  std::vector<std::string> hit_items() {
    std::vector<std::string> out;
    for (const messages::Hit& hit : settled().hits)
      out.push_back(hit.id.item);
    return out;
  }

  FakeShell shell;
  FakeSearchNeighbours near;
  app::search::Finder finder{shell, near};
};

// Chat 5 is on screen and leads despite its low id, with its later message before its earlier one.
// Then come 20 and 10, and archived chat 30 goes last although its id is higher. Chat 40 in a
// closed workspace and chat 50 without a tab give no hits.
TEST_F(MessageSearch, TheCurrentChatFirstArchivedLastNewerChatsBeforeOlder) {
  chat(1, 10, {"needle old"});
  chat(1, 30, {"needle archived"}, true);
  chat(1, 20, {"needle newer"});
  chat(0, 5, {"first needle", "other", "second needle"});  // shown in front
  near.workspaces.push_back({3, "Closed", true});
  chat(2, 40, {"needle closed"});
  near.chats[50].session.transcript = {message("lost", "needle without a tab")};

  finder.open_search(std::nullopt);
  type("needle");
  EXPECT_EQ(hit_items(), (std::vector<std::string>{"c5-2", "c5-0", "c20-0", "c10-0", "c30-0"}));
  EXPECT_EQ(*settled().hits[0].label, "Front · Chat 5");
  EXPECT_EQ(*settled().hits[4].label, "Back · Chat 30 · Archived");
  EXPECT_EQ(settled().hits[1].snippet, "first needle");

  // Find in chat looks at that chat alone.
  finder.open_search(20);
  type("NEEDLE");
  EXPECT_EQ(hit_items(), (std::vector<std::string>{"c20-0"}));
}

TEST_F(MessageSearch, AHundredHitsAreShownAndMoreSaysSo) {
  chat(0, 1, std::vector<std::string>(100, "a match"));
  finder.open_search(std::nullopt);
  type("match");
  EXPECT_EQ(settled().hits.size(), 100u);
  // Exactly 100 matches is not an overflow. The flag turns true only with the 101st, added below,
  // which comes first as the newest and pushes the oldest match out.
  EXPECT_FALSE(settled().more);

  near.chats[1].session.transcript.push_back(message("extra", "one more match"));
  finder.open_search(std::nullopt);
  type("match");
  EXPECT_EQ(settled().hits.size(), 100u);
  EXPECT_TRUE(settled().more);
  EXPECT_EQ(settled().hits[0].id.item, "extra");

  // White space alone is no query: nothing runs and the flag goes.
  type("   ");
  EXPECT_FALSE(finder.search()->messages.job);
  EXPECT_TRUE(finder.search()->messages.hits.empty());
  EXPECT_FALSE(finder.search()->messages.more);
}

TEST_F(MessageSearch, OnlyTheShownSearchsHitsCanBeOpened) {
  chat(0, 1, {"alpha", "beta"});
  finder.open_search(std::nullopt);
  type("alpha");
  const std::uint64_t first = settled().shown;
  ASSERT_TRUE(finder.target(first, 0));
  EXPECT_EQ(finder.target(first, 0)->id.item, "c1-0");
  EXPECT_EQ(finder.target(first, 0)->pattern->pattern(), "alpha");
  // The search has one hit, so index 1 is out of range and gives no target.
  EXPECT_FALSE(finder.target(first, 1));

  type("beta");
  settled();
  // A new query takes the next number, first + 1, so the old number stops resolving even though
  // index 0 exists again. Closing the search ends the new number too.
  EXPECT_FALSE(finder.target(first, 0));
  EXPECT_EQ(finder.target(first + 1, 0)->id.item, "c1-1");
  finder.close_search();
  EXPECT_FALSE(finder.target(first + 1, 0));
}

TEST_F(MessageSearch, AgentActivityRefreshesTheHitsAtMostOnceIn400Ms) {
  chat(0, 1, {"needle"});
  chat(0, 2, {"needle"});
  finder.open_search(1);
  type("needle");
  settled();
  const std::uint64_t before = finder.search()->messages.generation->load();

  // Outside the scope nothing changes.
  finder.chat_changed(2);
  EXPECT_EQ(shell.fake_timers->waiting(), 0u);
  EXPECT_TRUE(finder.search()->messages.documents.contains(1));

  near.chats[1].session.transcript.push_back(message("new", "another needle"));
  finder.chat_changed(1);
  // The first event starts a 400 ms wait. The two events at 200 ms join it without restarting it,
  // so the refresh comes at 400 ms and the generation rises by exactly one.
  shell.fake_timers->advance(200ms);
  finder.chat_changed(1);
  finder.chat_changed(1);
  EXPECT_EQ(shell.fake_timers->waiting(), 1u);
  EXPECT_EQ(finder.search()->messages.generation->load(), before);
  shell.fake_timers->advance(200ms);
  EXPECT_EQ(finder.search()->messages.generation->load(), before + 1);
  EXPECT_EQ(hit_items(), (std::vector<std::string>{"new", "c1-0"}));
  EXPECT_EQ(shell.fake_timers->waiting(), 0u);

  // With no query an event only drops the chat's documents.
  type("");
  finder.chat_changed(1);
  EXPECT_EQ(shell.fake_timers->waiting(), 0u);
  EXPECT_FALSE(finder.search()->messages.documents.contains(1));
}

}  // namespace
}  // namespace quorvel::testing
