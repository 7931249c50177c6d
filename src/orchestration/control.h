#pragma once

#include <cstdint>
#include <optional>

#include "agent_records/orchestration.h"

namespace quorvel::orchestration {

// A control of a plan as the chat's buttons and the coordinator's control blocks give it: the
// action and, when it names one, the one-based task number.
struct Control {
  Action action = Action::Stop;
  std::optional<std::uint32_t> task;
  bool operator==(const Control&) const = default;
};

}  // namespace quorvel::orchestration
