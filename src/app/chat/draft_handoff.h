#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "agent_records/item.h"

namespace quorvel::app {
class Quorvel;
}

namespace quorvel::app::chat {
struct Chat;
}

// A chat draft handed to the agent's own input box when its tab switches to the terminal, and
// dropped from the chat once it went out from there. Main thread only.
namespace quorvel::app::chat::drafts_ui {

// Held in the chat; lives only in memory.
struct Handoff {
  std::string text;      // the composer's text at the hand-off
  std::string sent;      // what went into the agent's input box
  std::string terminal;  // the agent session's runtime terminal then
  std::set<std::string> known_items;
  bool typed = false;  // the user typed into the terminal since
  bool operator==(const Handoff&) const = default;
};

void handoff_chat_draft(Quorvel& root, std::uint64_t chat);
void sync_cli_draft(Quorvel& root, std::uint64_t chat, bool typed);
// Ends the hand-off once a new user message shows that the draft went out from the terminal.
void confirm_handoff(Quorvel& root, std::uint64_t chat, const std::vector<agent::Item>& received);
void clear_handoff(Quorvel& root, std::uint64_t chat);
// Sending from the chat while a handed-off draft is still in the agent's input box: the note
// that refuses it, or none when the message may go (the hand-off is then dropped).
bool refuse_send(Quorvel& root, std::uint64_t chat);

}  // namespace quorvel::app::chat::drafts_ui
