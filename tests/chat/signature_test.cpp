/*
 * Checks the hash that tells whether a chat's history has to be drawn anew, and the cache that
 * spares working out facts for unchanged items. Shown bundles a chat, its opened groups and the
 * input that points at both; its signature() refreshes the cache and then hashes. The first test
 * changes one thing at a time and compares hashes before and after. The others compare cached
 * results with ones worked out afresh, so a stale entry shows up as a difference.
 */
#include "chat/signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "text_field/text_field.h"

namespace quorvel::chat {
namespace {

agent::Item item(std::string id, std::string kind, std::string text) {
  agent::Item out;
  out.id = std::move(id);
  out.kind = std::move(kind);
  out.text = std::move(text);
  return out;
}

// A chat with a few messages and a pending question whose answer field the user types into.
struct Shown {
  Record chat;
  std::set<std::string> expanded;
  SignatureInput look;

  // look points into this same object, so a copied Shown would still read the first one's chat.
  // The tests build each one in place.
  Shown() {
    chat.items = {item("u1", "userMessage", "Fix the build"), item("a1", "agentMessage", "Done")};
    Request request;
    request.id = 7;
    request.method = "item/tool/requestUserInput";
    Question question;
    question.id = "q1";
    question.options = {{"yes", "Yes", "", true}, {"no", "No", "", false}};
    // The question holds its text field through a shared pointer, so typing changes the field but
    // not the pointer. The signature has to follow it to the value to notice an answer being
    // typed.
    question.custom = std::make_shared<text_field::TextField>(text_field::Modes{});
    request.questions.push_back(std::move(question));
    chat.requests.push_back(std::move(request));
    look.chat = &chat;
    look.expanded = &expanded;
  }

  // Kept between calls, so a second signature() updates a list the cache already knows instead of
  // reading it for the first time.
  ItemCache cache;

  // Updates the cache first and hands the result over in look.items. Calling history_signature
  // directly after an item changed would hash the facts from before the change.
  std::uint64_t signature() {
    look.items = cache.update(chat.saved.provider, chat.items, handoff::Texts::progress_only());
    return history_signature(look);
  }
};

TEST(HistorySignature, ChangesWithEverythingTheHistoryShows) {
  struct Case {
    const char* name;
    std::function<void(Shown&)> change;
    bool base;  // every row depends on it
  };
  // The opened group is named message-c1 although the chat holds only u1 and a1, so the set of
  // opened groups counts by itself, whether or not a row uses it.
  const std::vector<Case> cases = {
      {"a streamed delta", [](Shown& t) { t.chat.items.back().text += " now"; }, false},
      {"a new item", [](Shown& t) { t.chat.items.push_back(item("c1", "commandExecution", "")); },
       false},
      {"an item's status", [](Shown& t) { t.chat.items.front().status = "sending"; }, false},
      {"an image", [](Shown& t) { t.chat.items.front().images.push_back("/a.png"); }, false},
      {"an opened group", [](Shown& t) { t.expanded.insert("message-c1"); }, false},
      {"the provider", [](Shown& t) { t.chat.saved.provider = agent::Provider::Claude; }, false},
      {"a switch", [](Shown& t) { t.chat.saved.switches.push_back({}); }, false},
      {"the history cursor", [](Shown& t) { t.chat.history_cursor = "c2"; }, false},
      {"a page on its way", [](Shown& t) { t.chat.starting = true; }, false},
      {"a running turn", [](Shown& t) { t.chat.running = true; }, false},
      {"the chat finished", [](Shown& t) { t.chat.saved.done_at = 5; }, false},
      {"a waiting message", [](Shown& t) { t.chat.saved.session.pending_user_id = "u2"; }, false},
      {"the command terminal", [](Shown& t) { t.chat.saved.command_terminal = 4; }, false},
      {"the agent controls", [](Shown& t) { t.look.controls_visible = true; }, false},
      {"the profile", [](Shown& t) { t.look.profile_name = "Ada"; }, false},
      {"typing an answer",
       [](Shown& t) { t.chat.requests.front().questions.front().custom->set_value("maybe"); },
       false},
      {"picking an option",
       [](Shown& t) { t.chat.requests.front().questions.front().selected.insert(1); }, false},
      {"an answer on its way", [](Shown& t) { t.chat.requests.front().answering = true; }, false},
      {"the text size", [](Shown& t) { t.look.text_size = 16; }, true},
      {"the reading width", [](Shown& t) { t.look.reading_width = 70; }, true},
      {"a revealed message",
       [](Shown& t) {
         t.look.revealed = Revealed{"a1", 3};
       },
       true},
      // Only the answer that holds it draws it, through that row's own hash.
      {"a question inside a message",
       [](Shown& t) { t.chat.requests.front().method = "quorvel/messageQuestion"; }, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    Shown t;
    const std::uint64_t before = t.signature();
    const std::uint64_t base = history_base(t.look);
    EXPECT_EQ(t.signature(), before) << "the same state hashes the same";
    each.change(t);
    EXPECT_NE(t.signature(), before);
    // Checked in both directions: a new text size must move the base, while a streamed delta must
    // leave it alone, or one more word would affect every row.
    EXPECT_EQ(history_base(t.look) != base, each.base);
  }
}

TEST(HistorySignature, ItemWordsAreTheItemsFields) {
  Shown t;
  auto& chat = t.chat;
  auto& look = t.look;
  const auto hashes = item_hashes(chat.items);
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_NE(hashes[0], hashes[1]);
  // Fields do not run together: moving a character from one to the next changes the word.
  agent::Item a = item("x", "agentMessage", "ab");
  // With text and status simply joined, both items would read "ab" and could not be told apart.
  agent::Item b = item("x", "agentMessage", "a");
  b.status = "b";
  EXPECT_NE(item_hashes(std::vector{a}), item_hashes(std::vector{b}));
  // Given or not, the item words give the same signature.
  look.items = {};
  // look.items is empty here, so the hashes come from the chat's own items. The signature() call
  // below fills look.items from the cache and has to reach the same value.
  const std::uint64_t computed = history_signature(look);
  EXPECT_EQ(t.signature(), computed);
}

TEST(ItemCache, KeepsWhatItWorkedOutUntilAnItemChanges) {
  const auto texts = handoff::Texts::progress_only();
  std::vector<agent::Item> items = {item("u1", "userMessage", "Hi"), item("a1", "agentMessage", ""),
                                    item("a2", "agentMessage", "Done")};
  ItemCache cache;
  // The steps share one list and one cache, and their indexes rely on this order. a1 sits at place
  // 1 when its text streams in; the page in front moves it to 2, where the erase then removes it.
  // The list grows from three items to five and ends with four.
  const struct {
    const char* name;
    std::function<void()> change;
    agent::Provider provider;
  } steps[] = {
      {"first", [] {}, agent::Provider::Codex},
      {"a streamed delta", [&] { items[1].text = "Looking"; }, agent::Provider::Codex},
      {"a new item", [&] { items.push_back(item("u2", "userMessage", "More")); },
       agent::Provider::Codex},
      {"a page in front", [&] { items.insert(items.begin(), item("p", "questionAnswer", "Y")); },
       agent::Provider::Codex},
      {"an item gone", [&] { items.erase(items.begin() + 2); }, agent::Provider::Codex},
      {"another provider", [] {}, agent::Provider::Claude},
  };
  // The last step leaves the items alone and changes only the provider, so facts kept for Codex
  // must not be handed out for Claude.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    const auto facts = cache.update(step.provider, items, texts);
    // Stops the test on a wrong count, because the loop below indexes facts by the items' places.
    ASSERT_EQ(facts.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ItemFacts fresh = item_facts(step.provider, items[i], texts);
      EXPECT_EQ(facts[i].hash, fresh.hash) << i;
      EXPECT_EQ(facts[i].shown, fresh.shown) << i;
      EXPECT_EQ(facts[i].answer, fresh.answer) << i;
      EXPECT_EQ(facts[i].turn, fresh.turn) << i;
    }
  }
  // The flags agree with the items' own reading.
  EXPECT_EQ(progress_updates(cache.update(agent::Provider::Codex, items, texts)),
            progress_updates(std::span<const agent::Item>(items)));
}

}  // namespace
}  // namespace quorvel::chat
