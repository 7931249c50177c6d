#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/permissions.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/document.h"

// What a session of Antigravity's own program needs beyond the other agents: the settings it is
// started with, merged with the user's own permissions, the guidance, skills and MCP files of
// the session, the environment that binds its terminal to the status file, and its state.
namespace quorvel::agent::antigravity {

// The session's guidance as prepared for its chat: the session folder and the guidance text.
struct SessionFiles {
  std::filesystem::path folder;
  std::string text;
};

// The arguments after "agy".
std::vector<std::string> args(const SavedSession& session, Permissions mode);
// Completes the settings of `command` ("agy", "--settings", settings, ...), writes the session's
// files when it has guidance, and puts the settings (or their file) in the command. `mivok` is
// the code-index server entry, when the session has an index. Blocks on file writes.
Result<> prepare(const SavedSession& session, const std::optional<SessionFiles>& guidance,
                 const std::optional<json::Dynamic>& mivok, std::vector<std::string>& command);
// Adds a rule to a named list of permission rules, once.
Result<> add_rule(json::Dynamic& lists, std::string_view list, std::string_view rule);
// Adds the helper, launch id and status file to the params of "terminal.run".
Result<> bind(json::Dynamic& params, const std::optional<SessionFiles>& guidance);
// The status record the terminal's status-line helper wrote, when it belongs to this launch.
std::optional<json::Dynamic> status(const json::Dynamic& terminal);
// "blocked", "idle", "working", "error" or "starting".
std::string_view state(std::string_view screen, const json::Dynamic& terminal);
// Whether the input box is drawn and waits for typing.
bool input_ready(std::string_view screen);
// The conversation's transcript file, for a UUID conversation id.
std::optional<std::filesystem::path> transcript(std::string_view conversation);

}  // namespace quorvel::agent::antigravity
