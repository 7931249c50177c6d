/*
 * Drives the chat hub in a real window against a scripted fake app-server and checks both ends:
 * the chat's state on one side, the JSON lines the server read on the other. A typical test opens
 * an agent tab, waits for the connection, sends a message and waits again. What a call changes at
 * once is checked before the next wait, and what depends on the server after it. The clock and the
 * timers move when a test moves them, so times can be compared exactly.
 */
#include "app/chat/hub.h"
#include "app/workspace_info.h"

#include <functional>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTest>

#include <thread>

#include "agent/fake_agents.h"
#include "app/chat/hub_fixture.h"
#include "app/chat/live_chat.h"
#include "app/fake_timers.h"
#include "app/quorvel.h"
#include "app/terminals/terminals.h"
#include "app/workspaces/workspaces.h"
#include "chat/artifacts.h"
#include "preferences/preferences.h"
#include "support/temp_home.h"

namespace quorvel::testing {
namespace {

TEST_F(ChatHub, AMessageTravelsTheHeadlessRoadAndComesBackAsItems) {
  const std::uint64_t id = open_agent_tab();
  // The `sync_agents` call in `open_agent_tab` has already made the live chat and its client, so
  // both are there before the server has answered anything.
  ASSERT_TRUE(view->hub().chats().contains(id));
  EXPECT_TRUE(chat(id).connection.client);
  // A chat that is still connecting reports Running as well, so this status alone does not prove
  // that a turn is under way.
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Running);
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  EXPECT_EQ(chat(id).saved.session.model, "gpt-a");
  EXPECT_EQ(chat(id).saved.session.cwd, project);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Ready);
  ASSERT_TRUE(chat(id).can_send());

  chat(id).composer->type_text("  Hi \n");
  // With no text given the hub sends what the composer holds, trimmed: "  Hi \n" goes out as "Hi".
  // Other tests pass a string and leave the composer out of it.
  view->hub().send_agent_message(id, std::nullopt);
  {
    // These checks run before any wait, so they see the item the hub adds by itself, not the one
    // the server sends back.
    const app::chat::Chat& sent = chat(id);
    ASSERT_EQ(sent.items.size(), 1u);
    const agent::Item& local = sent.items[0];
    EXPECT_EQ(local.kind, "userMessage");
    EXPECT_EQ(local.text, "Hi");
    EXPECT_EQ(local.status, "sending");
    // The fixture's clock counts seconds and timestamps are milliseconds, so 1'700'000'000 becomes
    // 1'700'000'000'000.
    EXPECT_EQ(local.timestamp, now * 1000);
    // The id holds the chat's number and then 36 hex digits or dashes, the length of a UUID in
    // text form.
    EXPECT_TRUE(
        std::regex_match(local.id, std::regex(fmt::format("quorvel-{}-[-0-9a-f]{{36}}", id))))
        << local.id;
    EXPECT_EQ(sent.saved.session.pending_user_id, local.id);
    EXPECT_EQ(sent.saved.session.draft, "");
    EXPECT_EQ(sent.first_turn, "Hi");
    EXPECT_TRUE(sent.running);
    // False while the first message is on its way. A message given to `send_agent_message` during
    // a turn can still go out, as the steering test shows.
    EXPECT_FALSE(sent.can_send());
  }
  // Copied now because the server's version replaces the local item, id included, and the request
  // compared at the end must carry the local one.
  const std::string client_id = chat(id).items[0].id;

  // The turn's end is not enough by itself: the last item must be complete too. The test for an
  // empty list has to come before `back()`.
  ASSERT_TRUE(wait_for([&] {
    return !chat(id).running && !chat(id).items.empty() && chat(id).items.back().completed_at;
  }));
  const app::chat::Chat& done = chat(id);
  ASSERT_EQ(done.items.size(), 2u);
  // The echoed message takes the place of the local one instead of joining it: there are two
  // items, not three, and the "sending" status is gone.
  EXPECT_EQ(done.items[0].id, "user-1");
  EXPECT_EQ(done.items[0].text, "Hi");
  EXPECT_EQ(done.items[0].status, "");
  EXPECT_EQ(done.items[1].kind, "agentMessage");
  EXPECT_EQ(done.items[1].text, "Hello");
  EXPECT_EQ(done.saved.session.thread_id, "thread-1");
  EXPECT_FALSE(done.saved.session.pending_user_id);
  EXPECT_FALSE(done.turn_id);
  EXPECT_TRUE(done.connection.pending.empty());
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Replied);

  const std::string cwd = project.string();
  // The turn carries the guidance its session was prepared with.
  ASSERT_TRUE(done.guidance);
  // Compared as whole lines, so a change in key order, numbering or a default setting fails here.
  // The guidance is dumped as a JSON string first, so that its quotes and line breaks are escaped
  // just as they are in the request.
  EXPECT_EQ(
      chat_requests(),
      (std::vector<std::string>{
          R"({"id":1,"method":"model/list","params":{"limit":100,"includeHidden":false}})",
          fmt::format(
              R"({{"id":2,"method":"thread/start","params":{{"model":"gpt-a","cwd":"{}","approvalPolicy":"on-request","approvalsReviewer":"user","sandbox":"workspace-write","serviceName":"quorvel"}}}})",
              cwd),
          fmt::format(
              R"({{"id":3,"method":"turn/start","params":{{"threadId":"thread-1","input":[{{"type":"text","text":"Hi"}}],"clientUserMessageId":"{}","model":"gpt-a","effort":"medium","approvalPolicy":"on-request","approvalsReviewer":"user","quorvelPermissions":"ask","quorvelFast":false,"quorvelContext":"","quorvelFenReadOnly":false,"quorvelCodeIndex":null,"quorvelGuidance":{},"sandboxPolicy":{{"type":"workspaceWrite","writableRoots":["{}"],"networkAccess":false}},"serviceTierForTurn":"default"}}}})",
              client_id, json::Dynamic(done.guidance->text).dump(), cwd),
      }));
}

TEST_F(ChatHub, AMessageWhileATurnRunsSteersIt) {
  // The turn never ends here, so the second message joins it.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-7"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-7"}}}}]},
    {"match": {"method": "turn/steer"}, "do": [{"send": {"id": "$id", "result": {}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("First"));
  // A steer names the turn it expects to join, so the second message has to wait until the chat
  // knows "turn-7".
  ASSERT_TRUE(wait_for([&] { return chat(id).turn_id == "turn-7"; }));
  view->hub().send_agent_message(id, std::string("More"));
  // The steer's id is noted in the saved session as soon as it is sent. The same id then turns up
  // on the item and as `clientUserMessageId` in the request, which is how the three belong
  // together.
  ASSERT_EQ(chat(id).saved.session.pending_steers.size(), 1u);
  const std::string steer = chat(id).saved.session.pending_steers[0];
  ASSERT_TRUE(wait_for([&] { return chat(id).items.back().status == "queued"; }));
  EXPECT_EQ(chat(id).items.back().id, steer);
  EXPECT_EQ(chat(id).items.back().text, "More");
  // The fourth request, after model/list, thread/start and turn/start. It carries no model or
  // permission settings, unlike the start of a turn.
  EXPECT_EQ(
      chat_requests().back(),
      fmt::format(
          R"({{"id":4,"method":"turn/steer","params":{{"threadId":"thread-1","expectedTurnId":"turn-7","input":[{{"type":"text","text":"More"}}],"clientUserMessageId":"{}"}}}})",
          steer));
}

TEST_F(ChatHub, AReconnectHandsOverAndDropsTheOldConnection) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().connect_chat(id);
  // Opening the tab made generation 1. The chat stops counting as connected at once, so the wait
  // that follows can be met by the new connection alone.
  EXPECT_EQ(chat(id).connection.generation, 2u);
  EXPECT_FALSE(chat(id).connected());
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // The second program started only after the first one had ended.
  std::vector<std::string> runs;
  // Cut to four characters, so that the arguments of a start do not matter; "eof" is shorter and
  // stays whole. An overlap of the two programs would read args, args, eof.
  for (const auto& line : agents.log("codex")) {
    if (line.starts_with("args") || line == "eof")
      runs.push_back(line.substr(0, 4));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"args", "eof", "args"}));
}

TEST_F(ChatHub, AMissingProgramLeavesTheChatOffline) {
  // Has to come before the tab is opened, since that is when the hub tries to start the program.
  agents.uninstall("codex");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connection.disconnected; }));
  EXPECT_FALSE(chat(id).connection.client);
  ASSERT_TRUE(chat(id).connection.error);
  // The rest of the message is left open; it must name the program, so that the user knows what
  // could not be started.
  EXPECT_NE(chat(id).connection.error->find("codex"), std::string::npos)
      << *chat(id).connection.error;
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Offline);
  EXPECT_EQ(view->hub().offline_chats(), std::vector<std::uint64_t>{id});
  // Not reconnected behind the user's back.
  view->hub().sync_agents();
  EXPECT_FALSE(chat(id).connection.client);
}

// Only the methods of the chat's requests, in order.
std::vector<std::string> methods_of(const std::vector<std::string>& lines) {
  // A line without a method, such as a reply to the server, gives an empty string, so the result
  // still has one entry for each line.
  std::vector<std::string> out;
  for (const auto& line : lines)
    out.push_back(json::Dynamic::parse(line).value("method", ""));
  return out;
}

TEST_F(ChatHub, UndoWithinFiveSecondsWithdrawsTheMessage) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  chat(id).composer->type_text("Oops");
  view->hub().send_agent_message(id, std::nullopt);
  ASSERT_TRUE(chat(id).sent_undo);
  EXPECT_EQ(chat(id).composer->text(), "");
  // Just inside the window of 5000 ms. The hub's clock is the fake timers' own, so no real time
  // passes.
  timers->advance(std::chrono::milliseconds(4900));
  // True tells the caller that the key was used up by the undo; false, as further down, that it
  // may go on to others.
  EXPECT_TRUE(view->hub().undo_send_key(id));
  // The undo reverses each thing the send did: the item goes, the text is back in both the saved
  // draft and the composer, and no message is pending.
  EXPECT_TRUE(chat(id).items.empty());
  EXPECT_EQ(chat(id).saved.session.draft, "Oops");
  EXPECT_EQ(chat(id).composer->text(), "Oops");
  EXPECT_FALSE(chat(id).saved.session.pending_user_id);
  // The thread still starts, but the withdrawn turn is never sent.
  ASSERT_TRUE(wait_for([&] { return chat(id).saved.session.thread_id.has_value(); }));
  // That nothing was sent cannot be waited for as a condition, so this gives a stray turn/start
  // 100 ms of real time to reach the server before the requests are compared.
  QTest::qWait(100);
  EXPECT_EQ(methods_of(chat_requests()), (std::vector<std::string>{"model/list", "thread/start"}));
  EXPECT_FALSE(chat(id).running);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::Ready);

  // Sent again, the window closes at five seconds and Escape passes on.
  view->hub().send_agent_message(id, std::nullopt);
  ASSERT_TRUE(chat(id).sent_undo);
  // The limit itself is already too late: at exactly 5000 ms the undo is gone and the message
  // stays in the chat.
  timers->advance(std::chrono::milliseconds(5000));
  EXPECT_FALSE(chat(id).sent_undo);
  EXPECT_FALSE(view->hub().undo_send_key(id));
  EXPECT_EQ(chat(id).items.size(), 1u);
}

TEST_F(ChatHub, ARestartReconnectsTheFrontChatAndResumesItsThread) {
  // Resumed, the app-server gives the turns of the thread back a page at a time.
  std::string scenario = kScenario;
  // Put right after the opening bracket of the first rule list, hence the + 1, so the new rule
  // comes first. The comma at its end joins it to the rules already there.
  scenario.insert(scenario.find("[{\"match\"") + 1,
                  R"({"match": {"method": "thread/turns/list"}, "do": [
    {"send": {"id": "$id", "result": {"data": [{"id": "turn-1", "status": "completed", "items": [
      {"type": "userMessage", "id": "user-1", "content": [{"type": "text", "text": "Hi"}]},
      {"type": "agentMessage", "id": "item-1", "text": "Hello"}]}], "nextCursor": null}}}]},)");
  agents.scenario(scenario);
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Hi"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).running && chat(id).items.size() == 2; }));
  // Saved and flushed while the window still exists, because the second `open` has nothing but the
  // stored state to find the chat and its thread in.
  ASSERT_TRUE(view->persist_workspace());
  view->store()->flush();
  window.reset();

  // `SetUp` does not run again, so the project, the tab and the chat's id all have to come from
  // what was stored.
  open();
  ASSERT_TRUE(view->hub().chats().contains(id));
  EXPECT_TRUE(chat(id).connection.client);
  // The turns arrive after the connection, so `connected` would be too early here; `history_ready`
  // tells that they have been read.
  ASSERT_TRUE(wait_for([&] { return chat(id).history_ready && !chat(id).starting; }));
  EXPECT_EQ(chat(id).saved.session.thread_id, "thread-1");
  std::vector<std::string> resumed;
  // Picked by method, which leaves out the requests for starting the thread and its first turn.
  for (const auto& line : chat_requests()) {
    const auto message = json::Dynamic::parse(line);
    if (message.value("method", "") == "thread/resume" ||
        message.value("method", "") == "thread/turns/list")
      resumed.push_back(message["params"].dump());
  }
  // The thread is resumed without its turns, which are asked for separately: twenty at a time,
  // newest first, from an empty cursor. The answer's null `nextCursor` ends it after one page, so
  // there is a single list request.
  EXPECT_EQ(
      resumed,
      (std::vector<std::string>{
          R"({"threadId":"thread-1","excludeTurns":true,"sandbox":"workspace-write","approvalPolicy":"on-request","approvalsReviewer":"user"})",
          R"({"threadId":"thread-1","limit":20,"sortDirection":"desc","itemsView":"full","cursor":null})",
      }));
  // The page holds the very messages the chat had before the restart, and neither of them shows up
  // twice.
  ASSERT_EQ(chat(id).items.size(), 2u);
  EXPECT_EQ(chat(id).items[0].id, "user-1");
  EXPECT_EQ(chat(id).items[1].text, "Hello");
  EXPECT_TRUE(chat(id).can_send());
}

TEST_F(ChatHub, AnApprovalRequestWaitsForTheUser) {
  // The script ends with the server's own request, id 90, and never completes the turn, so the
  // chat stays in the waiting state that is checked below.
  agents.scenario(R"({"codex": {"rules": [{"match": {"method": "turn/start"}, "do": [
    {"send": {"id": "$id", "result": {"turn": {"id": "turn-1"}}}},
    {"send": {"method": "turn/started", "params": {"turn": {"id": "turn-1"}}}},
    {"send": {"id": 90, "method": "item/commandExecution/requestApproval",
              "params": {"itemId": "c1", "command": "rm -rf build"}}}]}]}})");
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Clean up"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).requests.empty(); }));
  const app::chat::Request& request = chat(id).requests.front();
  EXPECT_EQ(request.id, 90);
  EXPECT_EQ(request.method, "item/commandExecution/requestApproval");
  EXPECT_EQ(request.params["command"], "rm -rf build");
  EXPECT_EQ(request.received_at, now * 1000);
  EXPECT_EQ(view->hub().agent_status(id), app::chat::AgentStatus::NeedsYou);
  // Set to the moment the request came in, in milliseconds like `received_at`. The next test shows
  // that it stays empty after a turn that asked for nothing.
  EXPECT_EQ(chat(id).saved.attention_since, now * 1000);
  EXPECT_FALSE(chat(id).can_send());
  EXPECT_EQ(sounds, std::vector<std::string>{"needs you"});
}

TEST_F(ChatHub, AFinishedTurnPlaysTheCompletedSoundOnce) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  view->hub().send_agent_message(id, std::string("Hi"));
  ASSERT_TRUE(wait_for([&] { return !chat(id).running && chat(id).items.size() == 2; }));
  // The whole list is compared, so a sound on connecting or a second one at the end of the turn
  // would fail here.
  EXPECT_EQ(sounds, std::vector<std::string>{"completed"});
  EXPECT_FALSE(chat(id).saved.attention_since);
}

TEST_F(ChatHub, AFailedSendGivesTheTextBackToTheComposer) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // The connection is gone by the time the user sends, though the chat still counts as connected.
  chat::Record gone = live_record(chat(id).saved);
  // The new record has the saved state but no client. Setting the flag and copying the models
  // makes it look ready, so that the send gets as far as finding no client.
  gone.connection.connected = true;
  gone.connection.models = chat(id).connection.models;
  // Takes the place of the live chat under this id, so the composer and everything else must be
  // looked up again through `chat(id)`.
  view->hub().insert_live(id, std::move(gone));
  chat(id).composer->type_text("Keep me");
  view->hub().send_agent_message(id, std::nullopt);
  EXPECT_EQ(chat(id).notice, "Agent is not connected.");
  EXPECT_TRUE(chat(id).items.empty());
  EXPECT_EQ(chat(id).composer->text(), "Keep me");
  EXPECT_EQ(chat(id).saved.session.draft, "Keep me");
  // Nothing went out, so there is nothing to withdraw: an undo offered here would act on a message
  // that does not exist.
  EXPECT_FALSE(chat(id).sent_undo);
  EXPECT_FALSE(chat(id).running);
}

TEST_F(ChatHub, WithoutARuntimeChatsConnectHeadlessOnlyWhenAsked) {
  // From here on `sync_agents` makes the chat live but leaves it unconnected, unlike in the other
  // tests. The explicit `connect_chat` is what starts the program.
  view->hub().run_headless();
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  view->hub().sync_agents();
  ASSERT_TRUE(view->hub().chats().contains(id));
  EXPECT_FALSE(chat(id).connection.client);
  view->hub().connect_chat(id);
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // Connecting asks for the models and nothing more; the thread is started with the first message.
  EXPECT_EQ(methods_of(chat_requests()), std::vector<std::string>{"model/list"});
}

TEST_F(ChatHub, AWorkerKeepsItsOwnFolderWhenItConnects) {
  // The steps of `open_agent_tab` are written out because the saved record has to be in place
  // before `sync_agents` makes the chat live and connects it.
  view->workspaces().layout().add(layout::ViewKind::Agent);
  const std::uint64_t id = view->active_tab()->id;
  const fs::path worktree = temp.home() / "worktree";
  agent::SavedChat record = view->hub().new_chat(agent::Provider::Codex);
  // An empty worker is enough: its being there is what marks the chat as a worker's.
  record.worker = orchestration::Worker{};
  record.session.cwd = worktree;
  // A worker's session is prepared with its skill.
  write_file(worktree / ".claude/skills/fw-build/SKILL.md", "Build it.\n");
  view->hub().insert_saved(id, record);
  view->hub().sync_agents();
  ASSERT_TRUE(chat(id).connection.client);
  // An ordinary chat gets the project's folder when it connects. Here the worktree has to survive
  // both the first connection and the reconnect below.
  EXPECT_EQ(chat(id).saved.session.cwd, worktree);
  view->hub().connect_chat(id);
  EXPECT_EQ(chat(id).saved.session.cwd, worktree);
}

TEST_F(ChatHub, AComposerSubmitRaisedWhileTheHubWritesItSendsNothing) {
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  // A field that answers every change with a submit, as a key handler reacting to its own
  // change might.
  auto echo = chat(id).composer->subscribe([&](const text_field::FieldEvent& event) {
    if (event.kind == text_field::FieldEvent::Kind::Changed)
      view->hub().composer_event(id, {.kind = text_field::FieldEvent::Kind::Submit, .entries = {}});
  });
  chat(id).composer->set_value("Draft");
  const fs::path notes = temp.home() / "notes.txt";
  write_file(notes, "n");
  // The hub writes the path into the composer itself, and that write sets off the submit above.
  // Were it obeyed, the draft would leave as a message while it is still being put together.
  view->hub().attach_chat_files(id, {notes});
  // A file that is no image becomes a quoted path in the text, set off by a space on either side,
  // so typing can go on after it.
  EXPECT_EQ(chat(id).composer->text(), "Draft '" + notes.string() + "' ");
  EXPECT_EQ(chat(id).saved.session.draft, chat(id).composer->text());
  EXPECT_TRUE(chat(id).items.empty());
  EXPECT_FALSE(chat(id).saved.session.pending_user_id);
}

TEST_F(ChatHub, PastedImagesAreStoredBeforeTheMessageCanGo) {
  view->hub().set_image_store([](const fs::path& source, const fs::path& target, int) -> Result<> {
    // Slows the copy down, so that the state with one paste pending can be seen before it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fs::copy_file(source, target);
    return {};
  });
  const std::uint64_t id = open_agent_tab();
  ASSERT_TRUE(wait_for([&] { return chat(id).connected(); }));
  chat(id).composer->type_text("See");
  view->hub().paste_chat_images(
      id, {{.kind = attachments::ClipboardEntry::Kind::Image, .text = {}, .bytes = "png bytes"}});
  EXPECT_EQ(chat(id).pending_pastes, 1u);
  // A message sent now would leave without its picture, so sending is held back until no paste is
  // pending.
  EXPECT_FALSE(chat(id).can_send());
  ASSERT_TRUE(wait_for([&] { return chat(id).pending_pastes == 0; }));
  ASSERT_EQ(chat(id).saved.session.draft_images.size(), 1u);
  const fs::path image = chat(id).saved.session.draft_images[0];
  EXPECT_EQ(image.parent_path(), *preferences::Preferences::folder() / "attachments");
  EXPECT_TRUE(image.filename().string().starts_with("image-"));
  EXPECT_EQ(read_file(image), "png bytes");

  view->hub().send_agent_message(id, std::nullopt);
  // The turn is the third request, after model/list and thread/start, which is why index 2 is read
  // below.
  ASSERT_TRUE(wait_for([&] { return chat_requests().size() >= 3; }));
  const auto turn = json::Dynamic::parse(chat_requests()[2]);
  // The image goes by its path in the attachment folder, after the text, and not as bytes.
  EXPECT_EQ(turn["params"]["input"].dump(),
            fmt::format(R"([{{"type":"text","text":"See"}},{{"type":"localImage","path":"{}"}}])",
                        image.string()));
}

TEST_F(ChatHub, AddFilesQuotesOtherFilesAndAttachesImages) {
  view->hub().set_image_store([](const fs::path& source, const fs::path& target, int) -> Result<> {
    fs::copy_file(source, target);
    return {};
  });
  const std::uint64_t id = open_agent_tab();
  // The upper-case ending checks that the letter case of an extension does not decide whether a
  // file counts as an image.
  const fs::path picture = temp.home() / "Shot.PNG";
  const fs::path notes = temp.home() / "Bob's notes.txt";
  write_file(picture, "png");
  write_file(notes, "n");
  chat(id).composer->type_text("Read");
  // Queued before the files are browsed, because the dialog takes its answer from this queue; an
  // empty queue would bring up the real one.
  answers.files->queued.push_back({picture, notes});
  view->hub().browse_chat_files(id);
  ASSERT_TRUE(wait_for([&] { return chat(id).saved.session.draft_images.size() == 1; }));
  // An apostrophe cannot stand inside single quotes in a shell, so the quotes are closed, an
  // escaped one is added and they open again: Bob's becomes Bob'\''s. The picture adds nothing to
  // the text.
  EXPECT_EQ(chat(id).composer->text(),
            fmt::format("Read '{}/Bob'\\''s notes.txt' ", temp.home().string()));
  EXPECT_EQ(chat(id).saved.session.draft, chat(id).composer->text());
  EXPECT_EQ(read_file(chat(id).saved.session.draft_images[0]), "png");
  EXPECT_FALSE(chat(id).attachment_notice);
}

TEST_F(ChatHub, TheArtifactFolderIsMadeBeforeTheChatConnects) {
  // Set, like the workspace's name, before the tab is opened, since the folder is chosen and made
  // while the chat is being prepared.
  view->preferences().artifacts = temp.home() / "Artifacts";
  edit_workspace_info(view->workspaces(), [](auto& info) { info.name = "Web: site"; });
  const std::uint64_t id = open_agent_tab();
  const fs::path expected =
      temp.home() / "Artifacts" / "Web- site" / quorvel::chat::local_date(now);
  // Checked without waiting for the connection, so the folder is there before the agent can use
  // it. The colon in the workspace's name becomes a dash in the folder's, and the day comes from
  // the fixture's clock.
  EXPECT_EQ(chat(id).saved.session.artifacts, expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

}  // namespace
}  // namespace quorvel::testing
