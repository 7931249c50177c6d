#pragma once

#include <string>
#include <string_view>

#include "agent_records/provider.h"
#include "json/document.h"

// Claude Code's and Grok Build's permission requests and questions, as the chat's server
// requests, and the chat's answers back in each program's form. Pure functions; any thread.
namespace quorvel::agent::cli {

// The server request for the chat ({id, method, params}): a question
// ("item/tool/requestUserInput") or an approval ("item/commandExecution/requestApproval") in
// conversation `thread_id`. Claude means Claude Code; every other provider is Grok Build.
json::Dynamic request_for_ui(Provider provider, std::string_view thread_id,
                             const json::Dynamic& request);

// The program's reply to `request` (as the program sent it) from the chat's `answer` (a response
// whose `result` holds `decision` or `answers`).
json::Dynamic permission_response(Provider provider, const json::Dynamic& request,
                                  const json::Dynamic& answer);

// One line saying what a Claude Code tool-use block does ("Run ls", "Read a.txt").
std::string claude_tool_description(const json::Dynamic& block);

}  // namespace quorvel::agent::cli
