/*
 * Pins how permission modes, providers, models, context usage and the code index read from JSON
 * and how the records are written back. A read starts either from text, where an error ends with
 * line and column, or from an already parsed Dynamic value, where the message has no position.
 * Reader errors are checked by tables of input and exact message, so a change of wording or column
 * fails. The last test goes the other way and fixes the written keys and their order.
 */
#include "agent_records/model.h"

#include <gtest/gtest.h>

#include "agent_records/code_index.h"
#include "agent_records/context_usage.h"
#include "agent_records/permissions.h"
#include "agent_records/provider.h"

namespace quorvel::agent {
namespace {

using json::Dynamic;
using enum Permissions;

// Keeps the position in the message and gives "ok" for a read that succeeds, so a row that wrongly
// parses fails as a plain text mismatch instead of asking for an error that is not there.
template <typename T>
std::string error_of(const std::string& text) {
  auto read = json::parse_as<T>(text);
  return read ? std::string("ok") : read.error().text();
}

TEST(Permissions, LabelsSupportAndPickerOrder) {
  struct Case {
    Permissions mode;
    const char* codex;
    const char* grok;
    const char* claude;
    const char* antigravity;
    // Letter i answers for kProviders[i], so the letters must follow that array's order: "nnyy"
    // for AcceptEdits means Claude and Antigravity.
    const char* supported;  // Codex, Grok Build, Claude, Antigravity
  };
  const std::vector<Case> cases = {
      {ReadOnly, "Read only", "Ask", "Plan", "Read only", "yyyy"},
      {Ask, "Ask for Approval", "Agent", "Manual", "Ask for Approval", "yyyy"},
      {AutoReview, "Approve for me", "Auto-review", "Auto", "Approve for me", "ynyn"},
      {FullAccess, "Full access", "Always-Approve", "Bypass permissions", "Full access", "ynyn"},
      {AcceptEdits, "Accept edits", "Accept edits", "Accept edits", "Accept edits", "nnyy"},
      {Plan, "Plan", "Plan", "Plan", "Plan", "nyny"},
      {DontAsk, "Don't ask", "Don't ask", "Don't ask", "Don't ask", "nnyn"},
  };
  for (const auto& c : cases) {
    const auto mode_name = json::name(c.mode);
    EXPECT_EQ(name(c.mode, Provider::Codex), c.codex) << mode_name;
    EXPECT_EQ(name(c.mode, Provider::Cursor), c.grok) << mode_name;
    EXPECT_EQ(name(c.mode, Provider::Claude), c.claude) << mode_name;
    EXPECT_EQ(name(c.mode, Provider::Antigravity), c.antigravity) << mode_name;
    for (std::size_t i = 0; i < kProviders.size(); ++i)
      EXPECT_EQ(supported(c.mode, kProviders[i]), c.supported[i] == 'y') << mode_name << i;
  }
  // Copies the modes into a vector so that the comparisons below cover order as well as content.
  const auto list = [](Provider provider) {
    auto modes = permission_list(provider);
    return std::vector<Permissions>(modes.begin(), modes.end());
  };
  EXPECT_EQ(list(Provider::Codex), (std::vector{Ask, AutoReview, FullAccess, ReadOnly}));
  EXPECT_EQ(list(Provider::Cursor), (std::vector{Ask, ReadOnly, Plan, AutoReview, FullAccess}));
  EXPECT_EQ(list(Provider::Claude),
            (std::vector{Ask, AcceptEdits, ReadOnly, AutoReview, DontAsk, FullAccess}));
  EXPECT_EQ(list(Provider::Antigravity), (std::vector{Ask, AcceptEdits, Plan, ReadOnly}));
  // Cursor is displayed as "Grok Build" but keeps the name "Cursor" in JSON, so display text
  // cannot serve as a saved key.
  EXPECT_EQ(display_name(Provider::Cursor), "Grok Build");
}

// An enum value may be a bare string or an object with the name as its single key and null as its
// value.
TEST(Permissions, ReadsNamesAndTheOneKeyForm) {
  EXPECT_EQ(json::parse_as<Permissions>(R"("dontAsk")"), DontAsk);
  EXPECT_EQ(json::parse_as<Permissions>(R"({"plan": null})"), Plan);
  EXPECT_EQ(*json::from_dynamic<Permissions>(Dynamic("fullAccess")), FullAccess);
  EXPECT_EQ(json::parse_as<Provider>(R"({"Cursor": null})"), Provider::Cursor);
  // Matching is case-sensitive. The column points at the part at fault: in {"plan": true} the name
  // is accepted and the error sits on `true`, column 10, while an object with no key or two keys
  // is rejected as a whole at its brace, column 1.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"("auto")",
       "unknown variant `auto`, expected one of `readOnly`, `ask`, `autoReview`, "
       "`fullAccess`, `acceptEdits`, `plan`, `dontAsk` at line 1 column 1"},
      {R"("ReadOnly")",
       "unknown variant `ReadOnly`, expected one of `readOnly`, `ask`, "
       "`autoReview`, `fullAccess`, `acceptEdits`, `plan`, `dontAsk` at line 1 "
       "column 1"},
      {R"({"plan": true})",
       "invalid type: boolean `true`, expected unit variant at line 1 "
       "column 10"},
      {R"({"plan": null, "ask": null})",
       "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {"null", "invalid type: null, expected enum Permissions at line 1 column 1"},
  };
  for (const auto& [text, error] : errors)
    EXPECT_EQ(error_of<Permissions>(text), error) << text;
  EXPECT_EQ(error_of<Provider>(R"("codex")"),
            "unknown variant `codex`, expected one of `Codex`, `Cursor`, `Claude`, "
            "`Antigravity` at line 1 column 1");
}

// Gives the first five members and leaves the other four to their defaults. The error table cuts
// off the last character to append one more member, so the closing brace must stay last, and a
// change of spacing on the second line shifts the expected columns.
const char* const kMinimalModel =
    R"({"model": "m", "displayName": "M", "description": "d", "defaultReasoningEffort": "low",
        "supportedReasoningEfforts": []})";

TEST(Model, ReadsObjectsAndPositionalForms) {
  auto minimal = json::parse_as<Model>(kMinimalModel);
  ASSERT_TRUE(minimal);
  // The default effort "low" is accepted although the list of supported efforts is empty: reading
  // does not check one against the other.
  EXPECT_EQ(*minimal, (Model{"m", "M", "d", "low", {}, false, false, {}, {}}));

  // Unknown members are skipped in the model and inside an effort, and one list may mix efforts
  // given as objects and as arrays.
  auto full = json::parse_as<Model>(
      R"({"extra": {"any": [1, {"x": null}]}, "model": "m", "displayName": "M", "description": "",
          "defaultReasoningEffort": "", "supportedReasoningEfforts": [
            {"reasoningEffort": "high", "description": "Deep", "more": 1}, ["low", "Quick"]],
          "isDefault": true, "serviceTiers": [{"id": "priority"}], "contextWindows": ["1m"]})");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, (Model{"m",
                          "M",
                          "",
                          "",
                          {{"high", "Deep"}, {"low", "Quick"}},
                          true,
                          false,
                          {{"priority"}},
                          {"1m"}}));

  // Array elements fill the members in declared order, and the array may stop after the fifth.
  auto positional = json::from_dynamic<Model>(Dynamic::parse(R"(["m", "M", "d", "low", []])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, *minimal);
}

TEST(Model, ReaderErrors) {
  const std::vector<std::pair<std::string, std::string>> errors = {
      {R"({"model": "m", "description": "d"})", "missing field `displayName` at line 1 column 34"},
      {R"({"model": "m", "model": "m"})", "duplicate field `model` at line 1 column 16"},
      {std::string(kMinimalModel, std::strlen(kMinimalModel) - 1) + R"(, "isDefault": null})",
       "invalid type: null, expected a boolean at line 2 column 55"},
      {std::string(kMinimalModel, std::strlen(kMinimalModel) - 1) + R"(, "isDefault": 1})",
       "invalid type: integer `1`, expected a boolean at line 2 column 55"},
      {std::string(kMinimalModel, std::strlen(kMinimalModel) - 1) + R"(, "serviceTiers": null})",
       "invalid type: null, expected a sequence at line 2 column 58"},
      {R"({"model": "m", "displayName": "M", "description": "d", "defaultReasoningEffort": "l",
          "supportedReasoningEfforts": [{"reasoningEffort": "high"}]})",
       "missing field `description` at line 2 column 67"},
      {R"(["m", "M", "d"])",
       "invalid length 3, expected struct Model with 9 elements at line 1 "
       "column 15"},
      {R"(["m", "M", "d", "l", [["high"]]])",
       "invalid length 1, expected struct Effort with 2 elements at line 1 column 30"},
      {R"(["m", "M", "d", "l", [], false, false, [], [], 1])",
       "invalid length 10, expected fewer elements in array at line 1 column 48"},
  };
  for (const auto& [text, error] : errors)
    EXPECT_EQ(error_of<Model>(text), error) << text;
}

TEST(Model, FastModeAndEffortChoice) {
  Model model{"m", "M", "", "medium", {{"low", ""}, {"high", ""}}, false, false, {}, {}};
  EXPECT_FALSE(model.supports_fast());
  // "priority" stands second, so a look at the first tier alone would miss it.
  model.service_tiers = {{"flex"}, {"priority"}};
  EXPECT_TRUE(model.supports_fast());
  // With the tiers gone, the flag has to be enough by itself.
  model.service_tiers.clear();
  model.supports_fast_mode = true;
  EXPECT_TRUE(model.supports_fast());
  EXPECT_EQ(model.effort("high"), "high");
  // An unlisted or empty effort falls back to the default, and "medium" is returned even though
  // the model lists just low and high.
  EXPECT_EQ(model.effort("max"), "medium");
  EXPECT_EQ(model.effort(""), "medium");
}

TEST(ContextUsageAndCodeIndex, Readers) {
  EXPECT_EQ(json::parse_as<ContextUsage>(R"({"used": 5})"), (ContextUsage{5, {}}));
  EXPECT_EQ(json::parse_as<ContextUsage>(R"([5, 200000])"), (ContextUsage{5, 200000}));
  EXPECT_EQ(json::parse_as<ContextUsage>(R"({"used": 5, "window": null})"), (ContextUsage{5, {}}));
  EXPECT_EQ(
      *json::from_dynamic<CodeIndex>(Dynamic::parse(R"({"program": "/bin/m", "root": "/p"})")),
      (CodeIndex{"/bin/m", "/p", false}));
  // The two bad numbers fail differently: -1 is an integer outside the range, an "invalid value",
  // while 1.5 is the wrong kind of number, an "invalid type". The array form needs both elements,
  // although the object form may leave out window.
  const std::vector<std::pair<std::string, std::string>> usage_errors = {
      {R"({"window": 200000})", "missing field `used` at line 1 column 18"},
      {R"({"used": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"({"used": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 10"},
      {R"([5])",
       "invalid length 1, expected struct ContextUsage with 2 elements at line 1 "
       "column 3"},
      {R"([5, null, 1])", "invalid length 3, expected fewer elements in array at line 1 column 11"},
  };
  for (const auto& [text, error] : usage_errors)
    EXPECT_EQ(error_of<ContextUsage>(text), error) << text;
  EXPECT_EQ(json::from_dynamic<CodeIndex>(Dynamic::parse(R"({"program": "m", "root": null})"))
                .error()
                .text(),
            "invalid type: null, expected path string");
  // CodeIndex has no positional form, unlike Model and ContextUsage.
  EXPECT_EQ(json::from_dynamic<CodeIndex>(Dynamic::parse(R"(["m", "/p"])")).error().text(),
            "invalid type: sequence, expected struct CodeIndex");
}

// Members at their defaults are written too, as false, [] or null, so the set of keys does not
// depend on the values.
TEST(ValueForms, MembersInDeclaredOrder) {
  const Model model{"m", "M", "d", "low", {{"low", "Quick"}}, true, false, {}, {"1m"}};
  EXPECT_EQ(
      json::to_dynamic(model)->dump(),
      R"({"model":"m","displayName":"M","description":"d","defaultReasoningEffort":"low",)"
      R"("supportedReasoningEfforts":[{"reasoningEffort":"low","description":"Quick"}],)"
      R"("isDefault":true,"supportsFastMode":false,"serviceTiers":[],"contextWindows":["1m"]})");
  EXPECT_EQ(json::to_dynamic(std::vector<Model>{model, model})->size(), 2u);
  EXPECT_EQ(json::to_dynamic(CodeIndex{"/bin/m", "/p", true})->dump(),
            R"({"program":"/bin/m","root":"/p","configured":true})");
  EXPECT_EQ(json::to_dynamic(ContextUsage{7, {}})->dump(), R"({"used":7,"window":null})");
  EXPECT_EQ(json::to_dynamic(ServiceTier{"priority"})->dump(), R"({"id":"priority"})");
}

}  // namespace
}  // namespace quorvel::agent
