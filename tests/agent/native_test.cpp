// The in-terminal driver's plain judgements: screens, command lines, launch options, message
// confirmation and the restart guard.
#include <gtest/gtest.h>

#include "agent/native/command_line.h"
#include "agent/native/screens.h"
#include "agent/native/start.h"
#include "agent/native/state.h"
#include "environment/environment.h"
#include "log/log.h"
#include "support/temp_home.h"

namespace quorvel::agent::native {
namespace {

using json::Dynamic;

// A screen is judged twice, by input_ready and by startup_activity, and the two answers are
// independent. A screen can be neither ready nor doing anything nameable, so an empty activity
// together with ready false is a normal result, not an error.
struct ScreenCase {
  const char* name;
  Provider provider;
  const char* screen;
  bool ready;
  std::optional<std::string> activity;
};

// Many rows are near misses of a neighbouring row, so that loosening one pattern breaks its twin.
// A new pattern should get both a row that matches and a row that just fails to.
TEST(NativeScreens, ReadyAndStartupActivity) {
  // For Codex, the full placeholder with Ready below it counts as an empty composer, while "› Ask"
  // or other typed text does not, because sending then would mix with a draft. A menu needs two
  // numbered options and a cursor: one numbered line, or two without a cursor, gives no activity.
  // The same update line means "updating" for Codex and nothing for Claude.
  const std::vector<ScreenCase> cases = {
      {"codex prompt with Ready below", Provider::Codex,
       "title\n› Ask Codex to do anything\n  Ready", true, std::nullopt},
      {"codex typed text", Provider::Codex, "› fix the bug\n  Ready", false, std::nullopt},
      {"codex composer only Ask", Provider::Codex, "› Ask\n  Ready", false, std::nullopt},
      {"codex without Ready", Provider::Codex, "› \n• Working (esc to interrupt)", false,
       std::nullopt},
      {"codex updating", Provider::Codex, "Updating Codex via npm install", false, "updating"},
      {"claude updating line is nothing", Provider::Claude, "Updating Codex via npm install", false,
       std::nullopt},
      {"claude prompt under a rule", Provider::Claude, "hi\r\n────\r\n❯ \r\n────", true,
       std::nullopt},
      {"claude prompt on first line", Provider::Claude, "❯ \n────", false, std::nullopt},
      {"grok box", Provider::Cursor, "Grok\n╭────╮\n│ ❯ │\n╰────╯", true, std::nullopt},
      {"grok trust question", Provider::Cursor,
       "Do you trust the contents of this directory?\n> Yes, proceed\n  No, quit", false,
       "blocked"},
      {"menu with a cursor", Provider::Claude, "Pick\n❯ 1. Continue\n  2. Quit", false, "blocked"},
      {"two options without cursor", Provider::Claude, "Pick\n  1. Continue\n  2. Quit", false,
       std::nullopt},
      {"a single numbered line", Provider::Claude, "❯ 1. Continue", false, std::nullopt},
      {"press enter", Provider::Codex, "Welcome\nPress enter to continue", false, "blocked"},
      {"key hints under a marked choice", Provider::Claude,
       "Choose\n▶ Dark mode\n  Light mode\nEnter to select · ↑/↓ to navigate", false, "blocked"},
      {"menu above a box border is not looked at", Provider::Claude,
       "❯ 1. a\n  2. b\n╰────╯\nplain", false, std::nullopt},
  };
  // The screens are long and look alike, so the row's name is streamed into both failures to show
  // which one broke.
  for (const auto& c : cases) {
    EXPECT_EQ(input_ready(c.provider, c.screen), c.ready) << c.name;
    EXPECT_EQ(startup_activity(c.provider, c.screen), c.activity) << c.name;
  }
}

TEST(NativeScreens, GrokWorkingAndResume) {
  // The box alone is a Grok composer at rest. What stands below it decides whether Grok is
  // working, so the tests append different tails to the same box.
  const std::string box = "╭────╮\n│ ❯ │\n╰────╯\n";
  // Blank lines after the cancel hint, and the spaces after "[stop]" in the next check, must not
  // hide the marker.
  EXPECT_TRUE(grok::working(box + "  Ctrl+c:cancel\n\n"));
  EXPECT_TRUE(grok::working(box + "Running [stop]   "));
  EXPECT_FALSE(grok::working(box));
  EXPECT_TRUE(resume_ready(Provider::Cursor, "x\n" + box));
  // The composer looks the same as in the line above. Only the cancel hint below it makes the
  // screen unfit for a first message.
  EXPECT_FALSE(resume_ready(Provider::Cursor, "x\n" + box + "Ctrl+c:cancel"));
  // A busy marker among the last eight lines keeps a ready-looking Claude from its first message.
  EXPECT_FALSE(resume_ready(Provider::Claude, "esc to interrupt\n────\n❯ "));
  // This screen has ten lines. The last eight run from "2" to the prompt, so the busy marker,
  // tenth from the end, no longer counts. In the check above it is third from the end and does.
  EXPECT_TRUE(resume_ready(Provider::Claude, "esc to interrupt\n1\n2\n3\n4\n5\n6\n7\n────\n❯ "));
  EXPECT_EQ(unframed("  │ text │ "), "text");
  // A line that is only border gives no value instead of an empty string, so a caller can tell a
  // frame edge from an empty row inside the frame.
  EXPECT_EQ(unframed("╭──╮"), std::nullopt);
}

TEST(NativeState, AcceptsMessage) {
  // Each row holds a state, the answer when the second argument is false and the answer when it is
  // true. Only "working" differs between the two: a running turn can be steered but cannot take a
  // new one.
  for (auto [state, start, steer] :
       std::vector<std::tuple<std::string, bool, bool>>{{"idle", true, true},
                                                        {"done", true, true},
                                                        {"working", false, true},
                                                        {"starting", false, false},
                                                        {"blocked", false, false},
                                                        {"exited", false, false}}) {
    EXPECT_EQ(accepts_message(state, false), start) << state;
    EXPECT_EQ(accepts_message(state, true), steer) << state;
  }
}

// The checks change one log step by step, so their order matters: each result rests on the fields
// set before it.
TEST(NativeState, FromScreenAndLog) {
  log::Log log;
  EXPECT_EQ(state_of("", log, Provider::Codex), "starting");
  log.path = "/tmp/x.jsonl";
  // The screen is still empty. Setting the log's path alone moves the state from "starting" to
  // "blocked", since a session that has a log but shows no usable prompt is waiting on something.
  EXPECT_EQ(state_of("", log, Provider::Codex), "blocked");
  log.working = true;
  // The log's working flag wins over a screen that looks ready. With the flag cleared, the same
  // screen gives "idle" below.
  EXPECT_EQ(state_of("› \n  Ready", log, Provider::Codex), "working");
  log.working = false;
  EXPECT_EQ(state_of("› \n  Ready", log, Provider::Codex), "idle");
  // The log has a path and is not working, as in the idle check, so here the question on the
  // screen alone makes the state "blocked".
  EXPECT_EQ(state_of("Do you trust the contents of this directory?\nYes, proceed\nNo, quit", log,
                     Provider::Cursor),
            "blocked");
}

class NativeCommandLine : public ::testing::Test {
 protected:
  // No agent program on the search path: the bare names stand first.
  void SetUp() override { environment::replace_for_testing("/nonexistent"); }
  void TearDown() override { environment::replace_for_testing(saved_); }
  // Initialised while the fixture is constructed, which comes before SetUp, so it holds the real
  // search path. TearDown puts that back even after a failed assertion, and later tests do not
  // inherit the replaced one.
  std::string saved_ = environment::PATH();
};

TEST_F(NativeCommandLine, Codex) {
  SavedSession session;
  session.cwd = "/work/p";
  session.permissions = Permissions::Ask;
  session.model = "gpt-5";
  session.effort = "high";
  // The whole list is compared, so order counts as well as content. Each "-c" is followed by a
  // single key=value element, and string values carry their own quotes inside it. The service tier
  // is written out although the test sets only the folder, permissions, model and effort.
  const std::vector<std::string> expected = {
      "codex",
      "--no-daemon",
      "-s",
      "workspace-write",
      "-a",
      "on-request",
      "-c",
      R"(approvals_reviewer="user")",
      "-c",
      "sandbox_workspace_write.network_access=true",
      "-c",
      "features.network_proxy.enabled=true",
      "-c",
      "features.network_proxy.allow_local_binding=true",
      "-c",
      R"(features.network_proxy.domains={localhost="allow","127.0.0.1"="allow","::1"="allow"})",
      "-m",
      "gpt-5",
      "-c",
      R"(model_reasoning_effort="high")",
      "-c",
      R"(service_tier="default")"};
  EXPECT_EQ(argv(Provider::Codex, session, std::nullopt), expected);

  // Works on a copy, because the resumed case below starts again from the original session.
  SavedSession folderless = session;
  folderless.cwd.reset();
  folderless.artifacts = "/art";
  const auto args = argv(Provider::Codex, folderless, std::nullopt);
  // Indexes 3 and 5 are the values after "-s" and "-a". Without a folder they become "read-only"
  // and "never" even though the permissions still say Ask, and the artifacts folder is not added
  // either.
  EXPECT_EQ(args[3], "read-only");
  EXPECT_EQ(args[5], "never");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--add-dir"), 0);

  SavedSession resumed = session;
  resumed.thread_id = "th-1";
  resumed.artifacts = "/art";
  resumed.code_index = CodeIndex{"/bin/mivok", "/work/p", false};
  const auto more = argv(Provider::Codex, resumed, std::nullopt);
  EXPECT_EQ(more[1], "resume");
  // size() is unsigned, so on a shorter list size() - 3 would wrap round to a huge index. The
  // assertion stops the test first.
  ASSERT_GE(more.size(), 3u);
  // The thread id comes after the options and before "--add-dir" with its value, while "resume"
  // stands right after the program name.
  EXPECT_EQ(more[more.size() - 3], "th-1");
  EXPECT_EQ(more[more.size() - 2], "--add-dir");
  EXPECT_NE(
      std::find(more.begin(), more.end(), R"(mcp_servers.quorvel-mivok.command="/bin/mivok")"),
      more.end());
  // Once the index is marked as configured, no server settings are passed on the command line.
  // Matching by prefix catches a leftover command, argument or other key alike.
  resumed.code_index->configured = true;
  const auto configured = argv(Provider::Codex, resumed, std::nullopt);
  EXPECT_EQ(std::count_if(configured.begin(), configured.end(),
                          [](const std::string& a) { return a.starts_with("mcp_servers."); }),
            0);
}

TEST_F(NativeCommandLine, GrokAndClaude) {
  SavedSession grok;
  grok.cwd = "/p";
  grok.permissions = Permissions::Ask;
  grok.thread_id = "g-1";
  // Provider::Cursor starts the program "grok". With a folder, Ask adds no mode flag, and the
  // guidance text follows "--rules" as one argument.
  EXPECT_EQ(argv(Provider::Cursor, grok, Guidance{"/s", "Be brief", std::nullopt}),
            (std::vector<std::string>{"grok", "--resume", "g-1", "--rules", "Be brief"}));
  // Dropping the folder is what brings in "--mode ask"; the permissions have not changed since the
  // check above.
  grok.cwd.reset();
  EXPECT_EQ(argv(Provider::Cursor, grok, std::nullopt),
            (std::vector<std::string>{"grok", "--mode", "ask", "--resume", "g-1"}));

  SavedSession claude;
  claude.cwd = "/p";
  claude.permissions = Permissions::ReadOnly;
  // ReadOnly becomes Claude's "plan" mode, and the settings travel as a single JSON argument.
  EXPECT_EQ(argv(Provider::Claude, claude, std::nullopt),
            (std::vector<std::string>{"claude", "--permission-mode", "plan", "--settings",
                                      R"({"fastMode":false})"}));
  claude.fennow_read_only = true;
  auto readonly = argv(Provider::Claude, claude, std::nullopt);
  EXPECT_NE(std::find(readonly.begin(), readonly.end(), "--disallowedTools"), readonly.end());
  // The index is marked as configured here, yet the strict flag is still expected while the
  // read-only switch is set.
  claude.code_index = CodeIndex{"/bin/mivok", "/p", true};
  readonly = argv(Provider::Claude, claude, std::nullopt);
  EXPECT_NE(std::find(readonly.begin(), readonly.end(), "--strict-mcp-config"), readonly.end());
}

// claude_argv looks for a saved conversation file below the given projects folder to choose
// between resuming and starting, and it may write a thread id into the session it is given.
TEST_F(NativeCommandLine, ClaudeConversationChoice) {
  testing::TempHome temp;
  const auto projects = temp.home() / "projects";
  std::filesystem::create_directories(projects / "p");
  // An empty file is enough: it is found by its name, "known", in a subfolder of projects.
  testing::write_file(projects / "p" / "known.jsonl", "");
  SavedSession session;
  session.cwd = "/p";
  session.thread_id = "known";
  auto args = claude_argv(session, std::nullopt, projects);
  EXPECT_EQ(args[args.size() - 2], "--resume");
  // No file carries this id, so resuming is not tried. The new conversation starts under the id
  // already saved, which keeps the session's thread id valid.
  session.thread_id = "lost";
  args = claude_argv(session, std::nullopt, projects);
  EXPECT_EQ(args[args.size() - 2], "--session-id");
  EXPECT_EQ(args.back(), "lost");
  EXPECT_EQ(std::find(args.begin(), args.end(), "--resume"), args.end());
  EXPECT_EQ(session.thread_id, "lost");
  session.thread_id.reset();
  args = claude_argv(session, std::nullopt, projects);
  // With no id, claude_argv stores a new one in the session and passes the same one as the last
  // argument, so that the next start can find the conversation. The assertion protects the
  // dereference below.
  ASSERT_TRUE(session.thread_id);
  EXPECT_EQ(args.back(), *session.thread_id);
}

TEST_F(NativeCommandLine, LongGuidance) {
  SavedSession session;
  session.cwd = "/p";
  // One character over the limit, the smallest guidance that can no longer go in an argument.
  Guidance guidance{"/s", std::string(kArgumentLimit + 1, 'g'), std::nullopt};
  // Claude reads guidance too long for one argument from a file.
  const auto claude = argv(Provider::Claude, session, guidance);
  EXPECT_NE(std::find(claude.begin(), claude.end(), "--append-system-prompt-file"), claude.end());
  EXPECT_TRUE(check_arguments(claude));
  // Grok Build takes it only as an argument: refused before anything starts.
  EXPECT_FALSE(check_arguments(argv(Provider::Cursor, session, guidance)));
  // Existing text that is only whitespace counts as none, so no blank lines are put in front. Real
  // text is kept first and separated by one empty line.
  EXPECT_EQ(append_guidance(" \n ", "g"), "g");
  EXPECT_EQ(append_guidance("mine", "g"), "mine\n\ng");
}

TEST(NativeStart, OptionsVerifyAndBlocker) {
  SavedSession session;
  session.cwd = "/p";
  session.permissions = Permissions::Ask;
  session.fennow_research = true;
  const Dynamic codex = options(Provider::Codex, session, std::nullopt);
  EXPECT_EQ(codex["localServers"], true);
  // The keys are compared as a list, so this pins their order too. Adding, dropping or moving an
  // option must be matched here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : codex.items())
    keys.push_back(key);
  const std::vector<std::string> expected_keys = {
      "model",       "effort",       "fast",           "permissions",    "cwd",
      "ghConfigDir", "localServers", "fennowResearch", "coordinatorRole"};
  EXPECT_EQ(keys, expected_keys);
  session.cwd.reset();
  // Without a folder the key is left out altogether, not set to false.
  EXPECT_FALSE(options(Provider::Codex, session, std::nullopt).contains("localServers"));

  const Dynamic cursor = {{"labels", {{"app", "quorvel"}, {"provider", "Cursor"}}}};
  EXPECT_TRUE(verify(cursor, Provider::Cursor));
  EXPECT_FALSE(verify(cursor, Provider::Codex));
  // An answer with no labels at all must fail the check like a wrong label.
  EXPECT_FALSE(verify(Dynamic::object(), Provider::Codex));

  log::Log log;
  SavedSession blocked;
  EXPECT_EQ(settings_blocker(blocked, log, {}), std::nullopt);
  // A transcript without a thread id blocks a change of settings, because a restart would have no
  // conversation to resume. A pending message changes the reason given, and a thread id lifts the
  // block even while that message is still pending.
  blocked.transcript.push_back(Item{.id = "u1", .kind = "userMessage", .text = "hi"});
  EXPECT_TRUE(settings_blocker(blocked, log, {})->starts_with("Quorvel can't identify"));
  const std::vector<PendingMessage> pending = {{"m", "hi", {}}};
  EXPECT_TRUE(settings_blocker(blocked, log, pending)->starts_with("Your last message"));
  blocked.thread_id = "t";
  EXPECT_EQ(settings_blocker(blocked, log, pending), std::nullopt);
}

TEST(NativeStart, ConfirmMessages) {
  // Two messages with the same text, so text alone cannot tell which one an item in the log
  // belongs to.
  std::vector<PendingMessage> pending = {{"a", "same", {}}, {"b", "same", {}}};
  const std::vector<Item> items = {{.id = "old", .kind = "userMessage", .text = "same"},
                                   {.id = "r1", .kind = "agentMessage", .text = "same"},
                                   {.id = "r2", .kind = "userMessage", .text = " same\n"}};
  // "old" was in the log before either message was sent, so it can confirm neither. "r1" has the
  // right text but comes from the agent. That leaves "r2", whose surrounding whitespace is
  // ignored, and it goes to the first pending message, "a".
  pending[0].known_ids = {"old"};
  pending[1].known_ids = {"old"};
  // The call also edits the pending list: "a" is removed, and "r2" is added to the known ids of
  // "b". Calling again with the same items therefore confirms nothing.
  const auto confirmations = confirm_messages(Provider::Codex, pending, items);
  ASSERT_EQ(confirmations.size(), 1u);
  EXPECT_EQ(confirmations[0], (Dynamic{{"local", "a"}, {"remote", "r2"}}));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].message_id, "b");
  // The item that confirmed the first never confirms the second.
  EXPECT_TRUE(pending[0].known_ids.contains("r2"));
  EXPECT_TRUE(confirm_messages(Provider::Codex, pending, items).empty());

  // A typed message is confirmed by the same rule as a draft handed to the terminal.
  struct Echo {
    Provider provider;
    const char* typed;
    const char* logged;
    bool confirmed;
  };
  // Each provider logs typed text in its own way. Claude turns a tab into four spaces and a pasted
  // image path, quoted or with an upper-case extension, into a numbered image mark, but the words
  // around it must still match. Grok collapses spaces after a command it knows, not after an
  // unknown one. Antigravity may put "/plan" in front.
  const std::vector<Echo> echoes = {
      {Provider::Claude, "a\tb", "a    b", true},
      {Provider::Codex, "a\tb", "a    b", false},
      {Provider::Claude, "look at this\n'/tmp/Shot.PNG'\nplease", "look at this [Image #1] please",
       true},
      {Provider::Claude, "look\n/tmp/shot.png", "other [Image #1]", false},
      {Provider::Cursor, "/fw-plan  the   thing", "/fw-plan the thing", true},
      {Provider::Cursor, "/unknown  thing", "/unknown thing", false},
      {Provider::Antigravity, "do it", "/plan  do it", true},
  };
  for (const auto& echo : echoes) {
    // Built anew for each row because confirm_messages removes what it confirms. The known ids are
    // empty, so only the text can prevent a match.
    std::vector<PendingMessage> typed = {{"m", echo.typed, {}}};
    const std::vector<Item> logged = {{.id = "u", .kind = "userMessage", .text = echo.logged}};
    EXPECT_EQ(confirm_messages(echo.provider, typed, logged).size(), echo.confirmed ? 1u : 0u)
        << echo.typed;
  }
}

}  // namespace
}  // namespace quorvel::agent::native
