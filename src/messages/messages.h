#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_records/item.h"
#include "agent_records/provider.h"
#include "agent_records/saved_chat.h"
#include "handoff/handoff.h"

namespace re2 {
class RE2;
}

// Message search over the chats' transcripts: the documents a chat gives, the job that finds the
// messages holding a query, and the result line of a hit.
namespace quorvel::messages {

// One message across all chats: the chat (its agent tab's id), the provider whose conversation
// holds the item, the item's id, and for an item inside a run of activity items the id of the
// run's first item.
struct MessageId {
  std::uint64_t chat = 0;
  agent::Provider provider = agent::Provider::Codex;
  std::string item;
  std::shared_ptr<const std::string> group;

  bool operator==(const MessageId& other) const;
};

struct MessageIdHash {
  std::size_t operator()(const MessageId& id) const;
};

// One searchable message of one chat. Everything but the blocks is fixed when it is made; the
// blocks are cut the first time a search reaches it, by whichever thread that is.
struct Document {
  MessageId id;
  std::string kind;
  std::string text;
  std::string command;  // a command the user ran: its command line
  std::shared_ptr<const std::string> label;

  // The plain-text blocks the search looks through, cut once. Any thread.
  const std::vector<std::string>& blocks(const handoff::Texts& texts) const;

 private:
  mutable std::once_flag cut_;
  mutable std::vector<std::string> blocks_;
};

// A chat's documents, newest message first; shared and never changed once made (but for the
// blocks each document cuts once).
using Documents = std::shared_ptr<const std::deque<Document>>;

// What a chat's documents are made from: its record and its current transcript (the live items
// of a live chat, else the saved ones).
struct ChatSource {
  std::uint64_t chat = 0;
  const agent::SavedChat* saved = nullptr;
  std::span<const agent::Item> items;
  std::shared_ptr<const std::string> label;
};

// The documents of a chat: the current provider's conversation since it last came back, then
// each conversation a switch left, latest first; in each, messages from the newest to the oldest.
// Only what the chat view shows takes part.
Documents documents(const ChatSource& chat, const handoff::Texts& texts);

struct Hit {
  MessageId id;
  std::string snippet;
  std::shared_ptr<const std::string> label;
};

// The hits shown at most; a search stops one hit past it, so that the caller knows there are more.
inline constexpr std::size_t kShownHits = 100;

struct Job {
  std::vector<std::pair<std::uint64_t, Documents>> chats;
  std::shared_ptr<const std::atomic<std::uint64_t>> counter;
  std::uint64_t number = 0;
  std::shared_ptr<const re2::RE2> pattern;
  handoff::Texts texts;
};

// The documents holding a match, in chat and document order, one hit each, at most
// `kShownHits` + 1; stops early, with what it found, once the counter moved past the job's
// number. Any thread.
std::vector<Hit> find(const Job& job);

// The result line of a match that starts at byte `start` of `text`: up to 32 characters before it
// and 100 from it, white space runs made single spaces, "…" where the text was cut.
std::string snippet(std::string_view text, std::size_t start);

}  // namespace quorvel::messages
