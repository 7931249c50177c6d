/*
 * Edits which provider, model, effort and permission a skill's agent or a provider's new chats
 * use. Both kinds share one path: setup reads the stored values into a record, skill_choices lists
 * the rows for one of its values, and choose_row applies the picked row and hands the record to
 * store. The rows are not kept between showing and picking, so skill_choices has to give the same
 * order both times. A missing entry in the preferences means all defaults, which is why store and
 * toggle_fast erase entries that hold nothing else. At most one chooser is open, kept in the
 * settings state.
 */
#include "app/settings/skills.h"

#include <algorithm>

#include "agent_records/model.h"
#include "app/settings/neighbours.h"
#include "app/settings/settings.h"
#include "app/shell.h"
#include "orchestration/skills.h"
#include "preferences/preferences.h"

namespace quorvel::app::settings {

namespace {

using agent::Permissions;
using agent::Provider;
using skills::Record;

constexpr std::string_view kReadOnly =
    "Explore and plan without applying changes. Switch modes to start editing.";
constexpr std::string_view kAsk = "Ask you when the agent needs approval to act.";
constexpr std::string_view kEdits =
    "Automatically accept edits and common file operations; ask for other actions.";

struct PermissionRow {
  Permissions permission;
  std::string_view detail;
};

// The order here is the order of the chooser's rows, and choose_row finds the pick by its position
// in it. An unknown provider gives no rows.
std::vector<PermissionRow> permission_rows(Provider provider) {
  using P = Permissions;
  switch (provider) {
    case Provider::Codex:
      return {{P::Ask, kAsk},
              {P::AutoReview,
               "Codex reviews approval requests for you within the project permissions."},
              {P::FullAccess,
               "Allow commands, file changes, and network access without approval prompts or "
               "sandbox restrictions."},
              {P::ReadOnly, kReadOnly}};
    case Provider::Cursor:
      return {{P::Ask, "Use Grok Build's allowlist and ask before other tool operations."},
              {P::ReadOnly, kReadOnly},
              {P::Plan, kReadOnly}};
    case Provider::Claude:
      return {
          {P::Ask, kAsk},
          {P::AcceptEdits, kEdits},
          {P::ReadOnly, kReadOnly},
          {P::AutoReview,
           "Claude's classifier reviews actions automatically; account and model support "
           "apply."},
          {P::DontAsk, "Run pre-approved tools; deny actions that would otherwise need approval."},
          {P::FullAccess,
           "Bypass normal permission prompts. Claude's enforced restrictions still apply."}};
    case Provider::Antigravity:
      return {
          {P::Ask, kAsk}, {P::AcceptEdits, kEdits}, {P::Plan, kReadOnly}, {P::ReadOnly, kReadOnly}};
  }
  return {};
}

// Grok Build ids may carry bracketed options after the base id.
std::string_view base_id(Provider provider, std::string_view id) {
  if (provider != Provider::Cursor)
    return id;
  // An id such as "abc[x]" becomes "abc"; without a bracket, find gives npos and substr keeps the
  // whole id. The result views the caller's text and must not outlive it.
  return id.substr(0, id.find('['));
}

// Null both for an index past the skills and for a skill with nothing stored. The pointer leads
// into the preferences, so use it before they change.
const preferences::SkillAgent* skill_entry(const preferences::Preferences& settings,
                                           std::size_t skill) {
  if (skill >= orchestration::SKILLS.size())
    return nullptr;
  const auto found = settings.skill_agents.find(std::string(orchestration::SKILLS[skill].id));
  return found == settings.skill_agents.end() ? nullptr : &found->second;
}

}  // namespace

const agent::Model* Settings::skill_model(Provider provider, std::string_view id) const {
  const std::vector<agent::Model>* models = neighbours_.catalogue(provider);
  // The catalogue can be absent or empty, so callers must be ready for null even when they ask for
  // the default model.
  if (!models || models->empty())
    return nullptr;
  if (id.empty()) {
    const auto found = std::find_if(models->begin(), models->end(),
                                    [](const agent::Model& m) { return m.is_default; });
    // When no model is flagged as the default, the first of the catalogue stands in for it.
    return found == models->end() ? &models->front() : &*found;
  }
  for (const agent::Model& model : *models)
    if (model.model == id)
      return &model;
  // Tried only after the exact pass, so a model listed under its full bracketed id wins over the
  // one with the bare base id.
  if (provider == Provider::Cursor && id.find('[') != std::string_view::npos)
    for (const agent::Model& model : *models)
      if (model.model == base_id(provider, id))
        return &model;
  return nullptr;
}

Record Settings::skill_setup() const {
  Record record;
  if (const auto* entry = skill_entry(shell_.preferences(), state_.selected_skill))
    record = {entry->provider, entry->model, entry->effort, entry->permissions};
  return record;
}

Record Settings::setup(std::uint8_t target) const {
  if (target >= Chooser::kSkill)
    return skill_setup();
  // The target is cast straight to a provider, so the numbers below kSkill must stay equal to the
  // enum's values.
  const auto provider = static_cast<Provider>(target);
  // The provider is filled in even when nothing is stored; without it skill_choices could not list
  // models, efforts or permissions.
  Record record{provider, {}, {}, {}};
  const auto& defaults = shell_.preferences().agent_defaults;
  if (const auto found = defaults.find(provider); found != defaults.end())
    record = {provider, found->second.model, found->second.effort, found->second.permissions};
  return record;
}

std::vector<skills::Entry> Settings::skill_choices(const Record& record, Chooser::Kind kind) const {
  std::vector<skills::Entry> entries;
  // Answered before the provider is looked at, because a record without one must still be able to
  // choose its agent.
  if (kind == Chooser::Kind::Agent) {
    for (const Provider provider :
         {Provider::Codex, Provider::Cursor, Provider::Claude, Provider::Antigravity})
      entries.push_back({provider, std::string(agent::display_name(provider)), {}});
    return entries;
  }
  if (!record.provider)
    return entries;
  const Provider provider = *record.provider;
  switch (kind) {
    case Chooser::Kind::Model:
      if (const auto* models = neighbours_.catalogue(provider))
        for (const agent::Model& model : *models)
          entries.push_back({skills::ModelId{model.model}, model.display_name, model.description});
      break;
    case Chooser::Kind::Reasoning:
      // An empty model in the record resolves to the default model, so its efforts are offered;
      // with no model found the list stays empty.
      if (const agent::Model* model = skill_model(provider, record.model))
        for (const agent::Effort& effort : model->supported_reasoning_efforts)
          entries.push_back({skills::EffortName{effort.reasoning_effort},
                             neighbours_.effort_label(effort.reasoning_effort),
                             effort.description});
      break;
    case Chooser::Kind::Permission:
      for (const PermissionRow& row : permission_rows(provider))
        entries.push_back({row.permission, std::string(agent::name(row.permission, provider)),
                           std::string(row.detail)});
      break;
    // Handled before the switch; listed here so that it covers every kind.
    case Chooser::Kind::Agent:
      break;
  }
  return entries;
}

void Settings::select_skill(std::uint64_t index) {
  if (index < orchestration::SKILLS.size())
    state_.selected_skill = static_cast<std::size_t>(index);
  // Closed even when the index was out of range. A chooser aimed at kSkill follows the selected
  // skill, so left open it would go on to edit a different one.
  state_.open_chooser.reset();
}

void Settings::toggle_chooser(Chooser chooser) {
  // Target and kind must both match to close it; any other chooser takes the place of the open
  // one.
  if (state_.open_chooser == chooser)
    state_.open_chooser.reset();
  else
    state_.open_chooser = chooser;
}

void Settings::choose_row(std::uint64_t row) {
  // Takes the chooser and closes it in one step, so it is closed on the early returns below as
  // well.
  const auto open = std::exchange(state_.open_chooser, std::nullopt);
  if (!open)
    return;
  Record record = setup(open->target);
  const std::vector<skills::Entry> entries = skill_choices(record, open->kind);
  // Rows count from 1, and row 0 stands for the default. In the agent chooser row 3 reads
  // entries[2], Claude; row 0 or 5 gives null, which clears the value in the cases below.
  const skills::Choice* choice = row >= 1 && row <= entries.size()
                                     ? &entries[static_cast<std::size_t>(row - 1)].choice
                                     : nullptr;
  switch (open->kind) {
    case Chooser::Kind::Agent: {
      const auto* provider = choice ? std::get_if<Provider>(choice) : nullptr;
      // Picking the agent already set changes nothing, so its model, effort and permissions
      // survive.
      if (provider && record.provider == *provider)
        return;
      // Model, effort and permissions belong to the old provider and are dropped with it.
      record = {provider ? std::optional(*provider) : std::nullopt, {}, {}, {}};
      break;
    }
    case Chooser::Kind::Model: {
      const auto* model = choice ? std::get_if<skills::ModelId>(choice) : nullptr;
      record.model = model ? model->id : std::string();
      const agent::Model* found =
          record.provider ? skill_model(*record.provider, record.model) : nullptr;
      // The effort is kept only if the new model lists it: "high" is cleared on a model that
      // offers just "low" and "medium". It is cleared as well when the model cannot be found.
      const bool keeps = found && std::any_of(found->supported_reasoning_efforts.begin(),
                                              found->supported_reasoning_efforts.end(),
                                              [&](const agent::Effort& e) {
                                                return e.reasoning_effort == record.effort;
                                              });
      if (!keeps)
        record.effort.clear();
      break;
    }
    case Chooser::Kind::Reasoning: {
      const auto* effort = choice ? std::get_if<skills::EffortName>(choice) : nullptr;
      record.effort = effort ? effort->name : std::string();
      break;
    }
    case Chooser::Kind::Permission: {
      const auto* permission = choice ? std::get_if<Permissions>(choice) : nullptr;
      record.permissions = permission ? std::optional(*permission) : std::nullopt;
      break;
    }
  }
  bool fast = false;
  if (open->target < Chooser::kSkill) {
    const auto provider = static_cast<Provider>(open->target);
    const auto& defaults = shell_.preferences().agent_defaults;
    const auto found = defaults.find(provider);
    const agent::Model* model = skill_model(provider, record.model);
    // Fast is not part of the record, so it is carried over here, or store would switch it off. It
    // stays on unless the model is known and lacks it; an unknown model leaves it as it was.
    fast = found != defaults.end() && found->second.fast && (!model || model->supports_fast());
  }
  store(open->target, record, fast);
}

void Settings::store(std::uint8_t target, const Record& record, bool fast) {
  preferences::Preferences& settings = shell_.edit_preferences();
  if (target >= Chooser::kSkill) {
    // Relies on select_skill, which accepts only indexes within the skills.
    const std::string name(orchestration::SKILLS[state_.selected_skill].id);
    if (record.all_default())
      settings.skill_agents.erase(name);
    else
      settings.skill_agents[name] = {record.provider, record.model, record.effort,
                                     record.permissions};
  } else {
    const auto provider = static_cast<Provider>(target);
    // The provider is not tested, since it is the key and always set; fast counts, so an entry
    // with nothing but fast on is kept.
    if (record.model.empty() && record.effort.empty() && !record.permissions && !fast)
      settings.agent_defaults.erase(provider);
    else
      settings.agent_defaults[provider] = {record.model, record.effort, record.permissions, fast};
  }
  shell_.save_preferences();
}

// Erasing the whole entry also drops a provider's fast flag, and a target with nothing stored is
// left as it is.
void Settings::reset(std::uint8_t target) {
  preferences::Preferences& settings = shell_.edit_preferences();
  if (target >= Chooser::kSkill)
    settings.skill_agents.erase(std::string(orchestration::SKILLS[state_.selected_skill].id));
  else
    settings.agent_defaults.erase(static_cast<Provider>(target));
  state_.open_chooser.reset();
  shell_.save_preferences();
}

void Settings::toggle_fast(std::uint8_t target) {
  if (target >= Chooser::kSkill)
    return;
  const auto provider = static_cast<Provider>(target);
  const Record record = setup(target);
  const agent::Model* model = skill_model(provider, record.model);
  // Unlike choose_row, which keeps the flag for an unknown model, switching it needs a model that
  // is found and supports it.
  if (!model || !model->supports_fast())
    return;
  // The index operator makes an entry when there is none. From nothing stored, the first toggle
  // saves fast as on; the second turns it off, and the entry, now all default, is erased below.
  preferences::AgentDefaults& defaults = shell_.edit_preferences().agent_defaults[provider];
  defaults.fast = !defaults.fast;
  // The reference above is dead once the entry is erased, so nothing may read it after this.
  if (defaults.model.empty() && defaults.effort.empty() && !defaults.permissions && !defaults.fast)
    shell_.edit_preferences().agent_defaults.erase(provider);
  shell_.save_preferences();
}

}  // namespace quorvel::app::settings
