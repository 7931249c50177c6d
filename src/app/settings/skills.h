#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent_records/permissions.h"
#include "agent_records/provider.h"

namespace quorvel::app::settings::skills {

// What a chooser edits: a skill's agent, or a provider's new-chat defaults without FAST.
struct Record {
  std::optional<agent::Provider> provider;
  std::string model;   // empty: the provider's default model
  std::string effort;  // empty: the model's default effort
  std::optional<agent::Permissions> permissions;
  bool operator==(const Record&) const = default;
  bool all_default() const { return !provider && model.empty() && effort.empty() && !permissions; }
};

struct ModelId {
  std::string id;
  bool operator==(const ModelId&) const = default;
};
struct EffortName {
  std::string name;
  bool operator==(const EffortName&) const = default;
};

// One menu entry's value.
using Choice = std::variant<agent::Provider, ModelId, EffortName, agent::Permissions>;

struct Entry {
  Choice choice;
  std::string label;
  std::string detail;
};

}  // namespace quorvel::app::settings::skills
