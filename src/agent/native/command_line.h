#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/code_index.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "json/document.h"
#include "session_guidance/session_guidance.h"

// The command lines of the agents' own interactive programs in a runtime terminal. Any thread.
namespace quorvel::agent::native {

// The session guidance an agent is started with, as the chat prepared it: the session folder, the
// guidance text and the note of a hand-off. Kept in memory only.
using Guidance = session_guidance::Guidance;

// The longest single argument a program may be given, below the kernel's per-argument limit
// (128 KiB with its terminating zero on Linux).
inline constexpr std::size_t kArgumentLimit = 128 * 1024 - 1;

// The session's permission mode, or `readOnly` for a session without a folder.
Permissions effective_permission(const SavedSession& session);

// The command line for Codex, Grok Build and Antigravity, and the body of Claude's.
std::vector<std::string> argv(Provider provider, const SavedSession& session,
                              const std::optional<Guidance>& guidance);
// Claude's command line: resumes the saved conversation when its log exists under `projects`,
// otherwise starts one under the saved or a fresh id, which becomes the session's thread id.
std::vector<std::string> claude_argv(SavedSession& session, const std::optional<Guidance>& guidance,
                                     const std::optional<std::filesystem::path>& projects);
// The MCP server entry of the code-index tool.
json::Dynamic mivok_server(const CodeIndex& index);
// Codex's configured developer instructions followed by the guidance.
std::string append_guidance(std::string_view existing, std::string_view guidance);
// Where Claude reads guidance too long for its command line.
std::filesystem::path claude_guidance_file(const Guidance& guidance);

// The Claude tool names of the code-index server, in order.
const std::vector<std::string>& code_index_tools();

}  // namespace quorvel::agent::native
