/*
 * Checks how a typed skill command is recognised, which copy of a skill's file is used, and what
 * text is then sent to an agent. File lookups run in a temporary home where each test writes the
 * copies it needs, so the order of the writes shows which folder wins. The last two tests work on
 * text alone: they recognise skill text inside a conversation, and match a sent message with the
 * form in which an agent reports it back.
 */
#include "orchestration/skills.h"

#include <gtest/gtest.h>

#include "orchestration/install.h"
#include "support/temp_home.h"

namespace quorvel::orchestration {
namespace {

namespace fs = std::filesystem;
using agent::Provider;
using testing::write_file;

TEST(SkillCommand, RecognisesCatalogueIdsOnly) {
  struct Case {
    const char* text;
    std::optional<SkillCommand> expected;
  };
  // Space around the command and between id and text is dropped, including U+3000, the ideographic
  // space. The id must match as a whole and in lower case: "/fw-builder" begins with a known id
  // and is still refused.
  const std::vector<Case> cases{
      {"  /fw-build   fix the parser  ", SkillCommand{"fw-build", "fix the parser"}},
      {"/fw-pr", SkillCommand{"fw-pr", ""}},
      {"/fw-review\u3000now", SkillCommand{"fw-review", "now"}},
      {"/fw-review\nline two\n", SkillCommand{"fw-review", "line two"}},
      {"/FW-BUILD x", std::nullopt},
      {"/fw-builder x", std::nullopt},
      {"please /fw-build", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(skill_command(test.text), test.expected) << test.text;
}

class Skills : public testing::TempHomeTest {
 protected:
  // The project lies inside the temporary home, so its skill folders start out empty for each
  // test.
  fs::path project() const { return temp.home() / "project"; }
  fs::path fennow() const { return *install::skills_folder(); }
};

TEST_F(Skills, TakesTheFirstRootAndChecksItsFile) {
  write_file(project() / ".claude/skills/fw-review/SKILL.md", "Review.\n");
  write_file(fennow() / "fw-review/SKILL.md", "Bundle review.\n");
  // No .agents copy exists yet, so this shows the project's .claude copy winning over the bundle.
  // The write further down then shows .agents winning over .claude.
  const auto context = skill_context("fw-review", project());
  ASSERT_TRUE(context);
  EXPECT_EQ(*context, "Use /fw-review: read " +
                          (project() / ".claude/skills/fw-review/SKILL.md").string() +
                          " and its applicable supporting references before acting.");

  // An empty file in the first root fails even with a good copy later.
  write_file(project() / ".agents/skills/fw-review/SKILL.md", "  \n");
  // A file holding nothing but whitespace counts as empty. The error names that file, so the user
  // learns which copy to mend.
  EXPECT_EQ(skill_context("fw-review", project()).error().message(),
            "Fennow skill fw-review is empty: " +
                (project() / ".agents/skills/fw-review/SKILL.md").string());
  EXPECT_EQ(skill_context("fw-lab", project()).error().message(),
            "Fennow skill fw-lab is missing. Check automatic setup in Settings \u2192 Agents, "
            "then retry your message.");
}

TEST_F(Skills, SendsTheAgentsOwnCommandOnlyWhenItSeesTheSkill) {
  write_file(fennow() / "fw-review/SKILL.md", "Bundle review.\n");
  const std::string bundle = (fennow() / "fw-review/SKILL.md").string();
  // With just the bundle copy present, the agent would not know the command, so the message points
  // at the file and the user's text follows after a blank line.
  EXPECT_EQ(*skill_invocation(Provider::Claude, "fw-review", "the parser", project()),
            "Use /fw-review: read " + bundle +
                " and its applicable supporting references before acting.\n\nthe parser");

  write_file(project() / ".claude/skills/fw-review/SKILL.md", "Review.\n");
  EXPECT_EQ(*skill_invocation(Provider::Claude, "fw-review", "the parser", project()),
            "/fw-review the parser");
  // Without any text the command stands alone, with no trailing space.
  EXPECT_EQ(*skill_invocation(Provider::Claude, "fw-review", "", project()), "/fw-review");
  // Codex reads .agents/skills only: the Claude copy is not its own.
  EXPECT_TRUE(skill_invocation(Provider::Codex, "fw-review", "x", project())->starts_with("Use "));
  write_file(project() / ".agents/skills/fw-review/SKILL.md", "Review.\n");
  EXPECT_EQ(*skill_invocation(Provider::Codex, "fw-review", "x", project()), "$fw-review x");
  // This builds the command from the provider and id without a project folder, so no fw-plan file
  // is needed here.
  EXPECT_EQ(native_skill_command(Provider::Antigravity, "fw-plan", ""), "/fw-plan");
}

TEST(SkillContext, RecognisesInjectedContexts) {
  // Outer whitespace and a body after the path are accepted. The name must not be blank, it must
  // come before the path, and the path must end in SKILL.md, with either kind of slash.
  EXPECT_TRUE(is_skill_context(
      " <skill>\n<name>fw-build</name>\n<path>/h/.claude/skills/fw-build/SKILL.md</path>\nbody"
      "</skill> "));
  EXPECT_TRUE(is_skill_context("<skill><name>x</name><path>C:\\s\\SKILL.md</path></skill>"));
  EXPECT_FALSE(is_skill_context("<skill><name> </name><path>/a/SKILL.md</path></skill>"));
  EXPECT_FALSE(is_skill_context("<skill><name>x</name><path>/a/README.md</path></skill>"));
  EXPECT_FALSE(is_skill_context("<skill><path>/a/SKILL.md</path><name>x</name></skill>"));
  EXPECT_FALSE(is_skill_context("plain text"));
}

TEST(SameNativeMessage, FollowsEachAgentsEcho) {
  struct Case {
    Provider provider;
    const char* sent;
    const char* read;
    bool same;
  };
  // `sent` is the text handed to the agent and `read` is what its history shows. The allowances
  // are narrow: Cursor may collapse spaces in a slash command but not in plain text, Antigravity
  // may put "/plan" and a space in front, and Claude may turn a tab into four spaces or an image
  // path on its own line into a numbered marker. "#x" is no number, so that marker does not match.
  const std::vector<Case> cases{
      {Provider::Codex, " hello ", "hello", true},
      {Provider::Codex, "a  b", "a b", false},
      {Provider::Cursor, "/fw-build  fix  it", "/fw-build fix it", true},
      {Provider::Cursor, "fix  it", "fix it", false},
      {Provider::Antigravity, "draft it", "/plan  draft it", true},
      {Provider::Antigravity, "draft it", "/plandraft it", false},
      {Provider::Claude, "a\tb", "a    b", true},
      {Provider::Claude, "look at this\n'/Users/me/Shot.PNG'\nplease",
       "look at this [Image #1] please", true},
      {Provider::Claude, "look\n/tmp/a.png", "look [Image #x]", false},
      {Provider::Claude, "a  b", "a b", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(same_native_message(test.provider, test.sent, test.read), test.same)
        << test.sent << " / " << test.read;
}

}  // namespace
}  // namespace quorvel::orchestration
