#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/events.h"
#include "chat/record.h"
#include "json/document.h"

// What the events of a chat's agent connection, decoded at the agent edge, do to the chat:
// transcript items from notifications, replies to the chat's own requests and the connection's
// start and end. Main thread.
namespace quorvel::chat {

// What the event handler needs from the rest of the window.
struct Context {
  std::uint64_t chat = 0;
  // Milliseconds since the Unix epoch.
  std::int64_t now = 0;
  // The session guidance a turn carries.
  std::optional<std::string> guidance;
};

// How the history follows what an event brought.
enum class Scroll : std::uint8_t {
  None,
  // To its end, when it showed its end before the event.
  AtEnd,
  // To its end wherever the reader was: what came waits for the user.
  Always,
};

// What the caller still has to do once an event was applied.
struct Effects {
  Scroll scroll = Scroll::None;
  // The composer should be emptied: an echo confirmed a message restored into it.
  bool clear_composer = false;
  // A turn started while a stop was requested.
  bool stop_agent = false;
  // A turn completed: the project's files and Git state are refreshed.
  bool refresh_project = false;
  // The model catalogue is complete and the chat connected: the default model is chosen and
  // the conversation re-attached.
  bool catalogue = false;
  // A message came back into the draft: the composer shows the draft again.
  bool draft_restored = false;
  // A Codex conversation was re-attached: its newest page of turns is loaded.
  bool load_history = false;
  // The agent refused to interrupt the turn, with its reason.
  std::optional<std::string> interrupt_failed;

  // Asks the history to follow at least as far as `wanted`.
  void follow(Scroll wanted) { scroll = std::max(scroll, wanted); }
};

// Applies one event of the chat's connection to the chat.
Effects apply_event(Record& chat, const agent::ChatEvent& event, const Context& context);

// Replaces the local item of a user message with the agent's echo of it and clears its pending
// id; changes nothing for an item that matches no pending id. True when the composer should be
// emptied.
bool confirm_user_message(Record& chat, const json::Dynamic& remote);

}  // namespace quorvel::chat
