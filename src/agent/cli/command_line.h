#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent_records/model.h"
#include "agent_records/permissions.h"
#include "agent_records/saved_session.h"
#include "json/document.h"

// How the headless Claude Code and Grok Build programs are started, and how the model catalogue
// each announces becomes the chat's model list.
namespace quorvel::agent::cli {

inline constexpr std::string_view kClaudeProgram = "claude";
inline constexpr std::string_view kGrokProgram = "grok";
// Grok Build speaks the Agent Client Protocol on its standard streams.
inline constexpr std::string_view kGrokArgument = "acp";

// The value of Claude Code's `--permission-mode` for a mode.
std::string_view claude_mode(Permissions mode);

// The arguments after "claude": stream-json both ways, the session's mode, model, effort and fast
// mode, and `id` resumed or started. The model and effort are joined to their flags
// (`--model=value`), so that a saved value cannot pass for an option of its own.
std::vector<std::string> claude_args(const SavedSession& session, std::string_view id, bool resume);

// The models of Claude Code's answer to its initialise request.
std::vector<Model> claude_models(const json::Dynamic& answer);

// The models of Grok Build's answer to `session/new` or `session/load`.
std::vector<Model> grok_models(const json::Dynamic& answer);

}  // namespace quorvel::agent::cli
