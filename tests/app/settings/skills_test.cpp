/*
 * Drives the settings object through its action entry point and checks what ends up in the fake
 * shell's preferences: the agent record of a skill and the defaults of a provider. A test writes
 * the shell's maps, sends actions, and reads the result from the same maps. Choosing takes two
 * actions in order, opening a chooser and then picking a row, because the second relies on the
 * chooser that the first left open. One test walks a table of such choices; the other follows menu
 * contents, the FAST switch, the open chooser and reset as one running sequence.
 */
#include <gtest/gtest.h>

#include "app/fake_shell.h"
#include "app/settings/fake_neighbours.h"
#include "app/settings/settings.h"

namespace quorvel::testing {
namespace {

using agent::Permissions;
using agent::Provider;
using app::settings::Chooser;
using app::settings::SettingsAction;
using Kind = Chooser::Kind;
using Code = SettingsAction::Code;

// The display name is derived from the id, so "gpt-b" is listed as "gpt-b name". Menu rows are
// looked up by the label while the preferences store the id, and the difference shows if the two
// get mixed up.
agent::Model model(std::string id, std::vector<std::string> efforts, bool fast = false,
                   bool is_default = false) {
  agent::Model m;
  m.model = id;
  m.display_name = id + " name";
  for (auto& effort : efforts)
    m.supported_reasoning_efforts.push_back({effort, effort + " detail"});
  m.supports_fast_mode = fast;
  m.is_default = is_default;
  return m;
}

class SkillAgents : public ::testing::Test {
 protected:
  SkillAgents() {
    // gpt-a is the default and the one Codex model with FAST and "xhigh", gpt-b lists only "low",
    // and gpt-c has neither efforts nor FAST. Moving between them shows which settings survive a
    // change of model.
    neighbours.catalogues[Provider::Codex] = {model("gpt-a", {"low", "xhigh"}, true, true),
                                              model("gpt-b", {"low"}), model("gpt-c", {})};
    neighbours.catalogues[Provider::Cursor] = {model("grok-4", {"high"}), model("grok-3", {"low"})};
  }
  // Opens the chooser and picks the row, as the chooser's button and menu row do.
  void choose(std::uint8_t target, Kind kind, std::uint64_t row) {
    settings.settings_action({Code::ToggleChooser, target, static_cast<std::uint8_t>(kind)});
    // An ASSERT returns from this helper alone, so the calling test still runs its own
    // expectations after a failure here.
    ASSERT_TRUE(settings.state().open_chooser);
    // Target and kind stay zero even for a skill: the row is applied to the chooser opened above.
    settings.settings_action({Code::ChooseRow, 0, 0, row});
    EXPECT_FALSE(settings.state().open_chooser);
  }
  // The row of the entry labelled `label` in the target's menu of `kind`.
  std::uint64_t row_of(std::uint8_t target, Kind kind, std::string_view label) {
    // The entries depend on the target's current setup, so the preferences must be written and the
    // skill selected before a row is looked up.
    const auto entries = settings.skill_choices(settings.setup(target), kind);
    // Row 0 is "Default", which is not among the entries, so the entry at index 0 is row 1 and the
    // one at index 1 is row 2.
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].label == label)
        return i + 1;
    // The failure is recorded but the test goes on with row 0, which picks "Default"; later
    // mismatches in the same case may follow from this one.
    ADD_FAILURE() << "no row " << label;
    return 0;
  }

  FakeShell shell;
  FakeSettingsNeighbours neighbours;
  // Declared after the two fakes it is built from, since members are initialised in declaration
  // order.
  app::settings::Settings settings{shell, neighbours};
};

// A target is either a provider's enum value or kSkill for the selected skill; 0 is
// Provider::Codex.
constexpr std::uint8_t kCodex = 0;
constexpr std::uint8_t kGrok = 1;
constexpr std::uint8_t kSkill = Chooser::kSkill;

TEST_F(SkillAgents, ChoosingARow) {
  // One choice with the preferences before and after it. An empty optional afterwards means that
  // the map holds no entry, which differs from an entry with default values.
  struct Case {
    const char* name;
    std::uint8_t target;
    preferences::SkillAgent skill;        // the selected skill's record before
    preferences::AgentDefaults defaults;  // the target provider's defaults before
    Kind kind;
    const char* row;  // the label chosen; "Default" for row 0
    std::optional<preferences::SkillAgent> skill_after;
    // Compared only when the target is a provider; for a skill it stays empty and says nothing
    // about the stored defaults.
    std::optional<preferences::AgentDefaults> defaults_after;
  };
  // An effort survives a model change only if the new model lists it: "low" stays when going from
  // gpt-b to gpt-a, while "xhigh" becomes empty when going from gpt-a to gpt-b. An entry goes away
  // once nothing in it differs from the defaults, as in the last case, where "Ask" was the only
  // thing set.
  const Case cases[] = {
      {"another agent clears model, effort and permission",
       kSkill,
       {Provider::Codex, "gpt-b", "low", Permissions::FullAccess},
       {},
       Kind::Agent,
       "Claude",
       preferences::SkillAgent{Provider::Claude, "", "", std::nullopt},
       std::nullopt},
      {"the same agent changes nothing",
       kSkill,
       {Provider::Codex, "gpt-b", "low", Permissions::FullAccess},
       {},
       Kind::Agent,
       "Codex",
       preferences::SkillAgent{Provider::Codex, "gpt-b", "low", Permissions::FullAccess},
       std::nullopt},
      {"Default agent drops the entry",
       kSkill,
       {Provider::Codex, "gpt-b", "", std::nullopt},
       {},
       Kind::Agent,
       "Default",
       std::nullopt,
       std::nullopt},
      {"a model listing the effort keeps it",
       kSkill,
       {Provider::Codex, "gpt-b", "low", {}},
       {},
       Kind::Model,
       "gpt-a name",
       preferences::SkillAgent{Provider::Codex, "gpt-a", "low", {}},
       std::nullopt},
      {"a model without the effort drops it",
       kSkill,
       {Provider::Codex, "gpt-a", "xhigh", {}},
       {},
       Kind::Model,
       "gpt-b name",
       preferences::SkillAgent{Provider::Codex, "gpt-b", "", {}},
       std::nullopt},
      {"Grok Build's bracketed id finds its base model's efforts",
       kSkill,
       {Provider::Cursor, "grok-4[fast=true]", "", {}},
       {},
       Kind::Reasoning,
       "high",
       preferences::SkillAgent{Provider::Cursor, "grok-4[fast=true]", "high", {}},
       std::nullopt},
      {"FAST goes off on a model without it",
       kCodex,
       {},
       {"gpt-a", "", {}, true},
       Kind::Model,
       "gpt-c name",
       std::nullopt,
       preferences::AgentDefaults{"gpt-c", "", {}, false}},
      {"FAST stays on a model with it",
       kCodex,
       {},
       {"gpt-c", "", {}, true},
       Kind::Model,
       "gpt-a name",
       std::nullopt,
       preferences::AgentDefaults{"gpt-a", "", {}, true}},
      {"all default with FAST off drops the entry",
       kCodex,
       {},
       {"", "", Permissions::Ask, false},
       Kind::Permission,
       "Default",
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The shell and the settings live through all cases, so entries left by the previous case have
    // to go first.
    shell.settings.skill_agents.clear();
    shell.settings.agent_defaults.clear();
    if (c.target == kSkill)
      shell.settings.skill_agents["fw-build"] = c.skill;
    // A skill case parks its empty defaults under provider 0; a provider case uses its target as
    // the key.
    shell.settings.agent_defaults[static_cast<Provider>(c.target == kSkill ? 0 : c.target)] =
        c.defaults;
    // The selection decides which skill kSkill stands for, so it comes before the row lookup.
    settings.settings_action({Code::SelectSkill, 0, 0, 6});  // fw-build
    const int saves = shell.preference_saves;
    const std::string_view row = c.row;
    // row_of runs before choose is entered, so the label is searched in the menu as it was before
    // the choice.
    choose(c.target, c.kind, row == "Default" ? 0 : row_of(c.target, c.kind, row));
    const auto& skills = shell.settings.skill_agents;
    const auto skill = skills.find("fw-build");
    // A missing entry is turned into an empty optional, so that a dropped entry and a changed one
    // are checked by the same comparison.
    EXPECT_EQ(skill == skills.end() ? std::nullopt : std::optional(skill->second), c.skill_after);
    if (c.target != kSkill) {
      const auto& all = shell.settings.agent_defaults;
      const auto found = all.find(static_cast<Provider>(c.target));
      EXPECT_EQ(found == all.end() ? std::nullopt : std::optional(found->second), c.defaults_after);
    }
    EXPECT_GE(shell.preference_saves, saves);
  }

  // A Grok Build id with options reads as its base model.
  ASSERT_NE(settings.skill_model(Provider::Cursor, "grok-4[fast=true]"), nullptr);
  EXPECT_EQ(settings.skill_model(Provider::Cursor, "grok-4[fast=true]")->model, "grok-4");
  // Options in brackets are dropped for Cursor only: Codex has a gpt-a, yet "gpt-a[x]" finds
  // nothing.
  EXPECT_EQ(settings.skill_model(Provider::Codex, "gpt-a[x]"), nullptr);
  // An empty id stands for the catalogue's default model.
  EXPECT_EQ(settings.skill_model(Provider::Codex, "")->model, "gpt-a");
}

// The steps build on each other's preferences and open chooser, so their order matters.
TEST_F(SkillAgents, MenusAndFast) {
  // Without a provider only the Agent menu has entries; Grok Build offers three permissions.
  EXPECT_EQ(settings.skill_choices({}, Kind::Agent).size(), 4u);
  EXPECT_TRUE(settings.skill_choices({}, Kind::Model).empty());
  std::vector<std::string> labels;
  for (const auto& entry : settings.skill_choices({Provider::Cursor, {}, {}, {}}, Kind::Permission))
    labels.push_back(entry.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Agent", "Ask", "Plan"}));
  neighbours.catalogues.erase(Provider::Cursor);
  // The catalogue is looked up at the time of the call, so a provider whose catalogue has gone has
  // an empty model menu.
  EXPECT_TRUE(settings.skill_choices({Provider::Cursor, {}, {}, {}}, Kind::Model).empty());

  // FAST flips only for a model that offers it; the default model stands for an unset one.
  settings.settings_action({Code::ToggleFast, kCodex});
  // No entry existed before: the unset model reads as gpt-a, which has FAST, so the toggle creates
  // one.
  EXPECT_TRUE(shell.settings.agent_defaults.at(Provider::Codex).fast);
  settings.settings_action({Code::ToggleFast, kCodex});
  // With FAST off again nothing differs from the defaults, and the entry is dropped.
  EXPECT_FALSE(shell.settings.agent_defaults.contains(Provider::Codex));
  shell.settings.agent_defaults[Provider::Codex].model = "gpt-b";
  settings.settings_action({Code::ToggleFast, kCodex});
  // gpt-b has no FAST, so the toggle leaves it off; the entry stays because it names a model.
  EXPECT_FALSE(shell.settings.agent_defaults.at(Provider::Codex).fast);

  // One menu open at a time; its button closes it; selecting a skill closes it too.
  settings.settings_action({Code::ToggleChooser, kCodex, 1});
  settings.settings_action({Code::ToggleChooser, kSkill, 0});
  // Opening the skill's menu replaced the Codex one without a toggle to close it.
  EXPECT_EQ(settings.state().open_chooser, (Chooser{kSkill, Kind::Agent}));
  settings.settings_action({Code::ToggleChooser, kSkill, 0});
  EXPECT_FALSE(settings.state().open_chooser);
  settings.settings_action({Code::ToggleChooser, kSkill, 0});
  settings.settings_action({Code::SelectSkill, 0, 0, 2});
  EXPECT_FALSE(settings.state().open_chooser);
  EXPECT_EQ(settings.state().selected_skill, 2u);

  // Reset removes the provider's defaults and saves.
  const int saves = shell.preference_saves;
  // The entry naming gpt-b from the FAST steps is what gets removed here.
  settings.settings_action({Code::Reset, kCodex});
  EXPECT_FALSE(shell.settings.agent_defaults.contains(Provider::Codex));
  EXPECT_EQ(shell.preference_saves, saves + 1);
}

}  // namespace
}  // namespace quorvel::testing
