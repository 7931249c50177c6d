/*
 * Answers what the views ask of a chat: whether the agent-controls card is up, and the draft as
 * typed or trimmed.
 */
#include "app/chat/chat.h"

namespace quorvel::app::chat {

bool Chat::controls_visible() const {
  if (retired() || !saved.session.terminal)
    return false;
  if (controls_shown)
    return true;
  // Pending requests have cards of their own.
  return requests.empty() && native_state &&
         (*native_state == "error" || *native_state == "exited" || *native_state == "blocked" ||
          *native_state == "updating");
}

const std::string& Chat::composer_draft() const {
  return composer ? composer->text() : saved.session.draft;
}

std::string Chat::composer_text() const {
  const std::string& draft = composer_draft();
  const auto first = draft.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  // Both searches skip the same blanks, so "  hi \n" gives first 2, last 3 and a length of 2.
  return draft.substr(first, draft.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace quorvel::app::chat
