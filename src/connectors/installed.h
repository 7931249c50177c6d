#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "agent_records/provider.h"

namespace quorvel::connectors {

// The program of each agent: "codex", "grok" (Grok Build), "claude" and "agy".
std::string_view program(agent::Provider provider);

// The agent's program on the merged search path when it is there as an executable file; none
// otherwise. Any thread.
std::optional<std::filesystem::path> installed(agent::Provider provider);

}  // namespace quorvel::connectors
