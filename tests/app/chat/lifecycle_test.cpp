// Answers, stops, provider switches and the automatic archive, through the fake agents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/chat/hub_fixture.h"
#include "app/meeting/meeting.h"
#include "chat/answers.h"
#include "preferences/preferences.h"
#include "text_field/text_field.h"
#include "workspace_list/sidebar_filter.h"

namespace quorvel::testing {
namespace {

// A turn that asks the user through one server request and ends once it is answered.
std::string asking(std::string_view request) {
  // The request is pasted in as raw JSON and must have the id 90, which the await step looks for;
  // with another id the turn would never end. The doubled braces are there for fmt, which turns
  // each pair into one.
  return fmt::format(R"({{"codex": {{"rules": [{{"match": {{"method": "turn/start"}}, "do": [
    {{"send": {{"id": "$id", "result": {{"turn": {{"id": "turn-1"}}}}}}}},
    {{"send": {{"method": "turn/started", "params": {{"turn": {{"id": "turn-1"}}}}}}}},
    {{"send": {}}},
    {{"await": {{"id": 90}}}},
    {{"send": {{"method": "turn/completed", "params": {{"turn": {{"id": "turn-1", "status": "completed"}}}}}}}}]}}]}}}})",
                     request);
}

// Adds the steps the question tests share to the fixture: `ask` brings a chat to an open request,
// `approve` takes a command approval through to its reply, and `reply_to_90` looks that reply up.
// The helpers return values, and gtest's ASSERT macros work in void functions alone, so they use
// EXPECT and carry on after a failure.
class ChatLifecycle : public ChatHub {
 protected:
  // A connected chat whose first message is out and whose agent asks something.
  std::uint64_t ask(std::string_view request) {
    // Set before the tab is opened, because opening it starts the program that plays the script.
    agents.scenario(asking(request));
    const std::uint64_t id = open_agent_tab();
    EXPECT_TRUE(wait_for([&] { return chat(id).connected(); }));
    view->hub().send_agent_message(id, std::string("Go"));
    EXPECT_TRUE(wait_for([&] { return !chat(id).requests.empty(); }));
    return id;
  }
  // The line the fake app-server read for the reply to request 90.
  std::optional<std::string> reply_to_90() {
    for (const auto& line : chat_requests()) {
      const auto message = json::Dynamic::parse(line);
      // Requests have a method and replies do not, so checking for it keeps a request of the hub's
      // own that happens to have the same number from being taken for the answer.
      if (!message.contains("method") && message.value("id", 0) == 90)
        return line;
    }
    return std::nullopt;
  }

  // Asks for a command, answers with `accept` and gives the reply the agent read.
  std::optional<std::string> approve(bool accept) {
    const std::uint64_t id = ask(
        R"({"id": 90, "method": "item/commandExecution/requestApproval", "params": {"threadId": "thread-1", "turnId": "turn-1", "itemId": "cmd-1", "command": "make test"}})");
    const auto decision = view->hub().decision(id);
    EXPECT_TRUE(decision);
    // Guarded because the EXPECT above does not stop the helper, and reading an empty optional is
    // undefined behaviour.
    if (decision) {
      EXPECT_EQ(decision->prompt, "Allow make test?");
      EXPECT_EQ(decision->since, now * 1000);
    }
    if (accept) {
      // The decisions inbox lists the chat with its prompt.
      view->execute(app::Command::SetSidebarFilter{workspace_list::SidebarFilter::NeedsYou});
      // The new terminal tab comes to the front, so the row is looked for while the chat that asks
      // is not the one being shown.
      view->workspaces().layout().add(layout::ViewKind::Terminal);
      view->render();
      // The row is found by its object name, which ends in the chat's id. `findChild` gives null
      // if there is none, hence the check of `row` before its visibility.
      QWidget* row = view->findChild<QWidget*>(QStringLiteral("workspace-decision-%1").arg(id));
      EXPECT_TRUE(row && row->isVisible());
      if (row) {
        EXPECT_NE(row->accessibleName().toStdString().find("Allow make test?"), std::string::npos)
            << row->accessibleName().toStdString();
      }
      // `save` does not create missing folders. The picture is for people to look at; no check
      // depends on it.
      std::filesystem::create_directories(QUORVEL_SHOTS);
      window->grab().save(QString::fromUtf8(QUORVEL_SHOTS "/decisions-inbox.png"));
    }
    // 1 accepts and 0 declines. The request leaves the list at once, before the agent has read the
    // reply.
    view->hub().answer_agent(id, accept ? 1 : 0);
    EXPECT_TRUE(chat(id).requests.empty());
    // The script ends the turn after it has read the reply, so once this wait is over
    // `reply_to_90` can find the line.
    EXPECT_TRUE(wait_for([&] { return !chat(id).running; }));
    // An approval leaves no answer in the transcript.
    for (const auto& item : chat(id).items)
      EXPECT_NE(item.kind, "questionAnswer");
    return reply_to_90();
  }
};

TEST_F(ChatLifecycle, ApprovingACommandRepliesAccept) {
  EXPECT_EQ(approve(true), std::string(R"({"id":90,"result":{"decision":"accept"}})"));
}

TEST_F(ChatLifecycle, DecliningACommandRepliesDecline) {
  // Declining a command is still a reply and the turn goes on to its end, whereas declining a
  // question, further down, interrupts the turn.
  EXPECT_EQ(approve(false), std::string(R"({"id":90,"result":{"decision":"decline"}})"));
}

TEST_F(ChatLifecycle, TwoQuestionsAreAnsweredWithAnOptionAndFreeText) {
  // The two options come in both accepted shapes, a plain string and an object, and the second
  // question has none, so it can be answered by typing alone.
  const std::uint64_t id = ask(R"({"id": 90, "method": "item/tool/requestUserInput", "params": {
      "questions": [
        {"id": "scope", "header": "Scope", "question": "How far should it go?",
         "options": ["Small — just the fix", {"label": "Large (Recommended).", "description": "Everything"}]},
        {"id": "name", "question": "What is it called?", "options": []}]}})");
  ASSERT_EQ(chat(id).requests.front().questions.size(), 2u);
  {
    const auto& options = chat(id).requests.front().questions[0].options;
    ASSERT_EQ(options.size(), 2u);
    // A plain string is split at its dash: what comes before is the label, what comes after the
    // description.
    EXPECT_EQ(options[0].label, "Small");
    EXPECT_EQ(options[0].description, "just the fix");
    // The "(Recommended)." at the end is taken off the label, full stop included, and kept as a
    // flag instead.
    EXPECT_EQ(options[1].label, "Large");
    EXPECT_TRUE(options[1].recommended);
  }
  // With several questions open, the first one stands for the whole request.
  EXPECT_EQ(view->hub().decision(id)->prompt, "How far should it go?");

  // Picking an option is not enough while the second question is open.
  view->hub().agent_answer_option(id, 0, 0);
  view->hub().answer_agent(id, 1);
  // The answer is refused as a whole: the notice says why, nothing goes to the agent and the pick
  // already made is kept for the next try.
  EXPECT_EQ(chat(id).notice, "Answer each question before continuing.");
  EXPECT_FALSE(reply_to_90());

  // Typing into a single-choice question drops its pick; a pick clears typed text.
  auto& first = chat(id).requests.front().questions[0];
  first.custom->replace(0, 0, "Medium");
  EXPECT_TRUE(first.selected.empty());
  // Two picks in a row on a single-choice question: the second replaces the first, so `answers()`
  // below has one entry and not two.
  view->hub().agent_answer_option(id, 0, 1);
  view->hub().agent_answer_option(id, 0, 0);
  EXPECT_EQ(first.custom->text(), "");
  // The answer is the option's full original text, not the shortened label, so the agent gets back
  // the words it offered.
  EXPECT_EQ(first.answers(), std::vector<std::string>{"Small — just the fix"});

  // The spaces around typed text are dropped: "  Zed  " reaches the agent as "Zed".
  chat(id).requests.front().questions[1].custom->set_value("  Zed  ");
  view->hub().answer_agent(id, 1);
  ASSERT_TRUE(wait_for([&] { return !chat(id).running; }));
  // Each answer is filed under its question's id and is a list, even with a single entry.
  EXPECT_EQ(
      reply_to_90(),
      R"({"id":90,"result":{"answers":{"scope":{"answers":["Small — just the fix"]},"name":{"answers":["Zed"]}}}})");
  // Unlike an approval, an answered question leaves an item in the transcript, with the request's
  // number in its id: 90 gives "answer-90".
  const auto answer = std::find_if(chat(id).items.begin(), chat(id).items.end(),
                                   [](const agent::Item& item) { return item.id == "answer-90"; });
  ASSERT_NE(answer, chat(id).items.end());
  EXPECT_EQ(answer->kind, "questionAnswer");
  EXPECT_EQ(answer->text,
            "How far should it go?\n\n**Answer:** Small — just the fix\n\nWhat is it "
            "called?\n\n**Answer:** Zed");
}

TEST_F(ChatLifecycle, DecliningAQuestionStopsTheTurn) {
  const std::uint64_t id = ask(R"({"id": 90, "method": "item/tool/requestUserInput", "params": {
      "questions": [{"id": "q", "question": "Which?", "options": ["A", "B"]}]}})");
  view->hub().answer_agent(id, 0);
  // No reply goes out for request 90. The hub asks for the turn to be stopped instead, and the
  // request stays in the list for now, as this script never reports the turn's end.
  EXPECT_TRUE(chat(id).stop_requested);
  EXPECT_EQ(chat(id).requests.size(), 1u);
  // The guard comes first because `back()` on an empty list is undefined behaviour.
  ASSERT_TRUE(wait_for([&] {
    const auto lines = chat_requests();
    return !lines.empty() && lines.back().find("turn/interrupt") != std::string::npos;
  }));
  EXPECT_EQ(
      chat_requests().back(),
      R"({"id":4,"method":"turn/interrupt","params":{"threadId":"thread-1","turnId":"turn-1"}})");
}

TEST_F(ChatLifecycle, StopInterruptsTheRunningTurn) {
  // The turn stays open until the interrupt arrives and is then reported as interrupted, so the
  // stop goes its full way from request to final state.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}}]},
    {"match": {"method": "turn/interrupt"}, "do": [
    {"send": {"id": "$id", "result": {}}},
    {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "interrupted"}}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Work"));
  // The interrupt has to name the turn, so the test waits for its id and not merely for the chat
  // to be running.
  ASSERT_TRUE(wait_for([&] { return chat(id).turn_id == "turn-1"; }));
  // A running chat can be neither marked done nor archived.
  view->hub().mark_agent_done(id, now);
  EXPECT_FALSE(chat(id).saved.done_at);
  EXPECT_FALSE(view->hub().can_request_archive(id));

  // Nor can it move to another agent.
  view->hub().toggle_picker(app::Picker::Provider);
  // The pick is ignored while the turn runs and the provider stays Codex; the picker is closed
  // afterwards so that it does not stay open for the steps below.
  view->hub().pick_agent_option(2);
  EXPECT_EQ(chat(id).saved.provider, agent::Provider::Codex);
  view->hub().close_picker();

  view->hub().stop_agent(id);
  // Set as soon as the stop is asked for and cleared again once the turn's end has come in, as the
  // last check shows.
  EXPECT_TRUE(chat(id).stop_requested);
  ASSERT_TRUE(wait_for([&] { return !chat(id).running; }));
  EXPECT_EQ(
      chat_requests().back(),
      R"({"id":4,"method":"turn/interrupt","params":{"threadId":"thread-1","turnId":"turn-1"}})");
  EXPECT_EQ(chat(id).notice, "Stopped. You can continue this conversation.");
  EXPECT_FALSE(chat(id).stop_requested);
}

TEST_F(ChatLifecycle, ClosingARunningChatsTabWaitsForTheStop) {
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}}]},
    {"match": {"method": "turn/interrupt"}, "do": [
    {"send": {"id": "$id", "result": {}}},
    {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "interrupted"}}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Work"));
  ASSERT_TRUE(wait_for([&] { return chat(id).turn_id == "turn-1"; }));
  const std::uint64_t pane = view->workspaces().layout().root.panes().front()->id;
  // False means that the close has only begun: the turn must be stopped first, and the chat stays
  // until then. The caller has nothing more to do.
  EXPECT_FALSE(view->hub().close_agent(pane, id));
  EXPECT_TRUE(view->hub().chats().contains(id));
  // The end of the turn finishes the close without a second call: the chat goes, and its tab with
  // it.
  ASSERT_TRUE(wait_for([&] { return !view->hub().chats().contains(id); }));
  EXPECT_FALSE(view->workspaces().layout().contains(id));
}

TEST_F(ChatLifecycle, AnIdleChatClosesAtOnceAndAClosedSessionResumes) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // Closing the session drops the connection but keeps the chat and its record, so it can be
  // resumed. `close_agent` at the end of the test removes both.
  view->hub().close_agent_session(id);
  EXPECT_TRUE(chat(id).saved.closed);
  EXPECT_FALSE(chat(id).connection.client);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Closed);
  view->hub().resume_agent(id);
  EXPECT_FALSE(chat(id).saved.closed);
  view->hub().sync_agents();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));

  const std::uint64_t pane = view->workspaces().layout().root.panes().front()->id;
  // With no turn to stop the close is complete on return, hence true and no wait before the
  // checks.
  EXPECT_TRUE(view->hub().close_agent(pane, id));
  EXPECT_FALSE(view->hub().chats().contains(id));
  EXPECT_FALSE(view->hub().record(id));
}

TEST_F(ChatLifecycle, AMeetingPromptInTheDraftLinksAndTitlesTheChat) {
  const fs::path meetings = temp.home() / "Meetings";
  const fs::path folder = meetings / "Design review";
  // The meetings folder and its listing are set before the draft is typed, so the path in the
  // draft has a known meeting to match. The folder itself is never made on disk.
  view->preferences().meetings_folder = meetings;
  app::meeting::Saved saved;
  saved.path = folder;
  view->meetings().take_listing({saved});
  const std::uint64_t id = open_agent_tab();
  view->hub().sync_agent_title(id);
  // Before the draft says anything, the tab is named after its provider.
  EXPECT_EQ(view->workspaces().layout().tab_mut(id)->auto_title, "Codex");
  chat(id).composer->type_text("Plan the action items from a meeting. Read " +
                               (folder / "notes.md").string() +
                               " if it exists; otherwise find them in my notes");
  view->hub().sync_agent_title(id);
  // The draft names a file, notes.md, but the link goes to the folder that holds it, and the title
  // is that folder's name.
  EXPECT_EQ(chat(id).saved.meeting, folder);
  EXPECT_EQ(chat(id).saved.session.title, "Design review");
  EXPECT_EQ(view->workspaces().layout().tab_mut(id)->auto_title, "Design review");
  // The meeting folder moves; the chat follows it.
  view->hub().move_meeting_chat_links(folder, meetings / "Archived" / "Design review");
  EXPECT_EQ(chat(id).saved.meeting, meetings / "Archived" / "Design review");
}

TEST_F(ChatLifecycle, SwitchingProvidersKeepsEachSessionAndHandsTheNoteOver) {
  // Coming back, Codex re-attaches its conversation and reads its turns.
  std::string scenario = kScenario;
  // Inserted as the first rule, right after the bracket. The empty page is enough for Codex to
  // finish reading its history when the chat comes back to it.
  scenario.insert(scenario.find("[{") + 1,
                  R"({"match": {"method": "thread/turns/list"}, "do": [
                     {"send": {"id": "$id", "result": {"data": []}}}]},)");
  agents.scenario(scenario);
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Hi"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).running && chat(id).items.size() == 2; }));
  // Typed but not sent, so that the switch has a draft to put away along with the thread.
  chat(id).composer->type_text("codex draft");

  view->hub().switch_provider(id, agent::Provider::Claude);
  {
    // Seen straight after the switch and before Claude has connected. The new session has no
    // thread and no items, while the title and the permissions belong to the chat and come along.
    const app::chat::Chat& moved = chat(id);
    EXPECT_EQ(moved.saved.provider, agent::Provider::Claude);
    EXPECT_FALSE(moved.saved.session.thread_id);
    EXPECT_TRUE(moved.items.empty());
    EXPECT_EQ(moved.saved.session.title, "Hi");
    EXPECT_EQ(moved.saved.session.permissions, agent::Permissions::Ask);
    ASSERT_TRUE(moved.saved.conversations.contains(agent::Provider::Codex));
    // The session left behind is kept whole under its provider: the thread's id, the unsent draft
    // and both items.
    const auto& parked = moved.saved.conversations.at(agent::Provider::Codex);
    EXPECT_EQ(parked.thread_id, "thread-1");
    EXPECT_EQ(parked.draft, "codex draft");
    EXPECT_EQ(parked.transcript.size(), 2u);
    ASSERT_EQ(moved.saved.switches.size(), 1u);
  }
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Over to you"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).running && chat(id).items.size() >= 2; }));
  // Remembered instead of written as a number, since the check above asks for two or more; the
  // parked transcript is compared with it later.
  const std::size_t claude_items = chat(id).items.size();

  view->hub().switch_provider(id, agent::Provider::Codex);
  {
    const app::chat::Chat& back = chat(id);
    EXPECT_EQ(back.saved.provider, agent::Provider::Codex);
    // The parked session becomes the current one again, and Claude's takes its place among the
    // parked ones, so going back and forth loses neither.
    EXPECT_EQ(back.saved.session.thread_id, "thread-1");
    EXPECT_EQ(back.saved.session.draft, "codex draft");
    EXPECT_EQ(back.items.size(), 2u);
    ASSERT_TRUE(back.saved.conversations.contains(agent::Provider::Claude));
    EXPECT_EQ(back.saved.conversations.at(agent::Provider::Claude).transcript.size(), claude_items);
  }
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // A second wait, because a thread that is picked up again has its turns to read after
  // connecting, and the hub takes no message before that.
  ASSERT_TRUE(wait_for([&] { return chat(id).can_send(); }))
      << chat(id).notice.value_or("") << chat(id).history_ready;
  view->hub().send_agent_message(id, std::string("Back"));
  EXPECT_TRUE(chat(id).running) << chat(id).notice.value_or("");
  ASSERT_TRUE(wait_for([&] { return !chat(id).running; }));
  // Codex has been sent two turns, "Hi" and "Back". Each match overwrites the one before, so the
  // loop ends with the last. The turn sent to Claude went to another program and is not in this
  // list.
  std::optional<json::Dynamic> turn;
  for (const auto& line : chat_requests()) {
    auto message = json::Dynamic::parse(line);
    if (message.value("method", "") == "turn/start")
      turn = std::move(message);
  }
  ASSERT_TRUE(turn);
  const auto guidance = (*turn)["params"]["quorvelGuidance"];
  ASSERT_TRUE(guidance.is_string()) << turn->dump();
  // The guidance points the new agent at the hand-off note in its session folder.
  const std::string text = guidance.get<std::string>();
  const std::string lead = "Before replying to the user's next message, read ";
  // The note's path stands between two fixed phrases. It begins where the lead ends, and its
  // length is the distance from there to the second phrase.
  const auto at = text.find(lead);
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find(": the conversation you did not see.", at);
  ASSERT_NE(end, std::string::npos);
  const std::string note = read_file(text.substr(at + lead.size(), end - at - lead.size()));
  EXPECT_NE(note.find("moved this chat to you from Claude"), std::string::npos) << note;
  // The note must hold what was said to Claude, the part of the chat that Codex never saw.
  EXPECT_NE(note.find("Over to you"), std::string::npos);
}

TEST_F(ChatLifecycle, FinishedChatsAreArchivedOnceTheyAreADayOld) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().mark_agent_done(id, now);
  view->hub().mark_agent_done(id, now + 50);
  // The first mark counts: the second, 50 seconds later, does not push the time back, or marking
  // again would put off the archive.
  EXPECT_EQ(chat(id).saved.done_at, now);
  EXPECT_FALSE(chat(id).connection.client);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Done);
  // A closed chat is never archived automatically; one still waiting on its message is not
  // either.
  agent::SavedChat closed;
  closed.closed = true;
  // Put in as a bare saved record with no tab; 901 and 902 merely have to differ from the id of
  // the open chat.
  view->hub().insert_saved(901, closed);
  agent::SavedChat waiting;
  // Done 100'000 seconds ago, more than the 86'400 of a day, so its age alone would have it
  // archived. The pending message is what holds it back.
  waiting.done_at = now - 100'000;
  waiting.session.pending_user_id = "quorvel-902-x";
  view->hub().insert_saved(902, waiting);

  view->preferences().archive_done_after = preferences::ArchiveAfter::Off;
  // Even ten days later nothing happens with the setting off. False means that this sweep archived
  // no chat.
  EXPECT_FALSE(view->hub().archive_done_agents(now + 10 * 86'400));
  view->preferences().archive_done_after = preferences::ArchiveAfter::Day;
  // One second short of a day. The sweep further down comes at exactly 86'400 seconds, and that is
  // old enough.
  EXPECT_FALSE(view->hub().archive_done_agents(now + 86'399));
  EXPECT_FALSE(chat(id).saved.archived);
  // The two-hourly sweep on the window's clocks archives it once it is a day old.
  now += 86'400;
  // Two clocks are involved: the timers decide when the sweep runs, and `now` how old a chat is.
  // Moving just one of them would archive nothing.
  timers->advance(std::chrono::milliseconds(7200 * 1000));
  EXPECT_TRUE(chat(id).saved.archived);
  EXPECT_FALSE(view->hub().saved().at(901).archived);
  EXPECT_FALSE(view->hub().saved().at(902).archived);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Archived);
}

TEST_F(ChatLifecycle, AChoiceQuestionBecomesACardWhoseAnswerIsTheNextMessage) {
  // The first rule serves one turn because of "once", so the answer's turn falls to the second.
  // That one ends without a message, so no new question can come from it.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "once": true, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "item/started", "params": {"item": {"type": "userMessage", "id": "user-1",
            "clientId": "$/params/clientUserMessageId",
            "content": [{"type": "text", "text": "$/params/input/0/text"}]}}}},
    {"send": {"method": "item/completed", "params": {"item": {"type": "agentMessage", "id": "item-1",
      "text": "Ready.\n\nWhich database should we use?\n\n- **Postgres**. The safe choice\n- SQLite - smaller\n- MySQL"}}}},
    {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-1", "status": "completed"}}}}]},
    {"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-2"}}}},
    {"send": {"method": "turn/completed", "params": {"turn": {"id": "turn-2", "status": "completed"}}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Plan it"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).running && !chat(id).requests.empty(); }));
  {
    const app::chat::Request& card = chat(id).requests.front();
    // The hub makes this card itself from the text of a finished message. It therefore has a
    // method of its own and the message's id in place of a request number.
    EXPECT_EQ(card.method, "quorvel/messageQuestion");
    EXPECT_EQ(card.id, "item-1");
    // "Ready." and the two line breaks after it are 8 characters, so the range starts at the first
    // letter of the question.
    EXPECT_EQ(card.params["rangeStart"], 8);
    ASSERT_EQ(card.questions.size(), 1u);
    ASSERT_EQ(card.questions[0].options.size(), 3u);
    // The bold marks are stripped, and the description is cut off at ". " here and at " - " in the
    // second option, whose value is plain "SQLite".
    EXPECT_EQ(card.questions[0].options[0].label, "Postgres");
    EXPECT_EQ(card.questions[0].options[0].description, "The safe choice");
    EXPECT_EQ(card.questions[0].options[1].value, "SQLite");
  }
  view->hub().agent_answer_option(id, 0, 1);
  // Another event's sync keeps the card and the pick.
  view->hub().sync_message_question(id);
  EXPECT_EQ(chat(id).requests.front().questions[0].selected, std::set<std::size_t>{1});

  view->hub().answer_agent(id, 1);
  // The card goes at once. There is no server request to reply to, so the pick is sent as the text
  // of a new turn.
  EXPECT_TRUE(chat(id).requests.empty());
  ASSERT_TRUE(wait_for([&] { return !chat(id).running; }));
  const auto last = json::Dynamic::parse(chat_requests().back());
  EXPECT_EQ(last["method"], "turn/start");
  EXPECT_EQ(last["params"]["input"][0]["text"], "SQLite");
  // The question is still in the transcript after the second turn, but once answered it must not
  // come back as a card.
  EXPECT_TRUE(chat(id).requests.empty());
}

TEST_F(ChatLifecycle, AnIdeaFillsTheComposerAndSetupOnlyTypesItsCommand) {
  const std::uint64_t id = open_agent_tab();
  view->hub().use_agent_idea(id, 2);
  // The space at the end lets the user go straight on typing; the idea is put in the draft and not
  // sent.
  EXPECT_EQ(chat(id).saved.session.draft, "/fw-refine ");
  view->hub().use_agent_idea(id, 3);
  EXPECT_EQ(chat(id).saved.session.draft, "/fw-refine ");
  // The install command pipes a download into a shell: the user reads it before Enter.
  EXPECT_EQ(app::chat::Hub::setup_command(agent::Provider::Claude, app::Setup::SignIn),
            "claude auth login");
  // A line break typed into a terminal would run the command at once, so the command has to stay
  // on one line.
  EXPECT_EQ(app::chat::Hub::setup_command(agent::Provider::Codex, app::Setup::Install).find('\n'),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel::testing
