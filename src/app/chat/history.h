#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "chat/signature.h"
#include "theme/palette.h"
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

// A question found in an agent message: the message and the question's byte range in its text,
// either end absent when it was not given.
struct Embedded {
  std::string item;
  std::optional<std::size_t> start;
  std::optional<std::size_t> end;
  bool operator==(const Embedded&) const = default;
};
// The message's text before and after the question, cut at the range (an end past the text
// stops at it; a start past the end is taken as the end); a part whose end is not on a character
// boundary is left out.
std::pair<std::string, std::string> around_question(const std::string& text,
                                                    const Embedded& embedded);

struct HistoryInput {
  const agent::SavedChat* saved = nullptr;
  std::span<const agent::Item> items;  // the current provider's
  // One entry per item of `items`, when the caller has them (`quorvel::chat::ItemCache`).
  std::span<const quorvel::chat::ItemFacts> facts;
  const std::set<std::string>* expanded = nullptr;
  bool has_cursor = false;
  bool loading = false;
  // What every row depends on (text size, palette …).
  std::uint64_t base = 0;
  // The message to scroll to once: its transcript's provider and its item id.
  std::optional<std::pair<agent::Provider, std::string>> revealed;
  // The item the message search revealed, whose row stands out while it is revealed.
  std::string highlighted;
  // The pending question found in an agent message, which that message shows in its text.
  std::optional<Embedded> embedded;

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
// What a message shows of its text in the history and on its board card: without progress lines
// and without a follow-up suggestion block at its end.
std::string display_text(std::string_view text);

// The rows of the history list, the tail excluded (the list adds it).
std::vector<chat_ui::Row> agent_history(const HistoryInput& in);

struct BuiltHistory {
  std::vector<std::shared_ptr<const chat_ui::Row>> rows;
  // Their keys and hashes, then the tail's; the texts are the rows' own.
  std::vector<quorvel::chat::RowKey> keys;
  std::optional<std::size_t> reveal;  // the first row holding the revealed message
  // What the rows were made from, for the next build.
  quorvel::chat::HistoryBuild build;
};
// Where the last build can be taken up again: what it was made from and the first item changed
// since. Nothing else the rows read may have changed.
struct Resume {
  quorvel::chat::HistoryBuild build;
  std::size_t changed = 0;
};
// The same rows, taking from `previous` every row whose key and hash are unchanged; with
// `resume`, the rows before the turn of the first changed item without looking at them.
BuiltHistory agent_history(const HistoryInput& in, const chat_ui::HistoryRows* previous,
                           std::optional<Resume> resume);

// The view entity of one chat's history list: the rows it built last and the signature (palette
// and hash) they were built at. The rows are built again only when the signature changes, and
// then only rows whose content changed are made anew. Main thread only.
class ChatHistory final {
 public:
  using Signature = std::pair<theme::Palette, std::uint64_t>;

  // The rows for this frame: the last snapshot while the signature holds, otherwise a new one,
  // which asks the list to measure every row again when the palette changed or the signature
  // appeared.
  std::shared_ptr<const chat_ui::HistoryRows> render(std::optional<Signature> signature,
                                                     const HistoryInput& in);
  const std::optional<Signature>& signature() const { return signature_; }
  // How often the rows were built, for tests and measurements.
  int builds() const { return builds_; }
  // What the signature and the rows need of the chat's items, kept from frame to frame.
  quorvel::chat::ItemCache& items() { return items_; }

 private:
  quorvel::chat::ItemCache items_;
  std::optional<Signature> signature_;
  std::shared_ptr<const chat_ui::HistoryRows> rows_;
  std::optional<quorvel::chat::HistoryBuild> build_;
  std::uint64_t context_ = 0;
  int builds_ = 0;
};

}  // namespace quorvel::app::chat
