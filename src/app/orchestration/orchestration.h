#pragma once

#include <optional>

#include "agent/saved_chat.h"
#include "orchestration/records.h"

namespace quorvel::app {

// The coordinator record of a chat, read from its saved form; none for a chat that coordinates
// nothing or whose record does not read.
std::optional<orchestration::Orchestrator> orchestrator_of(const agent::SavedChat& chat);

}  // namespace quorvel::app
