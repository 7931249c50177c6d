/*
 * Turns chats into searchable documents and searches them. `documents` cuts a chat's history into
 * stretches at its provider switches and hands each to `add_documents`, which lists the visible
 * items newest first. `find` walks those lists, has each document cut its text into blocks on
 * first use, and makes a `snippet` around the first match. Documents are shared between searches,
 * so the one thing that changes in them later, the blocks, is guarded by a once flag.
 */
#include "messages/messages.h"

#include <functional>

#include <re2/re2.h>

#include "base/utf8.h"
#include "command_runs/command_runs.h"
#include "markdown/inline.h"

namespace quorvel::messages {

namespace {

using agent::Item;
using agent::Provider;

// Other kinds count as activity and are grouped into runs.
bool is_message(const Item& item) {
  return item.kind == "agentMessage" || item.kind == "userMessage" || item.kind == "userCommand";
}

// With user, act1, act2, agent visible, the runs are [0,1), [1,3), [3,4) and the output is agent,
// act2, act1, user; both activity documents carry act1's id as their group.
void add_documents(std::deque<Document>& out, const ChatSource& chat, Provider provider,
                   std::span<const Item> items, const handoff::Texts& texts) {
  // Runs as [first, end) over `items`: a message alone, consecutive activity items together.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::vector<std::size_t> shown;
  shown.reserve(items.size());
  bool in_activity = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A hidden item leaves `in_activity` alone, so activity on both sides of it stays one run.
    if (!handoff::visible(provider, items[i], texts))
      continue;
    const std::size_t at = shown.size();
    shown.push_back(i);
    if (is_message(items[i])) {
      runs.push_back({at, at + 1});
      in_activity = false;
    } else if (in_activity) {
      runs.back().second = at + 1;
    } else {
      runs.push_back({at, at + 1});
      in_activity = true;
    }
  }
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    // The run's first visible item names the group even if it has no text and gets no document
    // itself.
    const Item& first = items[shown[run->first]];
    std::shared_ptr<const std::string> group;
    if (!is_message(first))
      group = std::make_shared<const std::string>(first.id);
    for (std::size_t at = run->second; at > run->first; --at) {
      const Item& item = items[shown[at - 1]];
      if (item.text.empty() && item.description.empty())
        continue;
      // Built in place because the once flag makes a Document impossible to copy or move.
      Document& made = out.emplace_back();
      made.id = MessageId{chat.chat, provider, item.id, group};
      made.kind = item.kind;
      made.text = item.text;
      if (item.kind == "userCommand")
        made.command = item.description;
      made.label = chat.label;
    }
  }
}

// The items after the one named `id`; none found, or no id, gives all of them.
std::size_t after(std::span<const Item> items, const std::optional<std::string>& id) {
  return agent::after_item(items, id).value_or(0);
}

}  // namespace

// Groups are compared by content: documents made by separate calls hold separate strings for the
// same run.
bool MessageId::operator==(const MessageId& other) const {
  const bool same_group = group && other.group ? *group == *other.group : !group && !other.group;
  return chat == other.chat && provider == other.provider && item == other.item && same_group;
}

std::size_t MessageIdHash::operator()(const MessageId& id) const {
  std::size_t hash = std::hash<std::uint64_t>{}(id.chat);
  const auto mix = [&](std::size_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  mix(static_cast<std::size_t>(id.provider));
  mix(std::hash<std::string>{}(id.item));
  // Hashes the group's content, not its pointer, to agree with `operator==`.
  mix(id.group ? std::hash<std::string>{}(*id.group) : 0);
  return hash;
}

const std::vector<std::string>& Document::blocks(const handoff::Texts& texts) const {
  // The first caller's `texts` decide the blocks; later calls get the same ones whatever they
  // pass.
  std::call_once(cut_, [&] {
    if (kind == "userMessage") {
      blocks_ = markdown::searchable_blocks(command_runs::split(text).first);
    } else if (kind == "userCommand") {
      blocks_ = {command, text};
    } else if (kind == "agentMessage") {
      blocks_ = markdown::searchable_blocks(texts.chat_text ? texts.chat_text(text) : text);
    } else {
      blocks_ = {text};
    }
  });
  return blocks_;
}

// Say A was left after a3, B after b2, and A is current with a1 to a5. The first stretch is a4 to
// a5, then come b1 to b2, then a1 to a3, each listed backwards.
Documents documents(const ChatSource& chat, const handoff::Texts& texts) {
  auto out = std::make_shared<std::deque<Document>>();
  if (!chat.saved)
    return out;
  const agent::SavedChat& saved = *chat.saved;
  const Provider current = saved.provider;
  const auto transcript = [&](Provider provider) -> std::span<const Item> {
    if (provider == current)
      return chat.items;
    const auto found = saved.conversations.find(provider);
    return found == saved.conversations.end() ? std::span<const Item>()
                                              : std::span<const Item>(found->second.transcript);
  };

  // Items up to the latest switch away from the current provider belong to that switch's stretch,
  // which the loop below adds.
  std::size_t start = 0;
  for (auto step = saved.switches.rbegin(); step != saved.switches.rend(); ++step)
    if (step->from == current) {
      start = after(chat.items, step->last);
      break;
    }
  add_documents(*out, chat, current, chat.items.subspan(start), texts);

  for (std::size_t j = saved.switches.size(); j > 0; --j) {
    const agent::Switch& step = saved.switches[j - 1];
    const std::span<const Item> items = transcript(step.from);
    // A stretch begins after the item where the previous switch from the same provider ended, or
    // at 0 if there was none.
    std::size_t first = 0;
    for (std::size_t k = j - 1; k > 0; --k)
      if (saved.switches[k - 1].from == step.from) {
        first = after(items, saved.switches[k - 1].last);
        break;
      }
    const std::optional<std::size_t> end = agent::after_item(items, step.last);
    // Without a known last item the stretch has no end, and with `*end` not past `first` it is
    // empty; both are skipped.
    if (!end || *end <= first)
      continue;
    add_documents(*out, chat, step.from, items.subspan(first, *end - first), texts);
  }
  return out;
}

std::vector<Hit> find(const Job& job) {
  std::vector<Hit> hits;
  if (!job.pattern)
    return hits;
  for (const auto& [chat, documents] : job.chats) {
    for (const Document& document : *documents) {
      // Checked before every document so that a superseded job ends soon. Relaxed order is enough,
      // as only the number is compared and no other data depends on it.
      if (job.counter->load(std::memory_order_relaxed) != job.number)
        return hits;
      for (const std::string& block : document.blocks(job.texts)) {
        re2::StringPiece match;
        if (!job.pattern->Match(block, 0, block.size(), RE2::UNANCHORED, &match, 1))
          continue;
        // The match is a view into `block`, so the pointer difference is its byte offset.
        hits.push_back({document.id,
                        snippet(block, static_cast<std::size_t>(match.data() - block.data())),
                        document.label});
        break;
      }
      if (hits.size() > kShownHits)
        return hits;
    }
  }
  return hits;
}

// For ASCII text of 200 bytes and a match at 40, the cut runs from 8 to 140 with an ellipsis at
// both ends.
std::string snippet(std::string_view text, std::size_t start) {
  start = std::min(start, text.size());
  std::size_t from = start;
  for (int count = 0; count < 32 && from > 0; ++count) {
    --from;
    // Bytes of the form 10xxxxxx continue a character; stepping over them keeps the cut from
    // splitting one.
    while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
      --from;
  }
  std::size_t end = start;
  for (int count = 0; count < 100 && end < text.size(); ++count)
    utf8::next(text, end);
  std::string out;
  if (from > 0)
    out += "\u2026";
  bool first = true;
  for (const std::string_view word : utf8::words(text.substr(from, end - from))) {
    if (!first)
      out += ' ';
    out += word;
    first = false;
  }
  if (end < text.size())
    out += "\u2026";
  return out;
}

}  // namespace quorvel::messages
