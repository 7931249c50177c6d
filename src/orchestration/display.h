#pragma once

#include <string>
#include <string_view>

// The display text of an agent message: its protocol blocks give way to short notices that
// point to Tasks. Pure; any thread.

namespace quorvel::orchestration {

// The blocks replaced; the message (before a trailing suggestion block) when nothing is.
std::string protocol_text(std::string_view text);
// Progress lines removed, then `protocol_text`: what the chat history, the board cards, the
// hand-off note and message search show of an agent message.
std::string chat_text(std::string_view text);

}  // namespace quorvel::orchestration
