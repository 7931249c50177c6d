#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/provider.h"
#include "base/error.h"

namespace quorvel::orchestration {

struct SkillInfo {
  std::string_view id;
  std::string_view label;
  std::string_view description;
};

// The Fennow skills, in the order the skill menu shows them.
extern const std::array<SkillInfo, 10> SKILLS;

// A skill typed as a command: "/<id>" and what follows it.
struct SkillCommand {
  std::string id;
  std::string argument;
  bool operator==(const SkillCommand&) const = default;
};

// All of these read only the text and the files they are given. Any thread.

// "/<id> <argument>" for one of the catalogue's ids, else nothing.
std::optional<SkillCommand> skill_command(std::string_view text);
// Where skills are looked for: the project's agent folders, the home folder's, then Fennow's.
std::vector<std::filesystem::path> skill_roots(const std::optional<std::filesystem::path>& working);
// The instruction to read the first `SKILL.md` of `id` found in `roots`.
Result<std::string> skill_from_roots(std::string_view id,
                                     const std::vector<std::filesystem::path>& roots);
Result<std::string> skill_context(std::string_view id,
                                  const std::optional<std::filesystem::path>& working);
// What to send the agent for a skill command: its own syntax when its program sees the skill,
// else the instruction to read the skill file followed by the argument.
Result<std::string> skill_invocation(agent::Provider provider, std::string_view id,
                                     std::string_view argument,
                                     const std::optional<std::filesystem::path>& working);
std::string native_skill_command(agent::Provider provider, std::string_view id,
                                 std::string_view argument);
// Whether a transcript message is the skill context an agent's program injected.
bool is_skill_context(std::string_view text);
// Whether the text read back from the agent is the message the application sent.
bool same_native_message(agent::Provider provider, std::string_view sent, std::string_view read);

// The folders of `provider`'s own program that it reads skills from, for a working and a home
// folder.
std::vector<std::filesystem::path> native_skill_roots(
    agent::Provider provider, const std::optional<std::filesystem::path>& working,
    const std::optional<std::filesystem::path>& home);

}  // namespace quorvel::orchestration
