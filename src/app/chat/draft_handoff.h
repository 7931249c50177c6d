#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A chat draft handed to the agent's own input box when its tab switches to the terminal, and
// dropped from the chat once it went out from there (the hub's `handoff_chat_draft`). Main
// thread only.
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

}  // namespace quorvel::app::chat::drafts_ui
