#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/native/command_line.h"
#include "agent/native/runtime.h"
#include "agent/timing.h"
#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "agent_records/saved_session.h"
#include "base/error.h"
#include "json/document.h"

namespace quorvel::log {
class Log;
}

// Starting the agent's own program in a runtime terminal and the judgements around it.
namespace quorvel::agent::native {

// A user message typed into the terminal and not yet seen in the agent's log.
struct PendingMessage {
  std::string message_id;
  // Exactly what was typed, attachments included.
  std::string prompt;
  // Log items that must not confirm it: user messages that existed before it was typed.
  std::set<std::string, std::less<>> known_ids;
  bool operator==(const PendingMessage&) const = default;
};

// The launch options recorded on the terminal (label "quorvel.options").
json::Dynamic options(Provider provider, const SavedSession& session,
                      const std::optional<Guidance>& guidance);
// Whether the terminal record is this application's agent of `provider`.
Result<> verify(const json::Dynamic& record, Provider provider);
// Why a restart with new settings could lose a message or the conversation; none when it cannot.
std::optional<std::string> settings_blocker(const SavedSession& session, const log::Log& log,
                                            std::span<const PendingMessage> pending);
// The text to type: wrapped in the session-skill instruction when the prompt is due.
std::string resume_prompt(std::string_view text, const std::optional<Guidance>& guidance, bool due);
// Confirms pending messages against the log's user messages; gives {local, remote} objects in
// pending-list order and removes the confirmed messages.
std::vector<json::Dynamic> confirm_messages(Provider provider, std::vector<PendingMessage>& pending,
                                            std::span<const Item> items);
// The text followed by the paths of attached images, in the form the agents read.
std::string attachment_prompt(std::string_view text, std::span<const std::filesystem::path> images);
// The pending list a loop begins with: the session's pending user message and steers.
std::vector<PendingMessage> pending_from(const SavedSession& session);

// What `start` needs besides the session.
struct Launch {
  std::optional<Guidance> guidance;
  // The home folder (for Claude's projects folder); none when there is none.
  std::optional<std::filesystem::path> home;
  Timing timing;
};

// Starts the agent in a new runtime terminal; sets the session's terminal (and for a new Grok
// Build or Claude conversation its thread id). On the connection thread.
boost::asio::awaitable<Result<json::Dynamic>> start(Runtime& api, SavedSession& session,
                                                    Provider provider, const Launch& launch);
// The `terminal.run` params for the command line `argv`.
json::Dynamic run_params(Provider provider, const SavedSession& session,
                         const std::vector<std::string>& argv, const json::Dynamic& launch_options);
// Refuses a command line with an argument longer than a program may be given.
Result<> check_arguments(const std::vector<std::string>& argv);
// Refuses a conversation id, model or effort (from a saved chat, a log or a catalogue) that the
// agent's program would read as an option.
Result<> check_values(Provider provider, const SavedSession& session);
// Codex's configured developer instructions, through a short-lived headless connection.
boost::asio::awaitable<Result<std::string>> codex_developer_instructions(
    const SavedSession& session, const Timing& timing);

}  // namespace quorvel::agent::native
