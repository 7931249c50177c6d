/*
 * Exercises a saved chat: its written form, the older forms it still reads, and the methods that
 * change it in memory. The session of the current provider lies flat among the chat's own members,
 * while sessions of other providers are parked in conversations under their provider. Switching
 * providers moves sessions between those two places. Transcripts are read inline from old files
 * but written separately by write_transcripts(), and adopt_transcripts() joins them to the chat
 * again. Most of the golden texts are compared byte for byte, so key order and spacing count.
 */
#include "agent_records/saved_chat.h"

#include <gtest/gtest.h>

namespace quorvel::agent {
namespace {

using enum Permissions;

// The prefix keeps a failed write from being taken for chat text, and one test below relies on it.
std::string pretty(const SavedChat& chat) {
  auto text = json::to_text(chat, json::Style::Pretty);
  return text ? *text : "error: " + text.error().text();
}

// A Claude chat with every optional member present, its Codex session parked, one switch and a
// worker state. This is exactly how it is written.
constexpr const char* kFullChat = R"({
  "attention_since": 1700000000000,
  "command_terminal": 7,
  "run_terminal": 8,
  "pending_outputs": [
    "exit 0"
  ],
  "fennow": true,
  "orchestrator": null,
  "worker": {
    "parent": 3,
    "skill": "fw-review",
    "last_message": null
  },
  "provider": "Claude",
  "archived": false,
  "closed": true,
  "done_at": 1700000000,
  "name": "Refactor",
  "meeting": "/meetings/standup",
  "fennow_read_only": true,
  "fennow_research": false,
  "fennow_worker": true,
  "thread_id": "t-1",
  "terminal": "term-4",
  "log": "/home/u/.claude/projects/p/t-1.jsonl",
  "cwd": "/work/p",
  "model": "opus",
  "effort": "high",
  "draft": "next \"step\"",
  "dismissed_suggestion": "Run the tests",
  "draft_images": [
    "/tmp/a.png"
  ],
  "pending_user_id": "quorvel-3-abc",
  "pending_steers": [
    "also this"
  ],
  "title": "Refactor the parser",
  "fast": false,
  "context": "1m",
  "context_usage": {
    "used": 5000,
    "window": 1000000
  },
  "permissions": "readOnly",
  "artifacts": "/art/2024-03-07",
  "conversations": {
    "Codex": {
      "fennow_read_only": false,
      "fennow_research": false,
      "fennow_worker": false,
      "thread_id": "codex-thread",
      "terminal": null,
      "log": null,
      "cwd": "/work/p",
      "model": "gpt-5",
      "effort": "medium",
      "draft": "",
      "dismissed_suggestion": null,
      "draft_images": [],
      "pending_user_id": null,
      "pending_steers": [],
      "title": "",
      "fast": true,
      "context": "",
      "context_usage": null,
      "permissions": "fullAccess",
      "artifacts": null
    }
  },
  "switches": [
    {
      "from": "Codex",
      "to": "Claude",
      "last": "item-9",
      "at": 1700000100
    }
  ]
})";

// Reading and writing must give back the same bytes, including the escaped quotes in the draft and
// the order of the keys.
TEST(SavedChat, GoldenRoundTrip) {
  auto chat = json::parse_as<SavedChat>(kFullChat);
  ASSERT_TRUE(chat) << chat.error().text();
  EXPECT_EQ(chat->provider, Provider::Claude);
  // The top-level "model" belongs to the current session, Claude's; the one inside conversations
  // belongs to the parked Codex session. Mixing up the two levels would swap the models.
  EXPECT_EQ(chat->session.model, "opus");
  EXPECT_EQ(chat->conversations.at(Provider::Codex).model, "gpt-5");
  EXPECT_EQ(chat->switches,
            (std::vector<Switch>{{Provider::Codex, Provider::Claude, "item-9", 1700000100}}));
  EXPECT_EQ(pretty(*chat), kFullChat);
}

// An older file: one-key enum objects, unknown members at every level, a Claude session given
// twice (the later one stays, here in its positional form), a switch with extra members and
// without `last`, and the transcript inline.
constexpr const char* kLegacyChat = R"({
  "name": "Old", "provider": {"Codex": null}, "model": "gpt", "permissions": {"fullAccess": null},
  "future": {"nested": [1, {"x": null}]},
  "transcript": [
    {"id": "u1", "kind": "userMessage", "text": "hi", "status": "completed", "seen": true},
    ["a1", "agentMessage", "hello", "completed", "", 1, 2, []]
  ],
  "conversations": {"Claude": {"model": "old"}, "Claude": [false, true]},
  "switches": [{"from": {"Claude": null}, "to": "Codex", "at": 5, "by": "user"}]
})";

// Expected result of saving the older file again. Unknown members and the transcript are gone, and
// enums are plain strings. The Claude session comes from the array [false, true] alone: research
// is true and model is empty, so the earlier "old" was replaced, not merged. Its permissions fall
// back to "ask".
constexpr const char* kLegacyWritten = R"({
  "fennow": false,
  "orchestrator": null,
  "worker": null,
  "provider": "Codex",
  "archived": false,
  "closed": false,
  "done_at": null,
  "name": "Old",
  "fennow_read_only": false,
  "fennow_research": false,
  "fennow_worker": false,
  "thread_id": null,
  "terminal": null,
  "log": null,
  "cwd": null,
  "model": "gpt",
  "effort": "",
  "draft": "",
  "dismissed_suggestion": null,
  "draft_images": [],
  "pending_user_id": null,
  "pending_steers": [],
  "title": "",
  "fast": false,
  "context": "",
  "context_usage": null,
  "permissions": "fullAccess",
  "artifacts": null,
  "conversations": {
    "Claude": {
      "fennow_read_only": false,
      "fennow_research": true,
      "fennow_worker": false,
      "thread_id": null,
      "terminal": null,
      "log": null,
      "cwd": null,
      "model": "",
      "effort": "",
      "draft": "",
      "dismissed_suggestion": null,
      "draft_images": [],
      "pending_user_id": null,
      "pending_steers": [],
      "title": "",
      "fast": false,
      "context": "",
      "context_usage": null,
      "permissions": "ask",
      "artifacts": null
    }
  },
  "switches": [
    {
      "from": "Claude",
      "to": "Codex",
      "last": null,
      "at": 5
    }
  ]
})";

TEST(SavedChat, LegacyFormsReadAndWriteBackInTheCurrentForm) {
  auto chat = json::parse_as<SavedChat>(kLegacyChat);
  ASSERT_TRUE(chat) << chat.error().text();
  // Stops the test here if the count is wrong, since the next check reads the item at index 1.
  ASSERT_EQ(chat->session.transcript.size(), 2u);
  // The second item was given as an array, whose elements fill id, kind, text, status,
  // description, the two times and the images in that order.
  EXPECT_EQ(chat->session.transcript[1],
            (Item{"a1", "agentMessage", "hello", "completed", "", 1, 2, {}}));
  EXPECT_EQ(pretty(*chat), kLegacyWritten);

  // The items go to the transcript file instead, compact and in provider order.
  json::Writer out(json::Style::Compact);
  // The current session's items go under its own provider, Codex, next to those of the parked
  // sessions. Claude has no items and still gets an empty list.
  write_transcripts(out, *chat);
  // Taking the text consumes the writer, which is not used again afterwards.
  const auto file = std::move(out).text();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, R"({"Codex":[{"id":"u1","kind":"userMessage","text":"hi","status":"completed",)"
                   R"("description":"","timestamp":null,"completed_at":null,"images":[]},)"
                   R"({"id":"a1","kind":"agentMessage","text":"hello","status":"completed",)"
                   R"("description":"","timestamp":1,"completed_at":2,"images":[]}],"Claude":[]})");
  // Reading the transcript text back must restore the same items, as they are no longer in the
  // chat's own text.
  auto transcripts = json::parse_as<Transcripts>(*file);
  ASSERT_TRUE(transcripts);
  EXPECT_EQ(transcripts->at(Provider::Codex), chat->session.transcript);
}

// An empty object is a valid chat and equals a default one, with Ask as its permission mode.
TEST(SavedChat, EmptyObjectAndOmissions) {
  auto chat = json::parse_as<SavedChat>("{}");
  ASSERT_TRUE(chat);
  EXPECT_EQ(*chat, SavedChat{});
  EXPECT_EQ(chat->session.permissions, Ask);
  // Keys that are left out when empty or absent, and those written as null.
  const std::string text = pretty(*chat);
  // The quotes around the key make this a search for the whole name, so a longer key that merely
  // contains it does not count.
  for (const char* key : {"attention_since", "command_terminal", "run_terminal", "pending_outputs",
                          "meeting", "switches", "transcript"})
    EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
  // These members are written even when they hold nothing, so a reader of the text sees them as
  // null or {}.
  for (const char* key :
       {"\"done_at\": null", "\"orchestrator\": null", "\"worker\": null", "\"conversations\": {}"})
    EXPECT_NE(text.find(key), std::string::npos) << key;

  // The byte 0xff cannot occur in UTF-8. A path holding it makes the whole write fail, so no
  // altered path ends up in the text.
  chat->meeting = std::filesystem::path(std::string("/m/\xff"));
  EXPECT_EQ(pretty(*chat), "error: path contains invalid UTF-8 characters");
}

TEST(SavedChat, ReaderErrors) {
  // Provider names are checked as map keys too. In the row with a bad model and a bad archived
  // flag, the flag at column 26 is reported although the model at column 11 comes first; the model
  // error alone still points at column 11. A switch given as an array needs all four elements,
  // with null for an absent last, whereas the object form may omit it. The chat itself has no
  // array form.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"provider": "codex"})",
       "unknown variant `codex`, expected one of `Codex`, `Cursor`, "
       "`Claude`, `Antigravity` at line 1 column 14"},
      {R"({"conversations": {"codex": {}}})",
       "unknown variant `codex`, expected one of `Codex`, `Cursor`, `Claude`, `Antigravity` at "
       "line 1 column 20"},
      {R"({"conversations": {"Claude": null}})",
       "invalid type: null, expected struct SavedSession at line 1 column 30"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 15"},
      {R"({"name": null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"command_terminal": -1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"run_terminal": 1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 18"},
      {R"({"model": "a", "model": "b"})", "duplicate field `model` at line 1 column 16"},
      // A chat member is checked where it stands, the current session's only after the object.
      {R"({"model": 5, "archived": 1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 26"},
      {R"({"model": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"switches": [{"from": "Codex", "to": "Claude"}]})",
       "missing field `at` at line 1 column 47"},
      {R"({"switches": [{"from": "Codex", "to": "Claude", "at": 1, "to": "Codex"}]})",
       "duplicate field `to` at line 1 column 58"},
      {R"({"switches": [["Codex", "Claude", 5]]})",
       "invalid type: integer `5`, expected a string at line 1 column 35"},
      {R"({"switches": [["Codex", "Claude", null]]})",
       "invalid length 3, expected struct Switch with 4 elements at line 1 column 39"},
      {R"({"switches": [["Codex", "Claude", null, 1, 2]]})",
       "invalid length 5, expected fewer elements in array at line 1 column 44"},
      {R"([])", "invalid type: sequence, expected struct SavedChat at line 1 column 1"},
  };
  for (const auto& [text, error] : errors) {
    auto read = json::parse_as<SavedChat>(text);
    EXPECT_EQ(read ? "ok" : read.error().text(), error) << text;
  }
  // The accepted counterparts of the rows above: a null meeting reads as absent, and a
  // four-element switch may have null for last.
  auto meeting = json::parse_as<SavedChat>(R"({"meeting": null, "switches": [["Codex", "Cursor",
      null, 9]]})");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->meeting, std::nullopt);
  EXPECT_EQ(meeting->switches[0].to, Provider::Cursor);
}

// A chat starts on Codex, so the session filled in here is the one parked under Codex by the first
// switch.
TEST(SavedChat, SwitchParksAndRestoresSessions) {
  SavedChat chat;
  chat.session.model = "gpt-5";
  chat.session.draft = "draft";
  chat.session.thread_id = "codex-thread";
  chat.session.transcript = {{"i", "userMessage", "hi", "", "", {}, {}, {}}};
  // Copied before switching, to compare with what comes back later, transcript included.
  const SavedSession codex = chat.session;

  chat.switch_to(Provider::Claude);
  EXPECT_EQ(chat.provider, Provider::Claude);
  // Nothing was parked for Claude, so it starts from a default session and takes over neither the
  // model nor the draft of the Codex one.
  EXPECT_EQ(chat.session, SavedSession{});
  EXPECT_EQ(chat.session.permissions, Ask);
  chat.session.model = "opus";
  const SavedSession claude = chat.session;

  chat.switch_to(Provider::Codex);
  EXPECT_EQ(chat.session, codex);
  // Restoring takes the Codex session out of conversations. Only Claude's is left there, so a
  // provider is never both current and parked.
  EXPECT_EQ(chat.conversations, (std::map<Provider, SavedSession>{{Provider::Claude, claude}}));
  // Switching to the provider already in use must leave the session as it is, not replace it with
  // an empty one.
  chat.switch_to(Provider::Codex);
  EXPECT_EQ(chat.session, codex);
}

// Each row sets up a chat, gives it a permission mode and checks the mode and the three session
// flags after the update.
TEST(SavedChat, FennowPermissions) {
  struct Case {
    const char* name;
    bool fennow;
    Provider provider;
    bool orchestrator;
    const char* worker_skill;  // none when null
    Permissions before;
    Permissions after;
    const char* flags;  // read-only, research, worker
  };
  // An orchestrator is forced to ReadOnly with or without fennow, while other chats keep their
  // mode. Research needs fennow and an orchestrator, under either provider tested. The worker flag
  // needs fennow, Claude and a worker, so the Codex reviewer gets none. The read-only flag is set
  // for the Claude orchestrator and reviewer but not for the builder, although its mode is
  // ReadOnly too.
  const std::vector<Case> cases = {
      {"orchestrator", false, Provider::Codex, true, nullptr, FullAccess, ReadOnly, "nnn"},
      {"Fennow orchestrator", true, Provider::Codex, true, nullptr, Ask, ReadOnly, "nyn"},
      {"Fennow Claude orchestrator", true, Provider::Claude, true, nullptr, Ask, ReadOnly, "yyn"},
      {"plain chat", false, Provider::Claude, false, nullptr, ReadOnly, ReadOnly, "nnn"},
      {"reviewer", true, Provider::Claude, false, "fw-review", ReadOnly, ReadOnly, "yny"},
      {"refiner not read-only", true, Provider::Claude, false, "fw-refine", Ask, Ask, "nny"},
      {"builder", true, Provider::Claude, false, "fw-build", ReadOnly, ReadOnly, "nny"},
      {"Codex reviewer", true, Provider::Codex, false, "fw-review", ReadOnly, ReadOnly, "nnn"},
  };
  for (const auto& c : cases) {
    SavedChat chat;
    chat.fennow = c.fennow;
    chat.provider = c.provider;
    if (c.orchestrator)
      chat.orchestrator = orchestration::Orchestrator{};
    // The skill is read from its JSON name, so a misspelt name in the table stops the test at the
    // assertion below instead of running with a default skill.
    if (c.worker_skill) {
      auto skill = json::from_dynamic<orchestration::Skill>(json::Dynamic(c.worker_skill));
      ASSERT_TRUE(skill) << c.name;
      chat.worker = orchestration::Worker{.parent = 1, .skill = *skill};
    }
    chat.session.permissions = c.before;
    // Stale flags must be cleared too.
    chat.session.fennow_read_only = chat.session.fennow_research = chat.session.fennow_worker =
        true;
    chat.update_fennow_permissions();
    // Packs the flags into three letters in the order of the table column, so read-only and
    // research without worker give "yyn".
    const std::string flags = {chat.session.fennow_read_only ? 'y' : 'n',
                               chat.session.fennow_research ? 'y' : 'n',
                               chat.session.fennow_worker ? 'y' : 'n'};
    EXPECT_EQ(flags, c.flags) << c.name;
    EXPECT_EQ(chat.session.permissions, c.after) << c.name;
  }
}

// The result of adopt_transcripts() tells whether inline items remain that the given transcripts
// did not replace.
TEST(SavedChat, InlineTranscriptSurvivesWhenTheFileHasNone) {
  const Item old{"u1", "userMessage", "from the old file", "completed", "", {}, {}, {}};
  const Item saved{"u2", "userMessage", "from the transcript file", "completed", "", {}, {}, {}};
  // Builds a new chat for each step because adopt_transcripts() changes it. The current Codex
  // session and the parked Claude one both start with the old item.
  const auto chat_with_inline = [&] {
    SavedChat chat;
    chat.session.transcript = {old};
    chat.conversations[Provider::Claude].transcript = {old};
    return chat;
  };

  // No transcript file yet: both sessions keep what the workspace file held.
  SavedChat chat = chat_with_inline();
  EXPECT_TRUE(chat.adopt_transcripts({}));
  EXPECT_EQ(chat.session.transcript, std::vector<Item>{old});

  // The file's items win where it has some; an empty list holds none.
  chat = chat_with_inline();
  // Codex takes the saved item, but Claude's empty list does not erase its inline one. That
  // remaining item makes the result true.
  EXPECT_TRUE(chat.adopt_transcripts({{Provider::Codex, {saved}}, {Provider::Claude, {}}}));
  EXPECT_EQ(chat.session.transcript, std::vector<Item>{saved});
  EXPECT_EQ(chat.conversations[Provider::Claude].transcript, std::vector<Item>{old});

  chat = chat_with_inline();
  // Both sessions are replaced, so no inline items are left and the result is false.
  EXPECT_FALSE(chat.adopt_transcripts({{Provider::Codex, {saved}}, {Provider::Claude, {saved}}}));
  EXPECT_EQ(chat.conversations[Provider::Claude].transcript, std::vector<Item>{saved});

  SavedChat plain;
  // Cursor is neither current nor parked in this chat. Its items must not end up in the current
  // session, and with nothing inline to keep the result is false.
  EXPECT_FALSE(plain.adopt_transcripts({{Provider::Cursor, {saved}}}));
  EXPECT_TRUE(plain.session.transcript.empty());
}

}  // namespace
}  // namespace quorvel::agent
