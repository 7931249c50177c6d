#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/saved_chat.h"
#include "base/siphash.h"
#include "chat/history.h"
#include "handoff/handoff.h"

// The rows of a chat's history list: which items are shown, grouped into message rows and
// activity rows, the conversations held with other providers before a switch placed above the
// current one, and the keys and hashes that let the list keep measured heights. Any thread.
namespace quorvel::chat {

// One row of the history as the core builds it from the items: which items it holds, and the key
// and hash the list keeps its measured height by.
struct RowSpec {
  enum class Kind : std::uint8_t { Item, Switch, Earlier, Current, Tail };
  Kind kind = Kind::Current;
  // Item rows: the earlier conversation's provider.
  agent::Provider provider = agent::Provider::Codex;
  // Item and current rows: the range of items in their transcript, end exclusive.
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t switch_index = 0;  // Switch rows
  bool progress = false;
  // A current message row directly followed by an activity row.
  bool followed_by_activity = false;
  // "message-" and the first item's id, "switch-…", "earlier", "tail"; and a hash of everything
  // the row draws.
  std::string key;
  std::uint64_t hash = 0;
  bool operator==(const RowSpec&) const = default;
};

struct HistoryBuild {
  std::vector<RowSpec> rows;
  // The first row holding the revealed message.
  std::optional<std::size_t> reveal;
  // How many rows at the start were taken over from the build before, unchanged.
  std::size_t kept = 0;
};

// What the rows need of one item, worked out once per version of the item (`ItemCache`).
struct ItemFacts {
  std::uint64_t hash = 0;  // every field
  bool shown = false;      // `handoff::visible` in its transcript
  bool message = false;    // `is_message`
  bool turn = false;       // a user message or an answer: a new turn starts
  bool answer = false;     // an agent message with text once progress lines are removed
};
ItemFacts item_facts(agent::Provider provider, const agent::Item& item,
                     const handoff::Texts& texts);

struct HistoryInputs {
  const agent::SavedChat* chat = nullptr;
  // The current provider's items.
  std::span<const agent::Item> items;
  bool has_cursor = false;
  bool loading = false;
  // What every row depends on (text size, reading width, pending requests ...).
  std::uint64_t base = 0;
  // The history signature's hash, which the tail row carries.
  std::uint64_t tail = 0;
  // The message to scroll to: its provider and item id.
  std::optional<std::pair<agent::Provider, std::string>> revealed;
  // One entry per item of `items`, when the caller has them already.
  std::span<const ItemFacts> facts;
};

bool is_message(const agent::Item& item);
// Feeds every field of an item.
void hash_item(base::SipHash13& hash, const agent::Item& item);
HistoryBuild history_rows(const HistoryInputs& in, const handoff::Texts& texts);
// The same rows, built again only from the turn that holds the first changed item: `previous`
// was built from the same inputs but for the items from `changed` on. A streamed delta costs
// its own turn, not the chat.
HistoryBuild history_rows(const HistoryInputs& in, const handoff::Texts& texts,
                          HistoryBuild previous, std::size_t changed);
// One flag per item: an agent message that a later answer of the same turn follows.
std::vector<bool> progress_updates(std::span<const agent::Item> items);
std::vector<bool> progress_updates(std::span<const ItemFacts> facts);
// "Ran 3 commands · 1 failed", "Agent activity · 4 steps".
std::string activity_summary(std::span<const agent::Item> items);

}  // namespace quorvel::chat
