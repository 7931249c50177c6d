#pragma once

#include <filesystem>
#include <string>

// The first messages that hand a saved meeting to an agent. Any thread.
namespace quorvel::meeting {

// Asks an agent to write enhanced notes from the meeting's `notes.md` into `enhanced.md` beside it.
std::string enhance_prompt(const std::filesystem::path& notes, bool screenshots);
// Asks the orchestrator to plan the meeting's action items as tasks for approval.
std::string plan_prompt(const std::filesystem::path& notes, bool screenshots);

}  // namespace quorvel::meeting
