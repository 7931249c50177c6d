#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text_field/text_field.h"

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "app/chat/draft_handoff.h"
#include "chat/decisions.h"
#include "chat/record.h"
#include "chat/status.h"
#include "markdown/find.h"
#include "messages/messages.h"
#include "session_guidance/session_guidance.h"

// The chat records of the hub as far as the shell reads them.
namespace quorvel::app::chat {

using quorvel::chat::AgentDetails;
using quorvel::chat::AgentStatus;
using quorvel::chat::Connection;
using quorvel::chat::Decision;
using quorvel::chat::label;
using quorvel::chat::PendingKind;
using quorvel::chat::Persisted;
using quorvel::chat::Request;

// The message an opened search hit revealed, and the matches to mark in it.
struct Highlight {
  messages::MessageId target;
  std::shared_ptr<const markdown::SearchQuery> query;
  std::uint64_t generation = 0;
  bool scroll = false;  // scroll to the hit on the next frame
};

// A live chat: its record, connection and flags (plain, in `quorvel::chat::Record`) and what
// the chat views keep of it.
struct Chat : quorvel::chat::Record {
  // The composer: the one model of what the user types into this chat, made with the saved
  // draft. The chat column's field shows and edits it; the hub listens to it.
  std::shared_ptr<quorvel::text_field::TextField> composer;
  quorvel::text_field::Subscription composer_subscription;
  // One-shot requests: a command run started (focus its terminal), and the agent-controls card
  // asked to take focus.
  bool command_run_focus = false;
  bool controls_focus = false;
  // The user opened the agent-controls card; cleared by every new connection.
  bool controls_shown = false;
  // The composer's draft as handed to the agent's terminal.
  std::optional<drafts_ui::Handoff> handoff;
  std::set<std::string> expanded;
  // The attached image shown large.
  std::optional<std::filesystem::path> preview;
  // The skill menu: the highlighted row among the matching skills, and closed with Escape.
  std::size_t skill_selection = 0;
  bool skill_menu_closed = false;
  // The guidance of the last preparation of the session (its text goes with every turn).
  std::optional<quorvel::session_guidance::Guidance> guidance;

  // The agent-controls card with the agent's own terminal is shown.
  bool controls_visible() const;
  // The composer's text, trimmed.
  std::string composer_text() const;
  // The composer's text as typed.
  const std::string& composer_draft() const;
};

}  // namespace quorvel::app::chat
