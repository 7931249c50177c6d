#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "agent/item.h"
#include "agent/saved_chat.h"
#include "ui/chat/state.h"

// What the history list of a chat shows, row by row, from the chat's items: messages alone,
// activity in runs, the conversations held with earlier providers above a divider, and the row
// that loads earlier messages. Main thread only.
namespace quorvel::app::chat {

// "Thinking", "Web search", the command's label …; a kind not listed here reads as itself.
std::string activity_label(const agent::Item& item);
// "Completed", "Running" …, or empty for a status not listed.
std::string activity_status(const agent::Item& item);
// "Thinking · Completed"; the label alone without a status word.
std::string activity_title(const agent::Item& item);
// "Continued with Claude · 5 Mar · 3:07 PM" (local time); no time when `at` cannot be shown.
std::string switch_label(const agent::Switch& step);

struct HistoryInput {
  const agent::SavedChat* saved = nullptr;
  std::span<const agent::Item> items;  // the current provider's
  const std::set<std::string>* expanded = nullptr;
  bool has_cursor = false;
  bool loading = false;
  // What every row depends on (text size, palette …).
  std::uint64_t base = 0;

  // What the rows read of the chat beyond its items.
  std::string status;    // under the latest prompt: "Stopping…", "Waiting for your answer"
  bool retired = false;  // archived, closed or done: nothing can be edited
  std::optional<std::string> current_run;  // the item id of the command run in progress
  bool run_terminal = false;  // the runs' terminal tab is open and is not the command terminal
  bool zed = false;           // the theme dims intermediate answers less
  int width = 100;            // the reading width of answers, percent
  std::string initials;       // the user's avatar
};

// What "Copy message" copies: a prompt whole, an answer without its follow-up suggestion block
// and progress lines.
std::string copy_text(const agent::Item& item);

// The rows of the history list, the tail excluded (the list adds it).
std::vector<chat_ui::Row> agent_history(const HistoryInput& in);

}  // namespace quorvel::app::chat
