/*
 * Drives a chat with a scripted codex agent and checks how a reply holding a quorvel block or a
 * task table reads in the message row, on the board card and in the note written when the provider
 * changes. Each test installs its scenario first and then calls ask(), which opens the chat, sends
 * one message and waits for the finished turn. The script gives the reply the id item-1 and the
 * fixture finds the row by that id, so the two must agree.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QLabel>

#include "app/chat/hub_fixture.h"
#include "json/document.h"
#include "ui/board/card.h"
#include "ui/markdown/message_view.h"

namespace quorvel::testing {
namespace {

// A codex turn that answers every message with `reply`.
std::string replying(const std::string& reply) {
  // The text goes through fmt, so doubled braces come out as single ones and only {reply} is a
  // field. The reply is dumped as a JSON string, which brings its own quotes and escapes its
  // newlines; the field therefore has no quotes around it.
  return fmt::format(
      R"({{"codex": {{"rules": [{{"match": {{"method": "turn/start"}}, "do": [
  {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1", "status": "inProgress"}}}}}}}},
  {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
  {{"send": {{"method": "item/started", "params": {{"item": {{"type": "userMessage", "id": "user-1",
            "clientId": "$/params/clientUserMessageId",
            "content": [{{"type": "text", "text": "$/params/input/0/text"}}]}}}}}}}},
  {{"send": {{"method": "item/completed", "params": {{"item": {{"type": "agentMessage", "id": "item-1", "text": {reply}}}}}}}}},
  {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-1", "status": "completed"}}}}}}}}]}}]}},
  "claude": {{}}}})",
      fmt::arg("reply", json::Dynamic(reply).dump()));
}

class Display : public ChatHub {
 protected:
  // Sends a message to a new chat and waits for the reply's row.
  void ask() {
    id = open_agent_tab();
    ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
    view->hub().send_agent_message(id, std::string("Report back"));
    // The two items are the echoed user message and the reply. A chat that is not running could
    // also be one whose turn has yet to begin, so the count is needed too.
    ASSERT_TRUE(wait_for([&] { return !chat(id).running && chat(id).items.size() == 2; }));
    ASSERT_TRUE(wait_for([&] { return row(); }));
  }
  // Gives null until a frame has built the reply's row, which is why ask() polls it before the
  // tests dereference it.
  QWidget* row() {
    view->render();
    return window->findChild<QWidget*>(QStringLiteral("message-item-1"));
  }
  // The Markdown source of the reply's row and the texts it paints.
  std::string shown() {
    std::string out;
    for (const auto* message : row()->findChildren<markdown_view::MessageView*>()) {
      out += message->text() + '\n';
      for (const markdown_view::TextItem& item : message->current_layout().texts())
        out += item.text + '\n';
    }
    return out;
  }
  // Leaves the chat for the board page and needs the id set by ask(). A missing card gives a text
  // that fails the comparison readably.
  std::string card_preview() {
    view->execute(
        app::Command::OpenWorkspacePage{view->workspaces().workspace().id, app::PageKind::Board});
    view->render();
    const auto* card = window->findChild<board::Card*>(QStringLiteral("board-card-%1").arg(id));
    return card ? card->model().preview : "(no card)";
  }
  std::uint64_t id = 0;
};

TEST_F(Display, AWorkersSentenceStandsInForItsResultBlockInTheRowTheCardAndTheNote) {
  agents.scenario(replying(
      "I added the parser and its tests.\n\n```quorvel-result\n"
      R"({"status": "completed", "summary": "Parser added.", "changed_files": ["a.cpp"], "checks": ["ctest"]})"
      "\n```\n"));
  ask();
  const auto* message = row()->findChild<markdown_view::MessageView*>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "I added the parser and its tests.");
  // The capital P matters: the summary in the block says "Parser added", while the sentence that
  // stays has only "added the parser".
  EXPECT_EQ(shown().find("Parser added"), std::string::npos) << shown();
  EXPECT_EQ(card_preview(), "I added the parser and its tests.");

  // Changing the provider is what produces the hand-over note. Its path is kept relative to the
  // guidance folder, hence the join below.
  view->hub().switch_provider(id, agent::Provider::Claude);
  ASSERT_TRUE(wait_for([&] { return chat(id).connected() && chat(id).guidance; }));
  ASSERT_TRUE(chat(id).guidance->handoff);
  std::ifstream file(chat(id).guidance->folder / *chat(id).guidance->handoff);
  std::stringstream note;
  note << file.rdbuf();
  EXPECT_NE(note.str().find("I added the parser and its tests."), std::string::npos) << note.str();
  EXPECT_EQ(note.str().find("quorvel-result"), std::string::npos) << note.str();
  EXPECT_EQ(note.str().find("Parser added."), std::string::npos) << note.str();
}

TEST_F(Display, APlanBlockIsANotice) {
  agents.scenario(replying(
      "```quorvel-plan\n"
      R"({"goal": "Ship", "tasks": [{"title": "Build", "instructions": "Do it.", "skill": "fw-build"}]})"
      "\n```"));
  ask();
  const auto* message = row()->findChild<markdown_view::MessageView*>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), "The task list is ready for review in Tasks.");
  // The word goal occurs in the block's JSON but not in the notice, so finding it would mean that
  // the source leaked through.
  EXPECT_EQ(shown().find("goal"), std::string::npos) << shown();
  EXPECT_EQ(card_preview(), "The task list is ready for review in Tasks.");
}

TEST_F(Display, ATaskTableIsShownAsATable) {
  const std::string table =
      "Goal: Ship\n\n| # | Task | Skill | Depends on | Instructions |\n|---|---|---|---|---|\n"
      "| 1 | Build | fw-build | Independent | Do it. |";
  agents.scenario(replying(table));
  ask();
  const auto* message = row()->findChild<markdown_view::MessageView*>();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->text(), table);
  // Joining with a pipe gives "|Depends on|" only when that cell is a text item of its own. The
  // source has spaces inside its pipes and would not match.
  std::string painted;
  for (const markdown_view::TextItem& item : message->current_layout().texts())
    painted += item.text + '|';
  // Each cell is painted on its own, without the pipes of the source.
  EXPECT_NE(painted.find("|Depends on|"), std::string::npos) << painted;
  EXPECT_NE(painted.find("|Independent|"), std::string::npos) << painted;
}

}  // namespace
}  // namespace quorvel::testing
