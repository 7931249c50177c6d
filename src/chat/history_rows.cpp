/*
 * Turns a chat's items into the rows its history list draws, giving them keys and hashes by which
 * changes can be found. Earlier conversations come first, a segment and a switch row per provider
 * switch, then a row for loading older turns, the current conversation and the tail. `group`
 * decides which items share a row, and `progress_updates` which answers are followed by another in
 * the same turn. The first `history_rows` builds from nothing; the second keeps rows of the
 * previous build and continues from the start of a turn.
 */
#include "chat/history_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "eta/eta.h"

namespace quorvel::chat {

namespace {

using agent::Item;
using agent::Provider;
// Message items alone, activity items in runs, over the shown items of [first, end).
std::vector<std::pair<std::size_t, std::size_t>> group(Provider provider,
                                                       std::span<const Item> items,
                                                       std::size_t first, std::size_t end,
                                                       const handoff::Texts& texts,
                                                       std::span<const ItemFacts> facts = {}) {
  // A row is a half-open index range. A hidden item neither joins nor ends an activity run:
  // message, tool, hidden, tool gives [0, 1) and [1, 4), so code that walks a range must expect
  // hidden items inside it.
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  rows.reserve(end - first);
  bool in_activity = false;
  const bool known = facts.size() == items.size();
  for (std::size_t i = first; i < end; ++i) {
    if (!(known ? facts[i].shown : handoff::visible(provider, items[i], texts)))
      continue;
    if (known ? facts[i].message : is_message(items[i])) {
      rows.push_back({i, i + 1});
      in_activity = false;
    } else if (in_activity) {
      rows.back().second = i + 1;
    } else {
      rows.push_back({i, i + 1});
      in_activity = true;
    }
  }
  return rows;
}

void hash_bool(base::SipHash13& hash, bool value) {
  hash.write_u8(value ? 1 : 0);
}

// The next row is the one to scroll to when it is the first to hold the revealed message.
void reveal_in(HistoryBuild& built, const HistoryInputs& in, Provider provider,
               std::span<const Item> row) {
  if (built.reveal || !in.revealed || in.revealed->first != provider)
    return;
  // Must run before the row is pushed, since the current row count is the index that row will get.
  for (const Item& item : row)
    if (item.id == in.revealed->second)
      built.reveal = built.rows.size();
}

// The current conversation starts after what was said before the last switch away from it.
std::size_t current_start(const HistoryInputs& in) {
  const agent::SavedChat& chat = *in.chat;
  for (auto step = chat.switches.rbegin(); step != chat.switches.rend(); ++step) {
    if (step->from != chat.provider)
      continue;
    // The newest switch away from this provider counts. If its last item cannot be found, the
    // whole transcript is taken as current.
    if (!in.items.empty())
      return agent::after_item(in.items, step->last).value_or(0);
    break;
  }
  return 0;
}

// The current conversation's rows from item `start` on. A turn's progress flags depend on that
// turn alone, so `start` is the start of the conversation or of a turn.
void add_current_rows(HistoryBuild& built, const HistoryInputs& in, const handoff::Texts& texts,
                      std::size_t start) {
  const Provider current = in.chat->provider;
  const bool known = in.facts.size() == in.items.size();
  const auto flags =
      known ? progress_updates(in.facts.subspan(start)) : progress_updates(in.items.subspan(start));
  const auto current_rows = group(current, in.items, start, in.items.size(), texts, in.facts);
  for (std::size_t r = 0; r < current_rows.size(); ++r) {
    const auto [first, last] = current_rows[r];
    RowSpec spec{RowSpec::Kind::Current, current, first, last, 0,
                 flags[first - start],   false,   {},    0};
    const auto message = [&](std::size_t i) {
      return known ? in.facts[i].message : is_message(in.items[i]);
    };
    spec.followed_by_activity =
        message(first) && r + 1 < current_rows.size() && !message(current_rows[r + 1].first);
    base::SipHash13 hash;
    hash.write_u64(in.base);
    // Hidden items inside a run stay out of the hash, so a change to one does not cause the row to
    // be measured again.
    for (std::size_t i = first; i < last; ++i) {
      if (known) {
        if (in.facts[i].shown)
          hash.write_u64(in.facts[i].hash);
      } else if (handoff::visible(current, in.items[i], texts)) {
        hash_item(hash, in.items[i]);
      }
    }
    hash_bool(hash, spec.progress);
    hash_bool(hash, spec.followed_by_activity);
    reveal_in(built, in, current, in.items.subspan(first, last - first));
    // An activity run is named by its first item, so a run that grows keeps its key and changes
    // its hash alone.
    spec.key = "message-" + in.items[first].id;
    spec.hash = hash.finish();
    built.rows.push_back(std::move(spec));
  }
}

void add_tail(HistoryBuild& built, std::uint64_t hash) {
  RowSpec tail;
  tail.kind = RowSpec::Kind::Tail;
  tail.key = "tail";
  tail.hash = hash;
  built.rows.push_back(std::move(tail));
}

}  // namespace

bool is_message(const Item& item) {
  return item.kind == "agentMessage" || item.kind == "userMessage" || item.kind == "userCommand";
}

void hash_item(base::SipHash13& hash, const Item& item) {
  for (const std::string* text :
       {&item.id, &item.kind, &item.text, &item.status, &item.description})
    hash.write_text(*text);
  for (const auto& time : {item.timestamp, item.completed_at}) {
    // The flag keeps a missing time apart from a time of zero.
    hash_bool(hash, time.has_value());
    if (time)
      hash.write_u64(static_cast<std::uint64_t>(*time));
  }
  hash.write_u64(item.images.size());
  for (const auto& image : item.images)
    hash.write_text(image.string());
}

ItemFacts item_facts(Provider provider, const Item& item, const handoff::Texts& texts) {
  ItemFacts facts;
  base::SipHash13 hash;
  hash_item(hash, item);
  facts.hash = hash.finish();
  facts.shown = handoff::visible(provider, item, texts);
  facts.message = is_message(item);
  facts.turn = item.kind == "userMessage" || item.kind == "questionAnswer";
  // A message that is blank once stripped does not count as an answer, so it cannot turn the one
  // before it into a progress update.
  facts.answer = item.kind == "agentMessage" && !eta::strip(item.text).empty();
  return facts;
}

// Walks backwards, so an answer is flagged when a later one in the same turn was already seen. For
// user, agent A, agent B, A is flagged and B is not; a user message or question answer starts
// over.
std::vector<bool> progress_updates(std::span<const ItemFacts> facts) {
  std::vector<bool> flags(facts.size(), false);
  bool answered = false;
  for (std::size_t i = facts.size(); i > 0; --i) {
    if (facts[i - 1].turn) {
      answered = false;
    } else if (facts[i - 1].answer) {
      flags[i - 1] = answered;
      answered = true;
    }
  }
  return flags;
}

// Applies the same rules straight to the items; its tests must stay in step with `item_facts`, or
// rows would differ with and without facts.
std::vector<bool> progress_updates(std::span<const Item> items) {
  std::vector<bool> flags(items.size(), false);
  bool answered = false;
  for (std::size_t i = items.size(); i > 0; --i) {
    const Item& item = items[i - 1];
    if (item.kind == "userMessage" || item.kind == "questionAnswer") {
      answered = false;
    } else if (item.kind == "agentMessage" && !eta::strip(item.text).empty()) {
      flags[i - 1] = answered;
      answered = true;
    }
  }
  return flags;
}

// Three commands with one failed and none running read "Ran 3 commands · 1 failed". A single item
// of another kind switches the whole run to the "Agent activity" wording.
std::string activity_summary(std::span<const Item> items) {
  const std::size_t count = items.size();
  const bool commands = std::all_of(items.begin(), items.end(), [](const Item& item) {
    return item.kind == "commandExecution" || item.kind == "backgroundShell";
  });
  const auto failed = std::count_if(items.begin(), items.end(),
                                    [](const Item& item) { return item.status == "failed"; });
  std::string text;
  if (commands) {
    const bool running = std::any_of(items.begin(), items.end(), [](const Item& item) {
      return item.status == "running" || item.status == "pending" || item.status == "in_progress" ||
             item.status == "inProgress";
    });
    text =
        fmt::format("{} {} command{}", running ? "Running" : "Ran", count, count == 1 ? "" : "s");
  } else {
    text = fmt::format("Agent activity \u00b7 {} step{}", count, count == 1 ? "" : "s");
  }
  if (failed > 0)
    text += fmt::format(" \u00b7 {} failed", failed);
  return text;
}
HistoryBuild history_rows(const HistoryInputs& in, const handoff::Texts& texts) {
  const agent::SavedChat& chat = *in.chat;
  const Provider current = chat.provider;
  HistoryBuild built;
  // At most one row per item, with the earlier rows, the switches, the load row and the tail.
  built.rows.reserve(in.items.size() + 2 * chat.switches.size() + 2);
  auto transcript_of = [&](Provider provider) -> std::span<const Item> {
    if (provider == current)
      return in.items;
    const auto found = chat.conversations.find(provider);
    if (found == chat.conversations.end())
      return {};
    return found->second.transcript;
  };

  // Earlier conversations, one segment per switch.
  for (std::size_t j = 0; j < chat.switches.size(); ++j) {
    const agent::Switch& step = chat.switches[j];
    const auto items = transcript_of(step.from);
    std::size_t start = 0;
    // A segment begins where the previous switch away from the same provider ended. With switches
    // after a provider's second and fifth items, its segments are [0, 2) and [2, 5).
    for (std::size_t k = j; k > 0; --k) {
      if (chat.switches[k - 1].from != step.from)
        continue;
      start = agent::after_item(items, chat.switches[k - 1].last).value_or(0);
      break;
    }
    // An end item that cannot be found gives an empty segment, and `max` keeps the range from
    // running backwards.
    const std::size_t end = std::max(start, agent::after_item(items, step.last).value_or(start));
    const auto flags = progress_updates(items);
    for (const auto& [first, last] : group(step.from, items, start, end, texts)) {
      RowSpec spec{RowSpec::Kind::Item, step.from, first, last, 0, flags[first], false, {}, 0};
      base::SipHash13 hash;
      hash.write_u64(in.base);
      hash.write_u64(last - first);
      for (std::size_t i = first; i < last; ++i)
        hash_item(hash, items[i]);
      hash_bool(hash, spec.progress);
      reveal_in(built, in, step.from, items.subspan(first, last - first));
      spec.key = fmt::format("switch-{}-{}", built.rows.size(), items[first].id);
      spec.hash = hash.finish();
      built.rows.push_back(std::move(spec));
    }
    base::SipHash13 hash;
    hash.write_u64(in.base);
    hash.write_u8(static_cast<std::uint8_t>(step.to));
    hash.write_u64(static_cast<std::uint64_t>(step.at));
    RowSpec spec;
    spec.kind = RowSpec::Kind::Switch;
    spec.switch_index = j;
    spec.key = fmt::format("switch-{}", j);
    spec.hash = hash.finish();
    built.rows.push_back(std::move(spec));
  }

  if (in.has_cursor) {
    RowSpec spec;
    spec.kind = RowSpec::Kind::Earlier;
    spec.key = "earlier";
    // The hash holds just the loading state, so the row changes when loading starts or ends.
    spec.hash = in.loading ? 1u : 0u;
    built.rows.push_back(std::move(spec));
  }

  add_current_rows(built, in, texts, current_start(in));
  add_tail(built, in.tail);
  return built;
}

// Kept rows are not hashed or searched again, so `previous` must have been built with the same
// base, switches, cursor state and revealed message, and the items before `changed` must be the
// same as then.
HistoryBuild history_rows(const HistoryInputs& in, const handoff::Texts& texts,
                          HistoryBuild previous, std::size_t changed) {
  // Only the current conversation's own rows can be taken over, up to the last prompt before
  // the first changed item: it starts a turn of its own and a row of its own.
  std::size_t keep = 0;
  if (in.facts.size() == in.items.size() && changed >= current_start(in)) {
    for (std::size_t r = previous.rows.size(); r > 0; --r) {
      const RowSpec& spec = previous.rows[r - 1];
      if (spec.kind == RowSpec::Kind::Tail)
        continue;
      if (spec.kind != RowSpec::Kind::Current)
        break;
      const ItemFacts& first = in.facts[spec.first];
      // Flags before a prompt do not depend on what follows it, and since the prompt is a message,
      // the row before it is still not followed by activity.
      if (spec.first < changed && first.shown && first.message && first.turn) {
        keep = r - 1;
        break;
      }
    }
  }
  // Zero means that no prompt was found or that no row stands before it; both take the full build.
  if (keep == 0)
    return history_rows(in, texts);
  // Read before the resize, which removes this row.
  const std::size_t from = previous.rows[keep].first;
  previous.rows.resize(keep);
  // A reveal among the removed rows is dropped, so that `add_current_rows` can find it at its new
  // index.
  if (previous.reveal && *previous.reveal >= keep)
    previous.reveal.reset();
  previous.kept = keep;
  add_current_rows(previous, in, texts, from);
  add_tail(previous, in.tail);
  return previous;
}

}  // namespace quorvel::chat
