/*
 * Follows an agent's question from its JSON to the reply that goes back, then checks what
 * surrounds a chat. Questions parsed from JSON are put on a request, picked options or typed text
 * fill them, and once each has an answer the reply can be built; the answers also become a chat
 * item of their own. The later tests cover the prompt for a waiting request, which chats are quiet
 * and old enough to archive, titles and meeting links read from message text, and the request
 * queued from an agent's finished message. Several tests run a table of cases through one
 * function.
 */
#include "chat/answers.h"

#include <gtest/gtest.h>

#include "chat/lifecycle.h"
#include "chat/titles.h"
#include "text_field/text_field.h"

namespace quorvel::chat {
namespace {

using json::Dynamic;

// A plain string splits at a spaced em dash, en dash or hyphen into name and description, but an
// object's label is never split here, so "Patch - quick" stays whole. Outer spaces, a closing
// period and a bracketed recommended mark are cut from the name, while the first field keeps the
// agent's text as written: "  Keep it.  " stays there beside "Keep it".
TEST(AnswerOptions, LabelsDescriptionsAndRecommendedMarksComeFromTheAgentsText) {
  struct Case {
    const char* element;
    // Empty when the element gives no option at all: a bare number, or an object whose label is
    // not a string. A description of the wrong type only becomes an empty one.
    std::optional<AnswerOption> expected;
  };
  const Case cases[] = {
      {R"("Small — just the fix")", AnswerOption{"Small — just the fix", "Small", "just the fix"}},
      {R"("Small – just the fix")", AnswerOption{"Small – just the fix", "Small", "just the fix"}},
      {R"("Small - just the fix")", AnswerOption{"Small - just the fix", "Small", "just the fix"}},
      {R"("  Keep it.  ")", AnswerOption{"  Keep it.  ", "Keep it", ""}},
      {R"({"label": "Rewrite (RECOMMENDED).", "description": "All of it"})",
       AnswerOption{"Rewrite (RECOMMENDED).", "Rewrite", "All of it", true}},
      {R"({"label": "Patch [recommended]"})",
       AnswerOption{"Patch [recommended]", "Patch", "", true}},
      {R"({"label": "Patch - quick", "recommended": true, "description": 3})",
       AnswerOption{"Patch - quick", "Patch - quick", "", true}},
      {R"(7)", std::nullopt},
      {R"({"label": 7})", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answer_option(Dynamic::parse(c.element)), c.expected) << c.element;
}

TEST(Questions, DefaultsAndSkippedOptionsKeepTheRestInOrder) {
  // The 1 is dropped and the other two close up, so "B" moves from place 2 in the JSON to place 1
  // in the options. Indexes passed to pick_option therefore count the kept options, not the JSON
  // elements.
  const Question question = new_question(
      Dynamic::parse(R"({"id": 4, "question": "Which?", "options": [1, "A", {"label": "B"}]})"));
  // A numeric id is not converted to "4"; it counts as none.
  EXPECT_EQ(question.id, "");
  ASSERT_EQ(question.options.size(), 2u);
  EXPECT_EQ(question.options[1].label, "B");
  EXPECT_FALSE(question.multi_select);
  EXPECT_TRUE(question.allow_custom);
  EXPECT_EQ(question.custom->placeholder(), "Your answer\u2026");
}

TEST(Questions, PickingFollowsSingleAndMultipleChoice) {
  Request request;
  request.questions.push_back(
      new_question(Dynamic::parse(R"({"id": "a", "options": ["x", "y", "z"]})")));
  request.questions.push_back(new_question(
      Dynamic::parse(R"({"id": "b", "multiSelect": true, "options": ["x", "y", "z"]})")));
  Question& single = request.questions[0];
  Question& multi = request.questions[1];
  // Typed text and a picked option exclude each other in a single-choice question, so the picks
  // below must also empty this field.
  single.custom->set_value("typed");
  EXPECT_TRUE(pick_option(request, 0, 0));
  EXPECT_TRUE(pick_option(request, 0, 1));
  // Picking the chosen option again still succeeds and leaves it chosen; a single choice does not
  // toggle off.
  EXPECT_TRUE(pick_option(request, 0, 1));
  EXPECT_EQ(single.selected, std::set<std::size_t>{1});
  EXPECT_EQ(single.custom->text(), "");
  // Picked out of order on purpose. Option 1 is picked twice and so ends up off, leaving 0 and 2;
  // the answers then come in option order, x before z, with the trimmed typed text last.
  pick_option(request, 1, 2);
  pick_option(request, 1, 0);
  pick_option(request, 1, 1);
  pick_option(request, 1, 1);
  multi.custom->set_value(" more ");
  EXPECT_EQ(multi.answers(), (std::vector<std::string>{"x", "z", "more"}));
  // Three options end at index 2 and two questions at index 1, so both calls are one past the end
  // and are refused rather than reaching outside the lists.
  EXPECT_FALSE(pick_option(request, 1, 3));
  EXPECT_FALSE(pick_option(request, 2, 0));
  // While an answer is on its way nothing can be picked, even though option 1 itself exists.
  request.answering = true;
  EXPECT_FALSE(pick_option(request, 1, 1));
}

TEST(Answers, TheAnswersObjectAndItemFollowTheQuestions) {
  Request request;
  request.id = 7;
  request.questions.push_back(new_question(Dynamic::parse(R"({"id": "a", "question": "One?"})")));
  request.questions.push_back(new_question(Dynamic::parse(R"({"id": "b", "question": "Two?"})")));
  const std::vector<std::vector<std::string>> given = {{"x", "y"}, {"z"}};
  // Answers are matched to questions by position: given[0] goes under "a", given[1] under "b".
  const Dynamic inner = answers_by_id(request.questions, given);
  EXPECT_EQ(inner.dump(), R"({"a":{"answers":["x","y"]},"b":{"answers":["z"]}})");
  const auto item = answer_item(request, inner, 99);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "answer-7");
  EXPECT_EQ(item->kind, "questionAnswer");
  EXPECT_EQ(item->text, "One?\n\n**Answer:** x, y\n\nTwo?\n\n**Answer:** z");
  EXPECT_EQ(item->timestamp, 99);
  // The id is written as JSON, so a string keeps its quotes. That keeps the number 7 and the
  // string "7" from sharing an item id.
  request.id = "r";
  EXPECT_EQ(answer_item(request, inner, 99)->id, "answer-\"r\"");
  // A later question of the same id wins.
  request.questions[1].id = "a";
  // Both questions now write to the key "a", so x and y are replaced by z, not joined with it.
  EXPECT_EQ(answers_by_id(request.questions, given).dump(), R"({"a":{"answers":["z"]}})");
  Request review;
  // This question has no text, and inner holds nothing under its id; no item is made for it.
  review.questions.push_back(new_question(Dynamic::parse(R"({"id": "review"})")));
  EXPECT_FALSE(answer_item(review, inner, 1));
}

TEST(Answers, ARequestIsRepliedToOnlyOnceEachQuestionHasAnAnswer) {
  Request approval;
  // With no questions on the request there is nothing to wait for, so the flag alone decides the
  // result and the answers stay an empty object.
  const auto yes = reply_to(approval, true);
  ASSERT_TRUE(yes);
  EXPECT_EQ(yes->result, decision_object(true));
  EXPECT_EQ(reply_to(approval, false)->result, decision_object(false));
  EXPECT_EQ(yes->answers, Dynamic::object());

  Request asked;
  asked.questions.push_back(new_question(Dynamic::parse(R"({"id": "a", "options": ["x", "y"]})")));
  asked.questions.push_back(new_question(Dynamic::parse(R"({"id": "b", "question": "Why?"})")));
  pick_option(asked, 0, 1);
  // The first question has its pick but "b" is still blank, and one open question is enough to
  // hold the whole reply back.
  EXPECT_FALSE(reply_to(asked, true));
  asked.questions[1].custom->set_value("Because");
  const auto answered = reply_to(asked, true);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->answers.dump(), R"({"a":{"answers":["y"]},"b":{"answers":["Because"]}})");
  EXPECT_EQ(answered->result["answers"], answered->answers);
  // The same answers as plain lists in question order, the shape answers_by_id takes.
  EXPECT_EQ(answered->given, (std::vector<std::vector<std::string>>{{"y"}, {"Because"}}));
}

TEST(InboxPrompts, EachKindSaysWhatIsToBeDecided) {
  std::vector<agent::Item> items(1);
  items[0].id = "cmd-1";
  // Only the first line may reach a prompt, without its carriage return: "npm test".
  items[0].text = "npm test\r\nmore";
  struct Case {
    std::string_view method;
    const char* params;
    const char* question;
    std::string expected;
  };
  // The order of sources differs by kind. A command approval prefers the command, its own or that
  // of the item named, and then the reason; a file change puts the reason before the item. A user
  // question takes the question's text, then the reason. Blank text counts as missing, yet a
  // reason that is used keeps its spaces, as " because " shows.
  const Case cases[] = {
      {kCommandApproval, R"({"command": "ls", "reason": "why"})", nullptr, "Allow ls?"},
      {kCommandApproval, R"({"itemId": "cmd-1"})", nullptr, "Allow npm test?"},
      {kCommandApproval, R"({"itemId": "gone", "reason": " because "})", nullptr, " because "},
      {kCommandApproval, R"({"reason": "  "})", nullptr, "Allow this command to run?"},
      {kFileChangeApproval, R"({"itemId": "cmd-1", "reason": "Edits"})", nullptr, "Edits"},
      {kFileChangeApproval, R"({"itemId": "cmd-1"})", nullptr, "Approve changes to npm test?"},
      {kFileChangeApproval, R"({})", nullptr, "Approve the proposed file changes?"},
      {kUserInput, R"({"reason": "Pick"})", R"({"question": "Which one?"})", "Which one?"},
      {kUserInput, R"({"reason": "Pick"})", R"({"question": " "})", "Pick"},
      {kNativeQuestion, R"({})", R"({"question": ""})", "Review the agent\u2019s question"},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = std::string(c.method);
    request.params = Dynamic::parse(c.params);
    if (c.question)
      request.questions.push_back(new_question(Dynamic::parse(c.question)));
    EXPECT_EQ(inbox_prompt(request, items), c.expected) << c.params;
  }
}

TEST(AutomaticArchive, TakesQuietFinishedChatsOfTheAge) {
  std::map<std::uint64_t, agent::SavedChat> saved;
  // With now at 87'400 and an age of 86'400 the limit is 1000. Chat 1 sits exactly on it and is
  // taken; chat 2, one second younger, is not.
  saved[1].done_at = 1000;
  saved[2].done_at = 1001;
  saved[3].closed = true;
  saved[4].done_at = 0;
  saved[4].session.pending_steers = {"s"};
  saved[5].done_at = 0;
  saved[5].archived = true;
  saved[6].done_at = 0;
  saved[6].orchestrator.emplace();
  saved[7].worker.emplace();
  // Ties chat 7 to orchestrator 6, so that the state of 7 can decide about 6 further down.
  saved[7].worker->parent = 6;
  Record running;
  running.saved.done_at = 0;
  running.running = true;
  Record background;
  background.saved.done_at = 0;
  background.items.push_back({.id = "b", .kind = "backgroundShell", .status = "running"});
  Record asking;
  asking.saved.done_at = 0;
  asking.requests.emplace_back();
  // Each live chat has a done time of 0, old enough by far, and is held back by what it is still
  // doing: a running turn, a background shell, or an unanswered request.
  const std::map<std::uint64_t, const Record*> live = {
      {10, &running}, {11, &background}, {12, &asking}};
  EXPECT_EQ(archivable(live, saved, 87'400, 86'400), (std::vector<std::uint64_t>{1, 6}));
  // A worker still at work holds its orchestrator back.
  saved[7].session.pending_user_id = "u";
  // One second later the limit is 1001, so chat 2 joins; chat 6 drops out because its worker 7 now
  // has a pending message.
  EXPECT_EQ(archivable(live, saved, 87'401, 86'400), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(archive_age(preferences::ArchiveAfter::Week), 604'800);
  EXPECT_FALSE(archive_age(preferences::ArchiveAfter::Off));
}

TEST(Titles, MeetingPromptsLinkTheChatToTheirMeeting) {
  // The second field is another name a meeting can be found by, besides its path. The last two
  // entries share one, so that name cannot tell them apart.
  const std::vector<KnownMeeting> meetings = {
      {"/m/Standup", std::nullopt},
      {"/m/2026-03-07 15.05 Meeting copy", std::string("2026-03-07 15.05 Meeting")},
      {"/m/Archived/x", std::string("2026-03-08 09.00 Meeting")},
      {"/m/y", std::string("2026-03-08 09.00 Meeting")},
  };
  const std::optional<std::filesystem::path> folder = "/m";
  struct Case {
    std::string text;
    std::optional<std::filesystem::path> link;
  };
  // A link needs the known wording, the expected file name and a path under the folder. If the
  // path itself is not known, its last folder name is looked up among the second fields, which
  // finds the "copy" entry; a name that fits two meetings gives no link rather than a guess.
  const Case cases[] = {
      {"Read /m/Standup/notes.md: my notes from a meeting, followed by its transcript",
       "/m/Standup"},
      {"Plan the action items from a meeting. Read /m/Standup/enhanced.md if it exists; "
       "otherwise find them in my notes",
       "/m/Standup"},
      {"Read /m/Standup/todo.md: my notes from a meeting, followed by its transcript",
       std::nullopt},
      {"Read /m/Archived/2026-03-07 15.05 Meeting/notes.md: my notes from a meeting, followed by "
       "its transcript",
       "/m/2026-03-07 15.05 Meeting copy"},
      {"Read /m/2026-03-08 09.00 Meeting/notes.md: my notes from a meeting, followed by its "
       "transcript",
       std::nullopt},
      {"Read /elsewhere/2026-03-07 15.05 Meeting/notes.md: my notes from a meeting, followed by "
       "its transcript",
       std::nullopt},
      {"Please read /m/Standup/notes.md", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(meeting_link(c.text, meetings, folder), c.link) << c.text;
}

TEST(Titles, TheFirstUserMessageThatGivesATitleNamesTheChat) {
  std::vector<agent::Item> items(3);
  items[0] = {.id = "1", .kind = "userMessage", .text = " \n\t "};
  items[1] = {.id = "2", .kind = "agentMessage", .text = "Hello"};
  // Blank user text and the agent's message are passed over, so this one names the chat. Its 60
  // characters are cut to 47 plus an ellipsis, 48 in all; a text of exactly 48 stays whole.
  items[2] = {.id = "3", .kind = "userMessage", .text = std::string(60, 'a')};
  EXPECT_EQ(first_message_title(items), std::string(47, 'a') + "\u2026");
  items[2].text = std::string(48, 'b');
  EXPECT_EQ(first_message_title(items), std::string(48, 'b'));
  EXPECT_EQ(first_message_title(std::span<const agent::Item>()), "");
}

TEST(MessageQuestions, FollowTheLatestFinishedAnswerAndLeaveTheAgentsOwnRequests) {
  const auto message = [](const char* kind, const char* id, std::string text, bool done) {
    agent::Item item;
    item.kind = kind;
    item.id = id;
    item.text = std::move(text);
    // The completion time is what marks a message as finished; without it the answer counts as
    // still streaming.
    if (done)
      item.completed_at = 1;
    return item;
  };
  const std::string asked = "Which database should we use?\n\n- Postgres\n- SQLite\n";
  struct Case {
    const char* name;
    std::vector<agent::Item> items;
    bool running;
    bool queued;
  };
  const Case cases[] = {
      {"a finished answer asks", {message("agentMessage", "a1", asked, true)}, false, true},
      {"still streaming", {message("agentMessage", "a1", asked, false)}, false, false},
      {"the turn still runs", {message("agentMessage", "a1", asked, true)}, true, false},
      {"the user answered already",
       {message("agentMessage", "a1", asked, true), message("userMessage", "u1", "SQLite", true)},
       false,
       false},
      {"no question", {message("agentMessage", "a1", "Done.", true)}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Record chat;
    chat.items = c.items;
    chat.running = c.running;
    // The result tells whether the requests changed, which is why a second call on the same chat
    // gives false.
    EXPECT_EQ(sync_message_question(chat), c.queued);
    ASSERT_EQ(chat.requests.size(), c.queued ? 1u : 0u);
    if (!c.queued)
      continue;
    EXPECT_EQ(chat.requests.front().method, kMessageQuestion);
    // The request takes the id of the message it came from, which ties it to that answer.
    EXPECT_EQ(chat.requests.front().id, "a1");
    // The same question stays as it is, answers picked so far included.
    EXPECT_FALSE(sync_message_question(chat));
    EXPECT_EQ(chat.requests.size(), 1u);
  }

  // An approval the agent asked for is not the answer's to replace.
  Record approving;
  approving.items = {message("agentMessage", "a1", asked, true)};
  approving.requests.push_back(Request{.id = Dynamic(3),
                                       .method = "item/commandExecution/requestApproval",
                                       .params = {},
                                       .note = std::nullopt,
                                       .received_at = 0,
                                       .answering = false,
                                       .questions = {}});
  // The text does ask a question, but the approval already waiting keeps its place and nothing is
  // queued beside it.
  EXPECT_FALSE(sync_message_question(approving));
  ASSERT_EQ(approving.requests.size(), 1u);
  EXPECT_EQ(approving.requests.front().id, 3);
}

}  // namespace
}  // namespace quorvel::chat
