/*
 * Feeds scripted agent events to a chat Record and checks what they leave behind: items, status,
 * notice, session fields and the returned effects. A test prepares the record, turns a line of
 * text into an event and passes it to apply_event with a context that carries the chat number and,
 * where it matters, the clock. Replies from the agent carry just an id, so the matching entry must
 * be in connection.pending before the reply is fed in. The remaining tests check how raw messages
 * are classified and which states of a record allow sending.
 */
#include "chat/events.h"

#include <functional>

#include <gtest/gtest.h>

#include "agent/protocol.h"
#include "chat/requests.h"

namespace quorvel::chat {
namespace {

using json::Dynamic;

// Reads a script line in one of three ways, tried in this order: the exact word "connected", the
// prefix "failed " whose remaining text becomes the reason, and otherwise JSON. "failed Agent
// disconnected." loses its first 7 characters and gives Failed{"Agent disconnected."}. A misspelt
// keyword falls through to the JSON parser.
agent::Event event_from(const std::string& line) {
  if (line == "connected")
    return agent::event::Connected{};
  if (line.starts_with("failed "))
    return agent::event::Failed{line.substr(7)};
  return agent::event::Message{Dynamic::parse(line)};
}

// "kind id [status] text", with " done" for a completed item.
std::vector<std::string> shown(const std::vector<agent::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    // The brackets are written even around an empty status, so an item without one reads
    // "agentMessage item-1 [] Hello". An empty id leaves two spaces in a row, which the expected
    // "commandExecution  [] x" relies on.
    out.push_back(item.kind + " " + item.id + " [" + item.status + "] " + item.text +
                  (item.completed_at ? " done" : ""));
  }
  return out;
}

// Asks three sources in order of precedence: the saved record, then the waiting requests, then the
// live state. The first one with an answer wins, so the live status counts just when the other two
// have none.
AgentStatus status(const Record& chat) {
  if (auto decided = record_status(chat.saved))
    return *decided;
  return request_status(chat).value_or(live_status(chat));
}

// A connected chat with a thread, as the headless road leaves it before a turn.
Record connected_chat() {
  // Both flags matter for sending as well: the CanSend cases show that clearing either one makes
  // can_send false.
  Record chat;
  chat.connection.connected = true;
  chat.history_ready = true;
  chat.saved.session.thread_id = "thread-1";
  return chat;
}

// A user message sent and not yet echoed by the agent.
void sent_message(Record& chat) {
  // The same id goes into the session and onto the item. The agent's echo returns it as clientId,
  // and that is how the local item is found again.
  chat.saved.session.pending_user_id = "quorvel-7-u";
  chat.items.push_back(local_user_item("quorvel-7-u", "Hi", {}, 5));
  chat.running = true;
}

// The constants from here on are the pieces of one turn, t1, which streams one answer, item-1. The
// shared ids make the pieces land on the same turn and item, and a case can leave pieces out to
// test a gap.
constexpr const char* kTurnStarted = R"({"method":"turn/started","params":{"turn":{"id":"t1"}}})";
constexpr const char* kStarted =
    R"({"method":"item/started","params":{"item":{"type":"agentMessage","id":"item-1","text":""}}})";
constexpr const char* kHel =
    R"({"method":"item/agentMessage/delta","params":{"itemId":"item-1","delta":"Hel"}})";
constexpr const char* kLo =
    R"({"method":"item/agentMessage/delta","params":{"itemId":"item-1","delta":"lo"}})";
// Carries the whole text, not a last piece. Cases that skip the deltas still end with "Hello",
// taken from this event alone.
constexpr const char* kCompleted =
    R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"item-1","text":"Hello"}}})";
constexpr const char* kTurnDone =
    R"({"method":"turn/completed","params":{"turn":{"id":"t1","status":"completed"}}})";
// The agent gives the message its own id, srv-1, and names the local one in clientId. After the
// match the item goes by srv-1 and its "sending" status is gone.
constexpr const char* kEcho =
    R"({"method":"item/started","params":{"item":{"type":"userMessage","id":"srv-1","clientId":"quorvel-7-u","content":[{"type":"text","text":"Hi"}]}}})";

TEST(AgentEvents, SequencesBecomeItemsAndStatuses) {
  struct Case {
    const char* name;
    // May be null, for cases that need nothing beyond a connected chat.
    std::function<void(Record&)> setup;
    std::vector<std::string> events;
    std::vector<std::string> items;
    AgentStatus status;
    // Compared as an optional: nullopt demands that no notice was set, it does not skip the check.
    std::optional<std::string> notice;
  };
  // Every case runs on a record of its own, so the order of the cases does not matter. In the
  // first one the deltas "Hel" and "lo" add up to "Hello" and the completion adds the "done" mark;
  // stopping after "Hel" leaves the text short, without the mark and with the chat still running.
  const std::vector<Case> cases{
      {"a streamed answer",
       nullptr,
       {kTurnStarted, kStarted, kHel, kLo, kCompleted, kTurnDone},
       {"agentMessage item-1 [] Hello done"},
       AgentStatus::Replied,
       std::nullopt},
      {"an answer still streaming",
       nullptr,
       {kTurnStarted, kStarted, kHel},
       {"agentMessage item-1 [] Hel"},
       AgentStatus::Running,
       std::nullopt},
      {"deltas before their item create it and add up",
       nullptr,
       {R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r-1","delta":"Think"}})",
        R"({"method":"item/reasoning/summaryTextDelta","params":{"itemId":"r-1","delta":"ing"}})",
        R"({"method":"item/commandExecution/outputDelta","params":{"delta":"x"}})"},
       {"reasoning r-1 [] Thinking", "commandExecution  [] x"},
       AgentStatus::Ready,
       std::nullopt},
      {"the echo confirms the local user message",
       sent_message,
       {kTurnStarted, kEcho, kStarted, kCompleted, kTurnDone},
       {"userMessage srv-1 [] Hi", "agentMessage item-1 [] Hello done"},
       AgentStatus::Replied,
       std::nullopt},
      {"a turn that ends without the echo leaves the message unconfirmed",
       sent_message,
       {kTurnStarted, kStarted, kCompleted, kTurnDone},
       {"userMessage quorvel-7-u [sending] Hi", "agentMessage item-1 [] Hello done"},
       AgentStatus::NeedsYou,
       std::nullopt},
      {"items of the finished turn are merged",
       nullptr,
       {R"({"method":"turn/completed","params":{"turn":{"status":"completed","items":[{"type":"agentMessage","id":"x","text":"Done"}]}}})"},
       {"agentMessage x [] Done done"},
       AgentStatus::Replied,
       std::nullopt},
      {"an interrupted turn",
       nullptr,
       {kTurnStarted, R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})"},
       {},
       AgentStatus::NeedsYou,
       "Stopped. You can continue this conversation."},
      {"the turn's error wins over the interruption",
       nullptr,
       {R"({"method":"turn/completed","params":{"turn":{"status":"interrupted","error":{"message":"Rate limited"}}}})"},
       {},
       AgentStatus::NeedsYou,
       "Rate limited"},
      {"an error notification without a message",
       nullptr,
       {R"({"method":"error","params":{"error":{"message":7}}})"},
       {},
       AgentStatus::NeedsYou,
       "The agent reported an error"},
      {"an approval waits for the user",
       nullptr,
       {R"({"id":"a-1","method":"item/commandExecution/requestApproval","params":{"command":"ls"}})"},
       {},
       AgentStatus::NeedsYou,
       std::nullopt},
      {"a resolved approval no longer waits",
       nullptr,
       {R"({"id":"a-1","method":"item/commandExecution/requestApproval","params":{}})",
        R"({"method":"serverRequest/resolved","params":{"requestId":"a-1"}})"},
       {},
       AgentStatus::Ready,
       std::nullopt},
      {"a failure marks the unconfirmed message and leaves the chat offline",
       sent_message,
       {kTurnStarted, "failed Agent disconnected."},
       {"userMessage quorvel-7-u [unconfirmed] Hi"},
       AgentStatus::Offline,
       std::nullopt},
      {"the turn's reply takes the message out of sending; its steer is queued",
       [](Record& c) {
         sent_message(c);
         // The key is the request id: the reply with "id":2 finds this entry and is thereby known
         // to answer a turn start. It confirms the first message, whose status goes from "sending"
         // to empty.
         c.connection.pending.emplace(2, pending::TurnStart{7});
         // The steer's id has to stand in three places: the session's list, the item, and the
         // pending request. The reply with "id":3 names no message, so the pending entry is the
         // link from the reply to the item that becomes "queued".
         c.saved.session.pending_steers.push_back("quorvel-7-s");
         c.items.push_back(local_user_item("quorvel-7-s", "More", {}, 6));
         c.connection.pending.emplace(3, pending::Steer{7, "quorvel-7-s"});
       },
       {R"({"id":2,"result":{"turn":{"id":"t1"}}})", R"({"id":3,"result":{}})"},
       {"userMessage quorvel-7-u [] Hi", "userMessage quorvel-7-s [queued] More"},
       AgentStatus::Running,
       std::nullopt},
      {"a steer the driver cannot vouch for stays, unconfirmed",
       [](Record& c) {
         // No turn start is pending here, just the steer. The error says deliveryUncertain, so the
         // agent may have received the text after all: the item stays, marked unconfirmed, and the
         // error's message becomes the notice.
         c.saved.session.pending_steers.push_back("quorvel-7-s");
         c.items.push_back(local_user_item("quorvel-7-s", "More", {}, 6));
         c.connection.pending.emplace(3, pending::Steer{7, "quorvel-7-s"});
       },
       {R"({"id":3,"error":{"message":"Lost","deliveryUncertain":true}})"},
       {"userMessage quorvel-7-s [unconfirmed] More"},
       AgentStatus::NeedsYou,
       "Lost"},
      {"a request the chat cannot take is declined",
       nullptr,
       {R"({"id":"x","method":"item/permissions/requestGrant","params":{}})"},
       {},
       AgentStatus::NeedsYou,
       "Codex requested item/permissions/requestGrant, which this chat does not support yet. The "
       "request was declined."},
      {"replies to unknown ids and stray values change nothing",
       nullptr,
       {R"({"id":9,"result":{}})", R"({"method":5})", "[1]", R"({"id":-1})"},
       {},
       AgentStatus::Ready,
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share one loop and the same checks, so the name in the trace is what tells which
    // case failed.
    SCOPED_TRACE(c.name);
    Record chat = connected_chat();
    // Calling an empty std::function throws, hence the check.
    if (c.setup)
      c.setup(chat);
    // Chat 7 is the number the pending entries of the cases are made with. The events go in one
    // after another on the same record, since later ones build on the state left by earlier ones.
    for (const auto& line : c.events)
      apply_event(chat, event_from(line), Context{.chat = 7, .now = 1000, .guidance = {}});
    EXPECT_EQ(shown(chat.items), c.items);
    // Compared by label, so a mismatch prints the labels instead of bare enum values.
    EXPECT_EQ(label(status(chat)), label(c.status));
    EXPECT_EQ(chat.notice, c.notice);
  }
}

// Three sources for an item's time, in order of precedence: a timestamp in the item itself, the
// time the item already has, and the context's clock.
TEST(AgentEvents, TimestampsComeFromTheItemTheEarlierItemOrTheClock) {
  Record chat = connected_chat();
  const Context at_1000{.chat = 7, .now = 1000, .guidance = {}};
  const Context at_2000{.chat = 7, .now = 2000, .guidance = {}};
  // Neither the event nor the record has a time for item-1 yet, so it takes 1000 from the clock.
  apply_event(chat, event_from(kStarted), at_1000);
  // The clock has moved on to 2000 and the completed item brings no timestamp, but item-1 is
  // already known and keeps 1000. Taking the clock here would move a message to the time it ended.
  apply_event(chat, event_from(kCompleted), at_2000);
  apply_event(
      chat,
      event_from(
          R"({"method":"item/started","params":{"item":{"type":"agentMessage","id":"b","text":"","timestamp":300}}})"),
      at_2000);
  // An assertion that stops the test, because the next lines index into the list.
  ASSERT_EQ(chat.items.size(), 2u);
  EXPECT_EQ(chat.items[0].timestamp, 1000);
  EXPECT_EQ(chat.items[1].timestamp, 300);
}

TEST(AgentEvents, TurnFlagsFollowTheNotifications) {
  Record chat = connected_chat();
  // The stop is asked for before the agent has named the turn. The flag waits in the record, and
  // turn/started then turns it into the stop_agent effect.
  chat.stop_requested = true;
  const Context context{.chat = 7, .now = 1, .guidance = {}};
  Effects started = apply_event(chat, event_from(kTurnStarted), context);
  EXPECT_TRUE(chat.running);
  EXPECT_EQ(chat.turn_id, "t1");
  EXPECT_TRUE(started.stop_agent);
  // A request still open when the turn ends. turn/completed must drop it together with the turn's
  // flags, or the chat would go on waiting for an answer to a finished turn.
  chat.requests.push_back(Request{.id = 1, .method = "x", .params = {}});
  Effects done = apply_event(chat, event_from(kTurnDone), context);
  EXPECT_FALSE(chat.running);
  EXPECT_FALSE(chat.turn_id);
  EXPECT_FALSE(chat.stop_requested);
  EXPECT_TRUE(chat.requests.empty());
  EXPECT_TRUE(done.refresh_project);
}

TEST(AgentEvents, Classification) {
  // The method is looked at before the id. The driver's snapshot is state although it has an id;
  // another method with an id is a request from the server, and without one a notification, even
  // when the method is null. Without a method, a numeric id makes a reply, while the string "4"
  // does not. A value that is not an object is ignored.
  const std::vector<std::pair<const char*, MessageKind>> cases{
      {R"({"method":"quorvel/snapshot","id":3})", MessageKind::DriverState},
      {R"({"method":"item/tool/requestUserInput","id":"q"})", MessageKind::ServerRequest},
      {R"({"method":"turn/started"})", MessageKind::Notification},
      {R"({"method":null})", MessageKind::Notification},
      {R"({"id":4,"result":null})", MessageKind::Reply},
      {R"({"id":"4","result":null})", MessageKind::Ignored},
      {R"("text")", MessageKind::Ignored},
  };
  for (const auto& [text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify(Dynamic::parse(text)), kind);
  }
  // A delta need not be saved: the completed item brings the whole text later, and that one is.
  EXPECT_FALSE(persists(event_from(kHel)));
  EXPECT_TRUE(persists(event_from(kCompleted)));
  EXPECT_TRUE(persists(agent::event::Connected{}));
  // Both lines have the method turn/completed, yet the interrupted turn does not count as
  // finished. The method alone does not decide; the turn's status has to be read.
  EXPECT_TRUE(finishes_turn(event_from(kTurnDone)));
  EXPECT_FALSE(finishes_turn(
      event_from(R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})")));
}

TEST(AgentEvents, WhatWaitsForTheUserIsScrolledToAndTheRestOnlyFollowedAtTheEnd) {
  struct Case {
    const char* event;
    Scroll scroll;
    bool first_page = false;  // the chat awaits the first page of its history as request 5
  };
  const std::vector<Case> cases{
      {kStarted, Scroll::AtEnd},
      {kHel, Scroll::AtEnd},
      {kCompleted, Scroll::AtEnd},
      {kTurnStarted, Scroll::None},
      {kTurnDone, Scroll::None},
      {R"({"id":90,"method":"item/commandExecution/requestApproval","params":{}})", Scroll::Always},
      {R"({"id":91,"method":"item/tool/requestUserInput","params":{"questions":[]}})",
       Scroll::Always},
      // Declined at once: nothing waits.
      {R"({"id":92,"method":"item/permissions/requestApproval"})", Scroll::None},
      {R"({"id":5,"result":{"data":[]}})", Scroll::Always, true},
      {R"({"id":5,"result":{"data":[]}})", Scroll::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    Record chat = connected_chat();
    // item-1 is in the list beforehand, so the events that carry this id concern an item the
    // history already has.
    chat.items.push_back(agent::Item{.id = "item-1", .kind = "agentMessage"});
    // Request 5 is pending in all cases, but just the two events with "id":5 answer it.
    chat.connection.pending.emplace(5, pending::TurnsList{7});
    // This flag is what tells a first page from an earlier one. The same empty reply scrolls when
    // the history was not ready yet and leaves the view alone when the user already had a history
    // on screen.
    chat.history_ready = !c.first_page;
    const Effects effects =
        apply_event(chat, event_from(c.event), Context{.chat = 7, .now = 1, .guidance = {}});
    EXPECT_EQ(effects.scroll, c.scroll);
  }
}

// The first message of a new chat waits until the agent has made a thread. Here the thread arrives
// but the record has no client to send the turn through, so the thread id is kept while the send
// is undone.
TEST(AgentReplies, ThreadStartWithoutAClientRestoresTheFirstTurn) {
  Record chat = connected_chat();
  // Without this reset the record would still have "thread-1" from the helper.
  chat.saved.session.thread_id.reset();
  sent_message(chat);
  // The text that waits for the thread. It must be gone afterwards, since a first turn left in
  // place blocks sending.
  chat.first_turn = "Hi";
  chat.connection.pending.emplace(4, pending::ThreadStart{7});
  // Names the chat and leaves the other context fields at their defaults, as no check here depends
  // on the clock.
  apply_event(chat, event_from(R"({"id":4,"result":{"thread":{"id":"t-9"}}})"), {.chat = 7});
  EXPECT_EQ(chat.saved.session.thread_id, "t-9");
  EXPECT_TRUE(chat.history_ready);
  EXPECT_FALSE(chat.first_turn);
  EXPECT_FALSE(chat.running);
  EXPECT_EQ(chat.notice, "Agent is not connected.");
  // Nothing else was typed since, so the message goes back into the draft.
  EXPECT_EQ(chat.saved.session.draft, "Hi");
  EXPECT_FALSE(chat.saved.session.pending_user_id);
  EXPECT_TRUE(chat.items.empty());
  EXPECT_TRUE(chat.connection.pending.empty());
}

TEST(AgentReplies, ErrorsUndoWhatTheirRequestStarted) {
  Record chat = connected_chat();
  sent_message(chat);
  // A draft that is not empty blocks the way back: putting "Hi" there would overwrite what the
  // user has typed. In the test before, the draft was empty and took the text.
  chat.saved.session.draft = "new draft";
  chat.connection.pending.emplace(2, pending::TurnStart{7});
  // Added next to the turn start so that one record shows both outcomes: a refused turn ends that
  // turn and sets the chat's notice, while a failed model list is an error of the connection and
  // disconnects it.
  chat.connection.pending.emplace(3, pending::ModelList{7});
  apply_event(chat, event_from(R"({"id":2,"error":{"message":"Turn refused"}})"), {.chat = 7});
  EXPECT_EQ(chat.notice, "Turn refused");
  EXPECT_FALSE(chat.running);
  // The user wrote something new: the message stays, marked failed.
  EXPECT_EQ(shown(chat.items), std::vector<std::string>{"userMessage quorvel-7-u [failed] Hi"});
  // The error object has no message, so a fixed text stands in for it.
  apply_event(chat, event_from(R"({"id":3,"error":{}})"), {.chat = 7});
  EXPECT_EQ(chat.connection.error, "Agent request failed");
  EXPECT_TRUE(chat.connection.disconnected);
}

TEST(AgentReplies, ModelCataloguePagesAccumulateUntilTheLast) {
  // A bare record, not connected_chat, because the reply itself has to set connected.
  Record chat;
  chat.connection.pending.emplace(1, pending::ModelList{7});
  // A null nextCursor says that this page is the last one. With it the catalogue is complete: the
  // chat counts as connected and the effects report the catalogue.
  const auto effects = apply_event(
      chat,
      event_from(
          R"({"id":1,"result":{"data":[{"model":"a","displayName":"A","description":"","defaultReasoningEffort":"low","supportedReasoningEfforts":[]}],"nextCursor":null}})"),
      {.chat = 7});
  EXPECT_TRUE(chat.connection.connected);
  EXPECT_TRUE(effects.catalogue);
  ASSERT_EQ(chat.connection.models.size(), 1u);
  EXPECT_EQ(chat.connection.models[0].model, "a");

  // A complete catalogue without models is treated as a failure: the chat does not become
  // connected and the error tells the user what to check. This reply leaves nextCursor out, which
  // also ends the paging.
  Record empty;
  empty.connection.pending.emplace(1, pending::ModelList{7});
  apply_event(empty, event_from(R"({"id":1,"result":{"data":[]}})"), {.chat = 7});
  EXPECT_FALSE(empty.connection.connected);
  EXPECT_EQ(empty.connection.error,
            "The agent returned no available models. Check its CLI setup and reconnect.");
}

TEST(AgentReplies, WhatTheAgentSaysIsShownNeutralisedAndCut) {
  // JSON text over 100,000 characters long, used as a plain string inside messages. It stands for
  // an agent that puts a raw payload into its error.
  const std::string huge = "{\"raw\":\"" + std::string(100'000, 'x') + "\"}";
  Record chat = connected_chat();
  chat.connection.pending.emplace(2, pending::TurnStart{7});
  chat.connection.pending.emplace(3, pending::ModelList{7});
  // U+202E makes the text after it display from right to left, so a message could read differently
  // from what it contains. It is replaced by U+FFFD and the rest of the text stays.
  apply_event(chat,
              event_from(R"({"method":"error","params":{"error":{"message":"bad \u202Eetalp"}}})"),
              {.chat = 7});
  EXPECT_EQ(chat.notice, "bad \uFFFDetalp");
  // Built as a value and dumped, because the quotes inside huge have to be escaped; pasted into a
  // literal they would end the string early.
  apply_event(chat, event_from(Dynamic{{"id", 2}, {"error", {{"message", huge}}}}.dump()),
              {.chat = 7});
  // This is agent::shown, which prepares text for display, not the helper above that lists items.
  EXPECT_EQ(chat.notice, agent::shown(huge));
  EXPECT_LT(chat.notice->size(), 1000u);
  apply_event(
      chat,
      event_from(
          R"({"id":3,"result":{"data":[{"model":"m","displayName":"GPT\u202E5","description":"\u001b[2J","defaultReasoningEffort":"low","supportedReasoningEfforts":[]}]}})"),
      {.chat = 7});
  ASSERT_EQ(chat.connection.models.size(), 1u);
  // The names shown to the user are neutralised while the model's own id stays as it came. In the
  // description just the escape character that opens the terminal sequence is replaced, so "[2J"
  // remains as harmless text.
  EXPECT_EQ(chat.connection.models[0].display_name, "GPT\uFFFD5");
  EXPECT_EQ(chat.connection.models[0].description, "\uFFFD[2J");
  EXPECT_EQ(chat.connection.models[0].model, "m");

  // A failure reason takes another path than the JSON messages and has to be cut as well. The
  // beginning survives, so the user still sees which step failed, and "…" marks the cut.
  apply_event(chat, event_from("failed Model discovery: " + huge), {.chat = 7});
  EXPECT_TRUE(chat.connection.error->starts_with("Model discovery: {"));
  EXPECT_TRUE(chat.connection.error->ends_with("…"));
  EXPECT_LT(chat.connection.error->size(), 1000u);
}

TEST(ChatRecord, CanSend) {
  // A case changes one thing about a chat that can send, or nothing in the first case, so an
  // unexpected result points to that one thing.
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    bool can;
  };
  const std::vector<Case> cases{
      {"a connected chat", [](Record&) {}, true},
      {"not connected", [](Record& c) { c.connection.connected = false; }, false},
      {"disconnected", [](Record& c) { c.connection.disconnected = true; }, false},
      {"history not ready", [](Record& c) { c.history_ready = false; }, false},
      {"a first turn waiting", [](Record& c) { c.first_turn = "x"; }, false},
      {"done", [](Record& c) { c.saved.done_at = 1; }, false},
      {"the agent is blocked", [](Record& c) { c.native_state = "blocked"; }, false},
      {"an approval waiting",
       [](Record& c) {
         // This request and the message question below differ in nothing but their method, so the
         // method decides whether a waiting request blocks sending.
         c.requests.push_back(Request{.method = "item/fileChange/requestApproval"});
       },
       false},
      {"only a message question waiting",
       [](Record& c) { c.requests.push_back(Request{.method = "quorvel/messageQuestion"}); }, true},
      {"a running turn takes steering", [](Record& c) { c.running = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record chat = connected_chat();
    // Called without a check for null: each case supplies a function, if need be an empty one.
    c.change(chat);
    EXPECT_EQ(chat.can_send(), c.can);
  }
}

}  // namespace
}  // namespace quorvel::chat
