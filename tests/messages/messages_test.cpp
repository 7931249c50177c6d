/*
 * Follows message search from chat to hit: a saved chat and its current items become documents,
 * newest first, and a job runs a pattern over their blocks of text. A hit names its item and
 * carries a snippet cut around the match. Small builders make the items and chats in memory. The
 * last tests cover the limits: one hit per message, a cap on the number of hits, and a stop once a
 * newer search has begun.
 */
#include "messages/messages.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "chat/chat_history.h"
#include "markdown/find.h"

namespace quorvel::messages {
namespace {

using agent::Item;
using agent::Provider;

Item item(std::string id, std::string kind, std::string text, std::string description = {}) {
  Item made;
  made.id = std::move(id);
  made.kind = std::move(kind);
  made.text = std::move(text);
  made.description = std::move(description);
  return made;
}

// An item in a group is written as item@group, so "r2@r1" is item r2 in the group r1.
std::vector<std::string> ids(const Documents& documents) {
  std::vector<std::string> out;
  for (const Document& document : *documents)
    out.push_back(document.id.item + (document.id.group ? "@" + *document.id.group : ""));
  return out;
}

// The source is given the address of `saved`, not a copy, so the chat must outlive its use.
ChatSource source(const agent::SavedChat& saved, std::span<const Item> items,
                  std::uint64_t chat = 7) {
  return {chat, &saved, items, std::make_shared<const std::string>("Work · Chat")};
}

// Takes a piece of text, not a char, because letters such as é are two bytes long.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

TEST(Snippet, CutsAroundTheMatchAndSaysWhereItCut) {
  // A snippet keeps up to 32 characters before the match and 100 from its start on. These strings
  // sit right on those limits and one past them; the x is the start of the match.
  const std::string before32(32, 'a');
  const std::string before33(33, 'a');
  const std::string after100 = "x" + std::string(99, 'b');
  const std::string after101 = "x" + std::string(100, 'b');
  struct Case {
    std::string text;
    std::size_t start;
    std::string snippet;
  };
  // The start is an offset in bytes: 33 letters é are 66 bytes, and just one letter is cut. The
  // last case shows that runs of white space become one space and that the ends are trimmed.
  const std::vector<Case> cases = {
      {before32 + after100, 32, before32 + after100},
      {before33 + after100, 33, "\u2026" + before32 + after100},
      {before32 + after101, 32, before32 + after100 + "\u2026"},
      // Characters, not bytes: 32 two-byte letters before the match are still 32.
      {repeat("\u00e9", 32) + "x", 64, repeat("\u00e9", 32) + "x"},
      {repeat("\u00e9", 33) + "x", 66, "\u2026" + repeat("\u00e9", 32) + "x"},
      {"  one\n\ttwo   three  ", 2, "one two three"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snippet(c.text, c.start), c.snippet) << c.text;
}

TEST(Documents, NewestFirstWithActivityGroupsAndProviderSegments) {
  agent::SavedChat saved;
  saved.provider = Provider::Claude;
  // Codex first, then Claude, back to Codex, and Claude again.
  saved.switches = {{Provider::Codex, Provider::Claude, "c2", 10},
                    {Provider::Claude, Provider::Codex, "l1", 20},
                    {Provider::Codex, Provider::Claude, "c4", 30}};
  // One transcript holds both Codex stretches, and the switches divide it: up to c2 before
  // Claude's l1, then c3 and c4 after it.
  saved.conversations[Provider::Codex].transcript = {
      item("c1", "userMessage", "first"), item("c2", "agentMessage", "reply"),
      item("c3", "userMessage", "back"), item("c4", "agentMessage", "again")};
  // These items belong to Claude, the provider in use now. The second switch names l1 as the last
  // item of Claude's first stretch.
  const std::vector<Item> current = {
      item("l1", "userMessage", "hello"),  // before the switch back to Codex
      item("l2", "userMessage", "later"),          item("r1", "reasoning", "thinking"),
      item("x1", "commandExecution", "", ""),  // nothing to find
      item("r2", "commandExecution", "ls output"), item("l3", "agentMessage", "done"),
  };
  const Documents made = documents(source(saved, current), chat::shown_texts());
  // r1 and r2 are activity in one run, so they share a group named after its first item. x1 lies
  // between them with no text: it gets no document but doesn't break the group.
  EXPECT_EQ(ids(made),
            (std::vector<std::string>{"l3", "r2@r1", "r1@r1", "l2", "c4", "c3", "l1", "c2", "c1"}));
  // r2, c4 and l1 lie in different stretches, so the provider has to come from the stretch and not
  // from the chat.
  EXPECT_EQ((*made)[1].id.provider, Provider::Claude);
  EXPECT_EQ((*made)[4].id.provider, Provider::Codex);
  EXPECT_EQ((*made)[6].id.provider, Provider::Claude);
  EXPECT_EQ(*(*made)[0].label, "Work · Chat");

  // A switch whose last item is gone gives nothing of that conversation.
  saved.switches[2].last = "missing";
  EXPECT_EQ(ids(documents(source(saved, current), chat::shown_texts())),
            (std::vector<std::string>{"l3", "r2@r1", "r1@r1", "l2", "l1", "c2", "c1"}));
}

TEST(Documents, BlocksFollowTheKind) {
  agent::SavedChat saved;
  const std::vector<Item> items = {
      item("u", "userCommand", "output line", "make test"),
      item("a", "agentMessage", "Para one.\n\nPara two."),
  };
  const Documents made = documents(source(saved, items), chat::shown_texts());
  ASSERT_EQ(made->size(), 2u);
  // Newest first puts the agent's message at 0, with a block for each paragraph. The command at 1
  // gives its description first and then its output.
  EXPECT_EQ((*made)[0].blocks(chat::shown_texts()),
            (std::vector<std::string>{"Para one.", "Para two."}));
  EXPECT_EQ((*made)[1].blocks(chat::shown_texts()),
            (std::vector<std::string>{"make test", "output line"}));
}

// Without a counter, one is made that holds 1, the job's own number, so the job counts as current.
// A counter with another number plays the part of a newer search.
std::vector<Hit> search(const std::vector<Item>& items, std::string_view query,
                        std::shared_ptr<std::atomic<std::uint64_t>> counter = nullptr) {
  agent::SavedChat saved;
  if (!counter)
    counter = std::make_shared<std::atomic<std::uint64_t>>(1);
  Job job{{{7, documents(source(saved, items), chat::shown_texts())}},
          counter,
          1,
          markdown::literal_pattern(query),
          chat::shown_texts()};
  return find(job);
}

TEST(Find, MatchesTheQueryLiterallyInAnyCase) {
  struct Case {
    std::string query;
    std::string text;
    bool found;
  };
  // Characters with a meaning in patterns, such as the dot and the star, must match only
  // themselves. Case is ignored beyond ASCII too, as with Ä and ä, but letter for letter, so ß
  // doesn't match SS.
  const std::vector<Case> cases = {
      {"a.c", "abc", false},        {"a.c", "see a.c here", true}, {"x*", "xxx", false},
      {"x*", "a x* b", true},       {"[ab]", "a b", false},        {"[ab]", "array[ab]", true},
      {"HeLLo", "say hello", true}, {"ÄRGER", "kein ärger", true}, {"(", "f(x)", true},
      {"straße", "STRASSE", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search({item("m", "userMessage", c.text)}, c.query).size(), c.found ? 1u : 0u)
        << c.query << " in " << c.text;
  }
}

TEST(Find, OneHitPerMessageFromItsFirstMatchingBlock) {
  // Blank lines make three blocks here. The second is the first to match and supplies the whole
  // snippet; the third matches too but adds no hit.
  const std::vector<Hit> hits =
      search({item("m", "agentMessage", "no match\n\nfirst needle\n\nsecond needle")}, "needle");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "first needle");
  EXPECT_EQ(hits[0].id.item, "m");
}

TEST(Find, StopsOnePastWhatIsShownAndWhenTheSearchMovedOn) {
  std::vector<Item> items;
  for (int i = 0; i < 150; ++i)
    items.push_back(item("m" + std::to_string(i), "userMessage", "needle " + std::to_string(i)));
  // One hit more than is shown is enough to tell that there are more, so the search need not go
  // through all 150 items.
  EXPECT_EQ(search(items, "needle").size(), kShownHits + 1);
  // With exactly as many matches as are shown, the extra hit must not appear.
  items.resize(kShownHits);
  EXPECT_EQ(search(items, "needle").size(), kShownHits);

  // A newer search: the job stops before its first document.
  EXPECT_TRUE(search(items, "needle", std::make_shared<std::atomic<std::uint64_t>>(2)).empty());
}

}  // namespace
}  // namespace quorvel::messages
