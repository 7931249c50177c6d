/*
 * Checks the conversions between the app's own types and what the Claude and Grok command lines
 * use, without starting a program. One direction turns a saved session and its permissions into
 * Claude's arguments; the other turns the JSON the agents report into lists of models. The model
 * tests mix in entries of the wrong type, which have to be skipped or read as absent without
 * losing the good ones beside them.
 */
#include "agent/cli/command_line.h"

#include <gtest/gtest.h>

namespace quorvel::agent::cli {
namespace {

TEST(ClaudeArgs, Table) {
  // Ends with --permission-mode, so the first entry of each tail below is that flag's value.
  const std::vector<std::string> head = {"--print",
                                         "--input-format",
                                         "stream-json",
                                         "--output-format",
                                         "stream-json",
                                         "--verbose",
                                         "--include-partial-messages",
                                         "--permission-mode"};
  auto with_head = [&](std::vector<std::string> tail) {
    auto args = head;
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
  };
  // Leaves the permissions at their default, which comes out as "manual" in the expected
  // arguments.
  SavedSession ask;
  ask.model = "opus";
  ask.effort = "high";
  ask.cwd = "/work/project";
  // Differs from the session above only in having no folder, and that alone adds the --tools pair
  // at the end.
  SavedSession catalogue_only = ask;
  catalogue_only.cwd.reset();
  // Has neither model nor effort, so both flags are left out altogether. It is also the resumed
  // case, where --resume takes the place of --session-id.
  SavedSession bare;
  bare.permissions = Permissions::FullAccess;
  bare.fast = true;
  bare.cwd = "/work/project";
  // A saved value that looks like an option stays glued to its flag.
  SavedSession hostile = ask;
  // As an argument of its own this value would be read as a flag; joined by "=" it can only be the
  // name of a model.
  hostile.model = "--dangerously-skip-permissions";

  struct Case {
    // A reference, so the sessions above have to outlive the table.
    const SavedSession& session;
    bool resume;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {ask, false,
       with_head({"manual", "--permission-prompt-tool", "stdio", "--session-id=id-1",
                  "--model=opus", "--effort=high", "--settings", R"({"fastMode":false})"})},
      {catalogue_only, false,
       with_head({"manual", "--permission-prompt-tool", "stdio", "--session-id=id-1",
                  "--model=opus", "--effort=high", "--settings", R"({"fastMode":false})", "--tools",
                  ""})},
      {bare, true,
       with_head({"bypassPermissions", "--permission-prompt-tool", "stdio", "--resume=id-1",
                  "--settings", R"({"fastMode":true})"})},
      {hostile, false,
       with_head({"manual", "--permission-prompt-tool", "stdio", "--session-id=id-1",
                  "--model=--dangerously-skip-permissions", "--effort=high", "--settings",
                  R"({"fastMode":false})"})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(claude_args(c.session, "id-1", c.resume), c.expected);
}

TEST(ClaudeMode, Table) {
  using enum Permissions;
  // ReadOnly and Plan both become "plan", so a permission cannot be worked out again from Claude's
  // mode.
  const std::vector<std::pair<Permissions, std::string_view>> cases = {
      {ReadOnly, "plan"},           {Ask, "manual"},
      {AutoReview, "auto"},         {FullAccess, "bypassPermissions"},
      {AcceptEdits, "acceptEdits"}, {Plan, "plan"},
      {DontAsk, "dontAsk"}};
  for (const auto& [mode, expected] : cases)
    EXPECT_EQ(claude_mode(mode), expected) << json::name(mode);
}

TEST(ClaudeModels, DefaultEffortPrefersMedium) {
  // Medium is the default effort where it is offered; "default" lists only low and high and gets
  // low, its first, while "haiku" lists none and gets an empty one. The 3 among the efforts of
  // "opus" is dropped, leaving three. A model whose value is a number is skipped, and "yes" does
  // not count as true for fast mode.
  const auto models = claude_models(json::Dynamic::parse(R"({"models": [
      {"value": "default", "displayName": "Default", "supportedEffortLevels": ["low", "high"]},
      {"value": "opus", "displayName": "Opus", "description": "Deep",
       "supportedEffortLevels": ["low", 3, "medium", "high"], "supportsFastMode": true},
      {"value": "haiku", "displayName": "Haiku", "supportsFastMode": "yes"},
      {"value": 7, "displayName": "Broken"}]})"));
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].default_reasoning_effort, "low");
  EXPECT_TRUE(models[0].is_default);
  EXPECT_EQ(models[1].default_reasoning_effort, "medium");
  EXPECT_EQ(models[1].supported_reasoning_efforts.size(), 3u);
  EXPECT_EQ(models[1].description, "Deep");
  EXPECT_TRUE(models[1].supports_fast_mode);
  EXPECT_EQ(models[2].default_reasoning_effort, "");
  EXPECT_FALSE(models[2].supports_fast_mode);
  // An object where the array should be gives an empty list, not an error.
  EXPECT_TRUE(claude_models(json::Dynamic::parse(R"({"models": {}})")).empty());
}

TEST(GrokModels, ContextWindowLabels) {
  // Whole millions get "m"; anything else is divided by 1000 and cut off. So 2000000 is "2m",
  // 1500000 is "1500k", 1048576 is "1048k" and 999 is "0k". Negative numbers, fractions and
  // strings are left out, while 0 is kept as "0k".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"[200000, 1000000]", {"200k", "1m"}},
      {"[1048576, 2000000, 1500000, 999]", {"1048k", "2m", "1500k", "0k"}},
      {R"([-5, 1.5, "1m", 0])", {"0k"}},
  };
  for (const auto& [windows, expected] : cases) {
    const auto models = grok_models(json::Dynamic::parse(
        R"({"models": {"availableModels": [{"modelId": "g", "name": "G", "_meta": {"contextWindows": )" +
        windows + "}}]}}"));
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].context_windows, expected) << windows;
  }
}

TEST(GrokModels, EffortsDefaultsAndSkippedEntries) {
  // A default effort comes from an entry marked as default, as in "b", or from reasoningEffort, as
  // in "c". Model "a" has neither and stays empty; unlike with Claude, its first effort is not
  // taken. The numeric id and the entry without a name are skipped, so five entries give three
  // models.
  const auto models = grok_models(json::Dynamic::parse(R"({"models": {
      "currentModelId": "b",
      "availableModels": [
        {"modelId": "a", "name": "A", "_meta": {"reasoningEfforts": [{"value": "low"}, {"value": "high"}]}},
        {"modelId": "b", "name": "B", "description": "Best",
         "_meta": {"reasoningEfforts": [{"value": "low"}, {"value": "high", "default": true}],
                   "modelOptions": [{"id": "fast"}]}},
        {"modelId": "c", "name": "C", "_meta": {"reasoningEfforts": [{"value": "low"}], "reasoningEffort": "low"}},
        {"modelId": 4, "name": "Numeric"},
        {"modelId": "e"}]}})"));
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0].default_reasoning_effort, "");
  EXPECT_FALSE(models[0].is_default);
  EXPECT_EQ(models[1].default_reasoning_effort, "high");
  // Chosen by currentModelId and not by position: "b" is second in the list.
  EXPECT_TRUE(models[1].is_default);
  EXPECT_TRUE(models[1].supports_fast_mode);
  EXPECT_EQ(models[1].description, "Best");
  EXPECT_EQ(models[2].default_reasoning_effort, "low");
  EXPECT_FALSE(models[2].supports_fast_mode);
}

}  // namespace
}  // namespace quorvel::agent::cli
