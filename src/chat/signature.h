#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent_records/item.h"
#include "base/siphash.h"
#include "chat/history_rows.h"
#include "chat/record.h"
#include "handoff/handoff.h"

// The signature of a chat's history list: one word over everything its rows and its tail show,
// so that the list is built again only when it changes. Main thread only (it reads the answer
// fields of pending questions).
namespace quorvel::chat {

// The message the list scrolls to and highlights, when it belongs to the chat.
struct Revealed {
  std::string item;
  std::uint64_t generation = 0;
  bool operator==(const Revealed&) const = default;
};

struct SignatureInput {
  const Record* chat = nullptr;
  // One entry per item of the chat (`ItemCache`), which the rows use too.
  std::span<const ItemFacts> items;
  const std::set<std::string>* expanded = nullptr;
  bool controls_visible = false;
  // The font size setting, clamped to 11..20, and the reading width in percent.
  int text_size = 14;
  int reading_width = 100;
  std::optional<Revealed> revealed;
  std::string_view profile_name;
  bool photo = false;
};

// Every field of each item, one word per item.
std::vector<std::uint64_t> item_hashes(std::span<const agent::Item> items);

// The facts of one transcript's items, worked out again only for items that changed since the
// last call: a streamed delta costs one item, not the whole chat. It keeps a copy of the items to
// tell. Main thread only.
class ItemCache final {
 public:
  std::span<const ItemFacts> update(agent::Provider provider, std::span<const agent::Item> items,
                                    const handoff::Texts& texts);
  // The same for a chat's items, comparing only those changed since this cache last saw them.
  std::span<const ItemFacts> update(agent::Provider provider, const Items& items,
                                    const handoff::Texts& texts);
  // The first item that changed, came or went since the last call; the item count when none did.
  std::size_t take_changed();
  // Whether `facts` are this cache's, as the last update returned them.
  bool holds(std::span<const ItemFacts> facts) const {
    return facts.data() == facts_.data() && facts.size() == facts_.size();
  }

 private:
  std::span<const ItemFacts> update(agent::Provider provider, std::span<const agent::Item> items,
                                    const handoff::Texts& texts, std::size_t from);

  // The chat items seen last, and their version then.
  const Items* seen_ = nullptr;
  std::uint64_t seen_version_ = 0;
  std::size_t changed_ = 0;
  agent::Provider provider_ = agent::Provider::Codex;
  std::vector<agent::Item> items_;
  std::vector<ItemFacts> facts_;
};
// The pending requests as the tail shows them, answer fields included.
void hash_requests(base::SipHash13& hash, const std::deque<Request>& requests);
// What every row of the list depends on: text size, reading width and the revealed message.
std::uint64_t history_base(const SignatureInput& in);
std::uint64_t history_signature(const SignatureInput& in);

}  // namespace quorvel::chat
