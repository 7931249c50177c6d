#pragma once

#include <span>
#include <string>

namespace quorvel::markdown::questions {

// One option of a multiple-choice question in an agent's message.
struct ChoiceOption {
  std::string label;
  std::string description;  // may be empty
  bool operator==(const ChoiceOption&) const = default;
};

// [{"label": ..., "description": ...}, ...], members in that order, compact. Never fails.
std::string to_json(std::span<const ChoiceOption> options);

}  // namespace quorvel::markdown::questions
