// The user's messages on their way back: undo, restore, edit, command-run outputs they carry, the
// re-attached history, answers and notices.
#include <functional>

#include <gtest/gtest.h>

#include "chat/artifacts.h"
#include "chat/events.h"
#include "chat/requests.h"

namespace quorvel::chat {
namespace {

using json::Dynamic;
using namespace std::chrono_literals;

// Decodes the message before it is applied, so apply_event gets a ChatEvent here. Failures need no
// decoding in these tests and are passed as they are.
agent::ChatEvent message(const char* text) {
  return agent::decode(agent::event::Message{Dynamic::parse(text)});
}

std::vector<std::string> shown(const std::vector<agent::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item.kind + " " + item.id + " [" + item.status + "] " + item.text);
  return out;
}

Record connected_chat() {
  Record chat;
  chat.connection.connected = true;
  chat.history_ready = true;
  chat.saved.session.thread_id = "thread-1";
  return chat;
}

// A finished command run waiting to go out with the next message.
void ran_command(Record& chat, const std::string& id, const std::string& command,
                 const std::string& output) {
  // The run is kept in two parts: the item holds the command and its output, and pending_outputs
  // holds just the id. Whoever attaches the output has to find the item by that id, so both must
  // be there.
  agent::Item run;
  run.id = id;
  run.kind = "userCommand";
  run.description = command;
  run.text = output;
  run.status = "completed";
  chat.items.push_back(run);
  chat.saved.pending_outputs.push_back(id);
}

// What the hub does for a composer send, as far as the record goes.
void send(Record& chat, const std::string& id, const std::string& text) {
  chat.saved.session.pending_user_id = id;
  // attach_run_outputs does two things: it returns the text with the outputs appended, and it
  // takes the runs off pending_outputs, noting that message id carries them. That note is what
  // lets a failed send give them back.
  chat.items.push_back(local_user_item(id, attach_run_outputs(chat, text, id), {"/a.png"}, 5));
  // Keeps the text as typed, without the outputs, because that is what an undo puts into the
  // draft. The window closes at 5000 ms.
  chat.sent_undo = SentUndo{id, text, 5000ms};
  chat.saved.session.draft.clear();
  // A first turn that is still set means the message has not gone out yet. Tests that need a
  // message already sent reset it.
  chat.first_turn = text;
  chat.running = true;
}

TEST(SentMessages, AFailedSendGivesBackTheTextAndTheOutputsItCarried) {
  Record chat = connected_chat();
  ran_command(chat, "run-1", "ls", "a");
  send(chat, "quorvel-7-u", "Look");
  ASSERT_TRUE(chat.saved.pending_outputs.empty());
  // The typed text comes first, then a blank line, then the outputs.
  EXPECT_EQ(chat.items.back().text.substr(0, 6), "Look\n\n");
  // A later run waits behind the ones the message took.
  ran_command(chat, "run-2", "pwd", "/p");

  // The runs the message took go back in front of those that finished later, which gives run-1
  // before run-2 and keeps the order in which they ran.
  ASSERT_TRUE(restore_unsent_message(chat));
  EXPECT_EQ(chat.saved.session.draft, "Look");
  EXPECT_EQ(chat.saved.session.draft_images, std::vector<std::filesystem::path>{"/a.png"});
  EXPECT_EQ(chat.saved.pending_outputs, (std::vector<std::string>{"run-1", "run-2"}));
  EXPECT_FALSE(chat.saved.session.pending_user_id);
  EXPECT_EQ(shown(chat.items).size(), 2u);  // the two runs
}

TEST(SentMessages, TheAgentsEchoKeepsTheOutputsWithTheMessage) {
  Record chat = connected_chat();
  ran_command(chat, "run-1", "ls", "a");
  send(chat, "quorvel-7-u", "Look");
  // The echo has empty content and is matched by clientId alone. From here on the agent has the
  // message, so the outputs it carried are settled: they are neither waiting nor kept for a
  // return.
  apply_event(
      chat,
      message(
          R"({"method":"item/started","params":{"item":{"type":"userMessage","id":"srv","clientId":"quorvel-7-u","content":[]}}})"),
      {.chat = 7});
  EXPECT_TRUE(chat.carried_outputs.empty());
  EXPECT_TRUE(chat.saved.pending_outputs.empty());
  EXPECT_EQ(chat.items.back().id, "srv");
}

TEST(SentMessages, UndoWithinTheWindow) {
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    std::chrono::milliseconds at;
    Undo result;
    // Whether the chance to undo is still there after the attempt.
    bool window_stays;
  };
  // The deadline itself is already too late: 4999 ms withdraws, 5000 ms does not. A new draft
  // refuses the undo but is the one case that keeps the window, as the obstacle lies with the user
  // and can go away. An item that took another id was echoed, so the agent has it and the window
  // closes.
  const std::vector<Case> cases{
      {"withdrawn before the deadline", nullptr, 4999ms, Undo::Withdrawn, false},
      {"the deadline has passed", nullptr, 5000ms, Undo::Passed, false},
      {"a new draft is in the way", [](Record& c) { c.saved.session.draft = "new"; }, 10ms,
       Undo::Passed, true},
      {"the echo gave the item another id", [](Record& c) { c.items.back().id = "srv-1"; }, 10ms,
       Undo::Passed, false},
      {"no window", [](Record& c) { c.sent_undo.reset(); }, 10ms, Undo::Passed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record chat = connected_chat();
    ran_command(chat, "run-1", "ls", "a");
    send(chat, "quorvel-7-u", "Look");
    if (c.change)
      c.change(chat);
    EXPECT_EQ(undo_send(chat, c.at), c.result);
    EXPECT_EQ(chat.sent_undo.has_value(), c.window_stays);
    if (c.result == Undo::Withdrawn) {
      EXPECT_EQ(chat.saved.session.draft, "Look");
      EXPECT_EQ(chat.saved.session.draft_images, std::vector<std::filesystem::path>{"/a.png"});
      EXPECT_FALSE(chat.saved.session.pending_user_id);
      EXPECT_FALSE(chat.first_turn);
      EXPECT_EQ(chat.saved.pending_outputs, std::vector<std::string>{"run-1"});
      // The message's item is gone and the run's item is left.
      EXPECT_EQ(chat.items.size(), 1u);
    }
  }
}

TEST(SentMessages, EditPutsTheTextWithoutOutputsIntoTheDraft) {
  Record chat = connected_chat();
  ran_command(chat, "run-1", "ls", "a");
  // The item's text now has spaces around the words and an output behind them; the edit has to
  // strip both.
  send(chat, "quorvel-7-u", "  Look ");
  chat.saved.session.draft = "something else";
  // Unlike the undo, an edit replaces a draft that is in the way, and the sent message stays in
  // the list next to the run.
  ASSERT_TRUE(edit_sent(chat, "quorvel-7-u"));
  EXPECT_EQ(chat.saved.session.draft, "Look");
  EXPECT_EQ(chat.saved.session.draft_images, std::vector<std::filesystem::path>{"/a.png"});
  EXPECT_EQ(chat.items.size(), 2u);
  // A command run is an item too, but not a message of the user, so there is nothing to edit. A
  // closed chat refuses the edit even for the message that worked before.
  EXPECT_FALSE(edit_sent(chat, "run-1"));
  chat.saved.closed = true;
  EXPECT_FALSE(edit_sent(chat, "quorvel-7-u"));
}

TEST(SentMessages, AFailedConnectionGivesBackAMessageThatNeverLeft) {
  // The first message waits for its thread: the turn that would carry it was never sent.
  Record waiting = connected_chat();
  waiting.saved.session.thread_id.reset();
  send(waiting, "quorvel-7-u", "Hi");
  const auto effects = apply_event(waiting, agent::event::Failed{"gone"}, {.chat = 7});
  EXPECT_TRUE(effects.draft_restored);
  EXPECT_EQ(waiting.saved.session.draft, "Hi");
  EXPECT_FALSE(waiting.saved.session.pending_user_id);
  EXPECT_TRUE(waiting.items.empty());

  // A turn that was sent may have reached the agent: the message waits, unconfirmed.
  Record sent = connected_chat();
  send(sent, "quorvel-7-u", "Hi");
  // Stands for the turn having been sent: the text no longer waits for a thread. With it the
  // failure can no longer tell whether the agent got the message, so giving it back could send it
  // twice.
  sent.first_turn.reset();
  EXPECT_FALSE(apply_event(sent, agent::event::Failed{"gone"}, {.chat = 7}).draft_restored);
  EXPECT_EQ(sent.saved.session.pending_user_id, "quorvel-7-u");
  EXPECT_EQ(shown(sent.items),
            std::vector<std::string>{"userMessage quorvel-7-u [unconfirmed] Hi"});
}

TEST(History, ACodexResumeKeepsWhatOnlyThisSideKnows) {
  Record chat = connected_chat();
  chat.history_ready = false;
  chat.starting = true;
  auto item = [](std::string id, std::string kind, std::string status) {
    agent::Item out;
    out.id = std::move(id);
    out.kind = std::move(kind);
    out.status = std::move(status);
    out.text = "t";
    return out;
  };
  // The first two items are part of the agent's own history and will come back from there. The
  // other four are known on this side alone: a command run, a failed message, an unconfirmed one
  // and a steer still on its way. Dropping them on resume would lose them.
  chat.items = {item("old-user", "userMessage", ""),        item("old-agent", "agentMessage", ""),
                item("run", "userCommand", "completed"),    item("failed", "userMessage", "failed"),
                item("lost", "userMessage", "unconfirmed"), item("quorvel-7-p", "userMessage", "")};
  // The steer has the same empty status as old-user, which is dropped; this list is where it is
  // recorded as still pending.
  chat.saved.session.pending_steers = {"quorvel-7-p"};
  chat.connection.pending.emplace(3, pending::Resume{7});
  // The resume's reply brings no items. It clears what the agent will send again and asks for the
  // history, so history_ready stays false until the page has arrived.
  const auto effects =
      apply_event(chat, message(R"({"id":3,"result":{"thread":{"id":"thread-1"}}})"), {.chat = 7});
  EXPECT_TRUE(effects.load_history);
  EXPECT_FALSE(chat.history_ready);
  EXPECT_EQ(shown(chat.items), (std::vector<std::string>{
                                   "userCommand run [completed] t",
                                   "userMessage failed [failed] t",
                                   "userMessage lost [unconfirmed] t",
                                   "userMessage quorvel-7-p [] t",
                               }));

  // The newest page, newest turn first; it confirms the steer and brings the rest back in front.
  chat.connection.pending.emplace(4, pending::TurnsList{7});
  // The page lists t2 before t1, but the rows must read from old to new: u1 and m1 go in front of
  // the kept items. u2 names quorvel-7-p as its clientId, so it replaces the steer where it stood
  // instead of appearing twice.
  apply_event(chat, message(R"({"id":4,"result":{"data":[
      {"id":"t2","status":"inProgress","items":[
        {"type":"userMessage","id":"u2","clientId":"quorvel-7-p","content":[{"type":"text","text":"t"}]}]},
      {"id":"t1","status":"completed","items":[
        {"type":"userMessage","id":"u1","content":[{"type":"text","text":"a"}]},
        {"type":"agentMessage","id":"m1","text":"b"}]}],
      "nextCursor":"c2"}})"),
              {.chat = 7});
  EXPECT_EQ(shown(chat.items), (std::vector<std::string>{
                                   "userMessage u1 [] a",
                                   "agentMessage m1 [] b",
                                   "userCommand run [completed] t",
                                   "userMessage failed [failed] t",
                                   "userMessage lost [unconfirmed] t",
                                   "userMessage u2 [] t",
                               }));
  EXPECT_TRUE(chat.saved.session.pending_steers.empty());
  EXPECT_TRUE(chat.history_ready);
  EXPECT_FALSE(chat.starting);
  // t2 is still in progress in the page, so the chat takes it up as its running turn.
  EXPECT_TRUE(chat.running);
  EXPECT_EQ(chat.turn_id, "t2");
  // Kept for asking for the next, older page.
  EXPECT_EQ(chat.history_cursor, "c2");
}

TEST(Answers, AReplySettlesTheRequestItWasSentFor) {
  Record chat = connected_chat();
  chat.requests.push_back(Request{.id = "first", .method = "item/tool/requestUserInput"});
  chat.requests.push_back(Request{.id = "second", .method = "quorvel/nativeQuestion"});
  chat.requests.back().answering = true;
  // Two answers to the same request are pending, so that one record shows a refused reply and then
  // an accepted one. The link runs over the request's id, not its position, and "first" must stay
  // untouched by both.
  chat.connection.pending.emplace(5, pending::Answer{7, "second"});
  chat.connection.pending.emplace(6, pending::Answer{7, "second"});
  apply_event(chat, message(R"({"id":5,"error":{"message":"No such question"}})"), {.chat = 7});
  ASSERT_EQ(chat.requests.size(), 2u);
  EXPECT_FALSE(chat.requests[0].note);
  // A refused answer keeps the request, notes the reason on it and clears answering, which leaves
  // the user free to try again. An accepted one removes the request.
  EXPECT_EQ(chat.requests[1].note, "No such question");
  EXPECT_FALSE(chat.requests[1].answering);

  apply_event(chat, message(R"({"id":6,"result":{}})"), {.chat = 7});
  ASSERT_EQ(chat.requests.size(), 1u);
  EXPECT_EQ(chat.requests[0].id, "first");
}

TEST(Answers, AReplyClearsOnlyTheNoticeAnAnswerSet) {
  // Runs one accepted answer through the record, so the three parts below differ just in where the
  // notice came from.
  auto answered = [](Record& chat) {
    chat.connection.pending.emplace(5, pending::Answer{7, "q"});
    chat.requests.push_back(Request{.id = "q", .method = "quorvel/nativeQuestion"});
    apply_event(chat, message(R"({"id":5,"result":{}})"), {.chat = 7});
  };
  Record other = connected_chat();
  // Set directly, without naming a source, so the reply has no claim on it.
  other.notice = "Choose an available model in the footer.";
  answered(other);
  EXPECT_EQ(other.notice, "Choose an available model in the footer.");

  Record own = connected_chat();
  // Records that the notice came from answering; once an answer is accepted, its advice is out of
  // date and it is cleared.
  own.set_notice("Answer each question before continuing.", NoticeFrom::Answer);
  answered(own);
  EXPECT_FALSE(own.notice);

  // Set by an answer, then replaced by something else: the newer notice stays.
  Record replaced = connected_chat();
  replaced.set_notice("Answer each question before continuing.", NoticeFrom::Answer);
  // Bypasses set_notice, so a source noted earlier must not be enough to clear this newer text.
  replaced.notice = "Rate limited";
  answered(replaced);
  EXPECT_EQ(replaced.notice, "Rate limited");
}

TEST(Artifacts, FolderPerWorkspaceAndDay) {
  // Spaces and dots are trimmed at both ends, which leaves "My: proj/ect?"; then the characters
  // unfit for a folder name become dashes, so ":", "/" and "?" give "My- proj-ect-".
  EXPECT_EQ(safe_label("  ..My: proj/ect?. "), "My- proj-ect-");
  // Trimming leaves nothing here, and an empty name would put the files straight into the root.
  EXPECT_EQ(safe_label(" .. "), "Untitled");
  EXPECT_EQ(safe_label("a\tb|c"), "a-b-c");
  const std::filesystem::path root = "/art";
  EXPECT_EQ(artifact_folder(root, "Web", std::nullopt, "2026-12-27"), "/art/Web/2026-12-27");
  // The folder of the day the chat first worked in is kept, under the same workspace only.
  EXPECT_EQ(
      artifact_folder(root, "Web", std::filesystem::path("/art/Web/2026-12-01"), "2026-12-27"),
      "/art/Web/2026-12-01");
  // The remembered folder belongs to Web while the workspace is now Site, so a new folder for
  // today is chosen.
  EXPECT_EQ(
      artifact_folder(root, "Site", std::filesystem::path("/art/Web/2026-12-01"), "2026-12-27"),
      "/art/Site/2026-12-27");
  // Lies under the right workspace but is not named after a day, so it is not taken for an earlier
  // choice.
  EXPECT_EQ(artifact_folder(root, "Web", std::filesystem::path("/art/Web/notes"), "2026-12-27"),
            "/art/Web/2026-12-27");
}

}  // namespace
}  // namespace quorvel::chat
