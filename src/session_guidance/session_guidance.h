#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent_records/orchestration.h"
#include "agent_records/saved_chat.h"
#include "base/error.h"

// The guidance an agent session launched by Quorvel gets: a skill of its own in the session
// folder with the role rules and text protocols, and a context file with the current task state.
namespace quorvel::session_guidance {

struct Guidance {
  // `<data folder>/sessions/<chat id>`.
  std::filesystem::path folder;
  // The body of the generated `SKILL.md`, also sent with every turn.
  std::string text;
  // The hand-off note's file name inside `folder`, for a chat moved from another agent.
  std::optional<std::string> handoff;
  bool operator==(const Guidance&) const = default;
};

// The fixed reference files of the session skill.
extern const std::string_view kCoordinator;
extern const std::string_view kWorker;
extern const std::string_view kControls;
extern const std::string_view kSuggestions;

// The session folder and guidance text of a chat; writes nothing. `handoff` is the file name of
// the chat's hand-off note, when it has one. Any thread.
Result<Guidance> setup(std::uint64_t chat_id, const agent::SavedChat& chat,
                       const std::optional<std::string>& handoff = std::nullopt);
// Writes the session skill and its four references, stopping at the first failure.
Result<> install(const Guidance& guidance);
// A coordinator's task state, or the header of a worker's assignment; empty for other chats.
std::string context(const agent::SavedChat& chat, const agent::SavedChat* parent = nullptr);
// A worker's whole context: its assignment and the evidence of its prerequisites.
std::string worker_context(std::uint64_t chat_id, const agent::SavedChat& chat,
                           const agent::SavedChat* parent);
// Appends the evidence block of a worker's report.
void report(std::string& out, const orchestration::Report& report);

// Writes a session's guidance file unless it already holds exactly `text`: a temporary file
// beside it, renamed over it. The folders it creates and the file are owner-only, since they sit
// in the data folder. Any thread.
Result<> write(const std::filesystem::path& file, std::string_view text);

}  // namespace quorvel::session_guidance
