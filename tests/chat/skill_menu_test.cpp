/*
 * Checks what the composer offers: skills while a slash command is being typed, and a suggested
 * next prompt while the chat is idle. The skill test runs typed text through query() and
 * matching() and compares the ids that come out. The suggestion test starts from a chat that does
 * offer one, then breaks a single condition per case and expects nothing.
 */
#include "chat/skill_menu.h"

#include <functional>

#include <gtest/gtest.h>

#include "orchestration/skills.h"

namespace quorvel::testing {
namespace {

using chat::next_step;
using chat::Suggestion;
namespace skills_ui = chat::skills_ui;

// Text that is no query and a query without matches both give an empty list, so callers cannot
// tell the two apart.
std::vector<std::string> offered(std::string_view text) {
  std::vector<std::string> out;
  if (const auto query = skills_ui::query(text))
    for (std::size_t index : skills_ui::matching(*query))
      out.emplace_back(orchestration::SKILLS[index].id);
  return out;
}

TEST(SkillMenu, OffersTheSkillsWhoseCommandStartsWithTheTypedLetters) {
  EXPECT_EQ(offered("/").size(), 10u);
  EXPECT_EQ(offered("  /fw-b"), std::vector<std::string>{"fw-build"});
  EXPECT_EQ(offered("/fw-r"), (std::vector<std::string>{"fw-refine", "fw-review", "fw-retro"}));
  EXPECT_EQ(offered("/fennow"), (std::vector<std::string>{"fennow-guide", "fennow-init"}));
  // Capitals, anything after the command (even a no-break space), text before the slash and a
  // missing slash each offer nothing. Leading spaces are fine, as "  /fw-b" shows above.
  for (const char* none : {"/FW-b", "/fw-b ", "/fw-b\n", "x /fw-b", "fw-b", "", "/fw-build\u00a0"})
    EXPECT_TRUE(offered(none).empty()) << none;
  EXPECT_EQ(skills_ui::choice_text(6), "/fw-build ");
  // What a pick writes is no query any more, so the menu closes.
  EXPECT_FALSE(skills_ui::query(skills_ui::choice_text(6)));
}

// The kind comes before the id here; both are strings, so swapped arguments would still compile.
agent::Item item(std::string kind, std::string id, std::string text, bool done = true) {
  agent::Item out;
  out.kind = std::move(kind);
  out.id = std::move(id);
  out.text = std::move(text);
  if (done)
    out.completed_at = 1'700'000'000'000;
  return out;
}

constexpr const char* kSuggesting =
    "Done.\n\n```quorvel-next\n{\"prompt\": \"Run the tests\"}\n```";

TEST(Suggestion, OnlyAnIdleChatWithAnEmptyComposerOffersTheNewestMessagesSuggestion) {
  chat::Record chat;
  chat.connection.connected = true;
  chat.history_ready = true;
  chat.items = {item("userMessage", "u1", "Do it"), item("agentMessage", "a1", kSuggesting),
                item("commandExecution", "c1", "ls")};
  // The unchanged chat has to offer its suggestion, or the empty results below would prove
  // nothing. The command after a1 does not hide it, while a newer user message does.
  ASSERT_TRUE(chat.can_send());
  EXPECT_EQ(next_step(chat, ""), (Suggestion{"a1", "Run the tests"}));

  struct Case {
    const char* name;
    std::function<void(chat::Record&)> change;
    const char* composer = "";
  };
  const Case cases[] = {
      {"typed text", [](auto&) {}, "x"},
      {"running", [](auto& c) { c.running = true; }},
      {"notice", [](auto& c) { c.notice = "Failed"; }},
      {"pending message", [](auto& c) { c.saved.session.pending_user_id = "q"; }},
      {"request", [](auto& c) { c.requests.push_back({}); }},
      {"worker", [](auto& c) { c.saved.worker.emplace(); }},
      {"unfinished plan",
       [](auto& c) {
         // An approved plan with one task in its default status counts as unfinished.
         c.saved.orchestrator.emplace();
         c.saved.orchestrator->approved = true;
         c.saved.orchestrator->tasks.emplace_back();
       }},
      {"dismissed", [](auto& c) { c.saved.session.dismissed_suggestion = "a1"; }},
      {"newer user message", [](auto& c) { c.items.push_back(item("userMessage", "u2", "More")); }},
      {"unfinished message", [](auto& c) { c.items[1].completed_at.reset(); }},
      {"no block", [](auto& c) { c.items[1].text = "Done."; }},
  };
  for (const Case& c : cases) {
    // Repeats the starting state for each case, so no change leaks into the next. If the chat
    // above needs another field to offer a suggestion, it must be set here too, or the cases pass
    // for the wrong reason.
    chat::Record changed;
    changed.connection.connected = true;
    changed.history_ready = true;
    changed.items = chat.items;
    c.change(changed);
    EXPECT_FALSE(next_step(changed, c.composer)) << c.name;
  }
  // A finished plan lets the coordinator's suggestion through.
  chat.saved.orchestrator.emplace();
  chat.saved.orchestrator->approved = true;
  chat.saved.orchestrator->tasks.emplace_back().status = orchestration::Status::Cancelled;
  EXPECT_TRUE(next_step(chat, ""));
}

}  // namespace
}  // namespace quorvel::testing
