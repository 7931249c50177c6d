/*
 * Checks launch arguments, permission merging, session files, status reading and transcript paths
 * against files in a temporary home. Several tests build a command line, let `prepare` rewrite it
 * in place and read the settings back from its third item. Files written in a test stay until it
 * overwrites or removes them, so the steps inside a test depend on their order.
 */
#include "agent/antigravity/integration.h"

#include <gtest/gtest.h>

#include "orchestration/install.h"
#include "support/temp_home.h"

namespace quorvel::agent::antigravity {
namespace {

namespace fs = std::filesystem;
using json::Dynamic;
using testing::read_file;
using testing::write_file;

// The deny rules that the merge test expects in Plan mode besides the user's own, in this order.
const char* const kDeny[] = {"write_file(*)", "command(*)", "unsandboxed(*)", "mcp(*)",
                             "execute_url(*)"};

class Antigravity : public testing::TempHomeTest {
 protected:
  // The program name comes first, so each argument moves up by one: the settings at index 1 of
  // `args` are at index 2 here.
  std::vector<std::string> command(Permissions mode, const SavedSession& session = {}) {
    std::vector<std::string> line{"agy"};
    for (auto& arg : args(session, mode))
      line.push_back(arg);
    return line;
  }
  fs::path user_file() const { return temp.home() / ".gemini/antigravity-cli/settings.json"; }
};

TEST_F(Antigravity, ArgumentsCarryModeModelAndConversation) {
  SavedSession session;
  session.model = "gemini-pro";
  session.effort = "high";
  session.thread_id = "c0ffee00-0000-4000-8000-000000000001";
  const auto line = args(session, Permissions::AcceptEdits);
  ASSERT_EQ(line.size(), 6u);
  // Compared as text, so key order and the escaped quotes around the helper variable count too.
  EXPECT_EQ(
      line[1],
      R"({"agentMode":"accept-edits","colorScheme":"terminal","statusLine":{"type":"command",)"
      R"("command":"\"$QUORVEL_AGY_HELPER\" --antigravity-status","stack_with_default":true}})");
  // Model and effort travel as one name: "gemini-pro" and "high" give "gemini-pro-high".
  EXPECT_EQ(line[3], "gemini-pro-high");
  EXPECT_EQ(line[5], *session.thread_id);
}

TEST_F(Antigravity, MergesTheUsersRulesWithoutWritingTheirFile) {
  // "mcp(*)" is also in `kDeny`, which shows that a shared rule is not added twice.
  write_file(
      user_file(),
      R"json({"permissions":{"deny":["read_file(/secret)","mcp(*)"],"ask":["command(git *)"]},)json"
      R"json("toolPermission":"strict","theme":"dark"})json");
  auto line = command(Permissions::Plan);
  ASSERT_TRUE(prepare({}, std::nullopt, std::nullopt, line));
  const Dynamic settings = Dynamic::parse(line[2]);
  // The user's two rules come first, then the four others from `kDeny`, six in all.
  Dynamic deny = Dynamic::array({"read_file(/secret)", "mcp(*)"});
  for (const char* rule : kDeny)
    if (std::string_view(rule) != "mcp(*)")
      deny.push_back(rule);
  EXPECT_EQ(settings["permissions"]["deny"], deny);
  EXPECT_EQ(settings["permissions"]["ask"], Dynamic::array({"command(git *)"}));
  EXPECT_EQ(settings["toolPermission"], "strict");
  EXPECT_TRUE(read_file(user_file()).find("\"theme\"") != std::string::npos);

  // A string in place of the deny list fails under ReadOnly, while the same file is accepted under
  // Ask.
  write_file(user_file(), R"({"permissions":{"deny":"everything"}})");
  // The line is built anew for each call because `prepare` changes it.
  line = command(Permissions::ReadOnly);
  EXPECT_EQ(prepare({}, std::nullopt, std::nullopt, line).error().message(),
            "Invalid Antigravity permission list");
  line = command(Permissions::Ask);
  EXPECT_TRUE(prepare({}, std::nullopt, std::nullopt, line));

  // Without a user file the mode supplies "request-review"; above, the user's "strict" was kept.
  fs::remove(user_file());
  line = command(Permissions::Ask);
  ASSERT_TRUE(prepare({}, std::nullopt, std::nullopt, line));
  EXPECT_EQ(Dynamic::parse(line[2])["toolPermission"], "request-review");
  // A repeated key is an error; neither value is picked.
  write_file(user_file(), R"({"toolPermission":"a","toolPermission":"b"})");
  EXPECT_EQ(prepare({}, std::nullopt, std::nullopt, line).error().message(),
            "Could not read Antigravity permissions");
}

TEST_F(Antigravity, WritesTheSessionFilesWithGuidance) {
  for (const std::string_view id : {"fw-build", "fw-review"})
    write_file(*orchestration::install::skills_folder() / id / "SKILL.md", "Do.\n");
  const fs::path folder = temp.quorvel_data() / "sessions/3";
  fs::create_directories(folder);
  const SessionFiles guidance{folder, "# Quorvel session\n"};
  auto line = command(Permissions::Ask);
  ASSERT_TRUE(prepare({}, guidance, std::nullopt, line));
  // With a session folder the argument is the path of a settings file, not the JSON itself.
  EXPECT_EQ(line[2], (folder / "antigravity-settings.json").string());
  EXPECT_EQ(read_file(folder / "antigravity/AGENTS.md"), guidance.text);
  const Dynamic skills = Dynamic::parse(read_file(folder / "antigravity/.agents/skills.json"));
  ASSERT_EQ(skills["entries"].size(), 2u);
  // Skill paths are written in canonical form, so the expected path is resolved as well.
  EXPECT_EQ(skills["entries"][0]["path"],
            fs::canonical(*orchestration::install::skills_folder() / "fw-build").string());
  EXPECT_EQ(read_file(folder / "antigravity/.agents/mcp_config.json"), R"({"mcpServers":{}})");
  const Dynamic settings = Dynamic::parse(read_file(line[2]));
  EXPECT_EQ(settings["permissions"]["allow"][0],
            "read_file(" + fs::canonical(folder).string() + ")");
}

TEST_F(Antigravity, TheStatusFileCountsOnlyForItsOwnLaunch) {
  Dynamic params = Dynamic::object();
  ASSERT_TRUE(antigravity::bind(params, std::nullopt));
  const std::string file = params["env"]["QUORVEL_ANTIGRAVITY_STATUS"];
  const std::string launch = params["env"]["QUORVEL_AGY_LAUNCH"];
  EXPECT_EQ(params["labels"]["quorvel.antigravityLaunch"], launch);
  EXPECT_EQ(file, (temp.quorvel_data() / "antigravity" / ("agy-" + launch + ".json")).string());
  EXPECT_EQ(fs::status(temp.quorvel_data() / "antigravity").permissions(), fs::perms::owner_all);
  // The terminal carries only its labels, so the launch id there is what ties it to the status
  // file.
  const Dynamic terminal{{"labels", params["labels"]}};

  // This file names another launch and is ignored, which leaves the screen text to decide.
  write_file(file, R"({"launch":"11111111-1111-4111-8111-111111111111","agent_state":"working"})");
  EXPECT_FALSE(antigravity::status(terminal).has_value());
  EXPECT_EQ(state("loading...", terminal), "starting");
  // With the matching launch id the same screen text now yields the state from the file.
  write_file(file, R"({"launch":")" + launch + R"(","agent_state":"tool_use"})");
  EXPECT_EQ(state("loading...", terminal), "working");
  write_file(file, R"({"launch":")" + launch + R"(","agent_state":"error"})");
  EXPECT_EQ(state("loading...", terminal), "error");

  // An input line between two horizontal rules, with the shortcut hint below.
  const std::string box =
      "answer\n\u2500\u2500\u2500\n > \n\u2500\u2500\u2500\n  ? for shortcuts\n";
  EXPECT_TRUE(input_ready(box));
  // The file still says "error", yet a ready prompt on the screen wins. The menu and the thinking
  // line below override it too.
  EXPECT_EQ(state(box, terminal), "idle");
  EXPECT_EQ(
      state("Allow?\n> 1. Yes\n  2. No\n\u2191/\u2193 Navigate \u00b7 esc to cancel", terminal),
      "blocked");
  EXPECT_EQ(state("Thinking (esc to cancel)\n", terminal), "working");
  // One rule above the prompt and none below is not a complete input box.
  EXPECT_FALSE(input_ready("\u2500\n > \n? for shortcuts"));
}

TEST_F(Antigravity, TranscriptsNeedAConversationUuid) {
  EXPECT_FALSE(transcript("not-a-uuid"));
  // The path is built from the id alone; this test creates no transcript.
  EXPECT_EQ(transcript("c0ffee00-0000-4000-8000-000000000001"),
            temp.home() /
                ".gemini/antigravity-cli/brain/c0ffee00-0000-4000-8000-000000000001/"
                ".system_generated/logs/transcript.jsonl");
}

}  // namespace
}  // namespace quorvel::agent::antigravity
