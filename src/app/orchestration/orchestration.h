#pragma once

#include <optional>

#include "agent/saved_chat.h"
#include "orchestration/records.h"

namespace quorvel::app {

// The coordinator record of a chat; none for a chat that coordinates nothing.
const orchestration::Orchestrator* orchestrator_of(const agent::SavedChat& chat);

}  // namespace quorvel::app
