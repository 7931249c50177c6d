#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "chat/history.h"
#include "chat/signature.h"
#include "handoff/handoff.h"
#include "theme/palette.h"

// What the history list of a chat shows, row by row, from the chat's items: messages alone,
// activity in runs, the conversations held with earlier providers above a divider, and the row
// that loads earlier messages. Main thread only.
namespace quorvel::chat {

// A command the user ran from the chat: running as the chat's current run, left running in its
// terminal, or finished.
enum class RunState : std::uint8_t { Running, Left, Finished };

// One item of an open activity row: its toggle ("activity-item-" and the id) and its output.
struct Step {
  std::string id;
  std::string title;  // "Thinking · Completed"
  std::string text;
  bool open = false;
  bool operator==(const Step&) const = default;
};

// One row of the history list: a message, a run of activity, the divider of a provider switch
// or the "Load earlier messages" row. The owner keys and hashes it; a row whose hash is
// unchanged keeps its measured height.
struct Row {
  enum class Kind : std::uint8_t { Message, Activity, Switch, Earlier };
  Kind kind = Kind::Message;
  std::string key;  // "message-" and the item id, "switch-…", "earlier"
  // What the row draws, hashed by its owner; 0 lets the view hash the row itself.
  std::uint64_t hash = 0;
  bool user = false;
  bool markdown = false;  // an agent message, drawn by the Markdown view
  std::string text;       // activity: the summary; switch: the divider's text
  std::string meta;       // a status line under the row, or empty
  // Activity rows: whether the group is open and, then, one line per item.
  bool open = false;
  std::vector<std::string> lines;
  // A message directly followed by an activity row sits closer to it.
  bool followed_by_activity = false;
  // An earlier conversation's row, or the provider a switch continued with.
  bool earlier = false;
  agent::Provider provider = agent::Provider::Codex;
  // The load row while a page is on its way.
  bool disabled = false;

  // What a message, command or activity row draws beyond its text.
  std::string item;      // the first item's id
  bool command = false;  // a command the user ran from the chat
  RunState run = RunState::Finished;
  bool show_terminal = false;  // the run's terminal tab is open elsewhere
  std::string output;          // command: the output captured so far
  std::string copy;            // what "Copy message" copies; empty: no copy button
  std::optional<std::string> time;
  bool editable = false;
  std::string warning;      // "Not sent. …", "Delivery unconfirmed. …"
  std::string status;       // the status line under the latest user message
  std::size_t outputs = 0;  // command outputs sent with a user message
  float dim = 1;            // an intermediate answer's opacity while the pointer is away
  int width = 100;          // an answer's reading width, percent
  std::vector<std::filesystem::path> images;
  std::string initials;     // the user's avatar
  std::vector<Step> steps;  // an activity row's items
  bool highlight = false;   // holds the message the message search revealed
  // An answer that holds the pending question: `text` is what comes before it, `after` the rest.
  bool embeds = false;
  std::string after;
  bool operator==(const Row&) const = default;

  // Equal in everything but what a built row takes in place: an answer's text and what Copy
  // copies, a command's output, and the hash over them.
  bool same_shape(const Row& other) const;

 private:
  auto shape() const {
    return std::tie(kind, key, user, markdown, meta, open, lines, followed_by_activity, earlier,
                    provider, disabled, item, command, run, show_terminal, time, editable, warning,
                    status, outputs, dim, width, images, initials, steps, highlight, embeds, after);
  }
};

inline bool Row::same_shape(const Row& other) const {
  return shape() == other.shape();
}

// The history list as the chat's history entity built it: the rows, the signature they were
// built at (the hash of the "tail" row) and what the list does once when it takes them. A new
// snapshot is made only when the signature changes; an unchanged one costs the view a pointer
// comparison.
struct HistoryRows {
  std::vector<std::shared_ptr<const Row>> rows;
  // The rows' keys and hashes, then the tail's (its hash 0: the view measures it again in place
  // with every new snapshot). The texts are the rows' own.
  std::vector<RowKey> keys;
  std::uint64_t signature = 0;
  // Every row is measured again: the palette changed, or the signature appeared.
  bool remeasure = false;
  // The first row holding the revealed message: the list scrolls to it and stops following.
  std::optional<std::size_t> reveal;

  // Fills `keys` from the rows.
  void key_rows() {
    keys.clear();
    keys.reserve(rows.size() + 1);
    for (const auto& row : rows)
      keys.push_back({row->key, row->hash});
    keys.push_back({"tail", 0});
  }
};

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
  // One entry per item of `items`, when the caller has them (`ItemCache`).
  std::span<const ItemFacts> facts;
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
// What a message shows of its text in the history and on its board card: protocol blocks as
// notices, without progress lines and without a follow-up suggestion block at its end.
std::string display_text(std::string_view text);
// Message texts as the history and the hand-off record read them: agent messages by their
// display text; no message counts as the injected skill context.
handoff::Texts shown_texts();

// The rows of the history list, the tail excluded (the list adds it).
std::vector<Row> agent_history(const HistoryInput& in);

struct BuiltHistory {
  std::vector<std::shared_ptr<const Row>> rows;
  // Their keys and hashes, then the tail's; the texts are the rows' own.
  std::vector<RowKey> keys;
  std::optional<std::size_t> reveal;  // the first row holding the revealed message
  // What the rows were made from, for the next build.
  HistoryBuild build;
};
// Where the last build can be taken up again: what it was made from and the first item changed
// since. Nothing else the rows read may have changed.
struct Resume {
  HistoryBuild build;
  std::size_t changed = 0;
};
// The same rows, taking from `previous` every row whose key and hash are unchanged; with
// `resume`, the rows before the turn of the first changed item without looking at them.
BuiltHistory agent_history(const HistoryInput& in, const HistoryRows* previous,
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
  std::shared_ptr<const HistoryRows> render(std::optional<Signature> signature,
                                            const HistoryInput& in);
  const std::optional<Signature>& signature() const { return signature_; }
  // How often the rows were built, for tests and measurements.
  int builds() const { return builds_; }
  // What the signature and the rows need of the chat's items, kept from frame to frame.
  ItemCache& items() { return items_; }

 private:
  ItemCache items_;
  std::optional<Signature> signature_;
  std::shared_ptr<const HistoryRows> rows_;
  std::optional<HistoryBuild> build_;
  std::uint64_t context_ = 0;
  int builds_ = 0;
};

}  // namespace quorvel::chat
