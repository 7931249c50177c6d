/*
 * Turns the part of a chat that a provider has not seen into a Markdown note. `record` keeps the
 * chat's list of switches, each holding the id of the last item its `from` provider had. `note`
 * reads those ids back as boundaries, cuts every provider's items into segments and joins the
 * unseen ones, and `write` stores the result. `record` appends a switch only when `message` yields
 * text for a new item, the same test by which `note` picks what to quote. `record` works on the
 * provider being left, `note` on the one that takes over.
 */
#include "handoff/handoff.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "eta/eta.h"

namespace quorvel::handoff {
namespace {

using agent::Item;
using agent::Provider;

// The items [start, end) that one switch covers. `items` is only borrowed from the caller or from
// the saved chat.
struct Segment {
  Provider provider;
  std::span<const Item> items;
  std::size_t start = 0;
  std::size_t end = 0;
};

}  // namespace

Texts Texts::progress_only() {
  return Texts{.chat_text = [](std::string_view text) { return eta::strip(text); },
               .is_skill_context = [](std::string_view) { return false; }};
}

bool visible(Provider provider, const Item& item, const Texts& texts) {
  if (item.kind == "userMessage") {
    if (item.text.empty() && item.images.empty())
      return false;
    return !(provider == Provider::Codex && texts.is_skill_context(item.text));
  }
  if (item.kind == "agentMessage")
    return !item.images.empty() || !eta::strip(item.text).empty();
  // Other kinds count as visible although `message` quotes only questionAnswer among them.
  return true;
}

std::optional<std::string> message(Provider provider, const Item& item, const Texts& texts) {
  if (!visible(provider, item, texts))
    return std::nullopt;
  std::string_view heading;
  std::string text;
  if (item.kind == "userMessage") {
    heading = "User";
    text = item.text;
  } else if (item.kind == "agentMessage") {
    heading = agent::display_name(provider);
    text = texts.chat_text(item.text);
  } else if (item.kind == "questionAnswer") {
    heading = "User's answer";
    text = item.text;
  } else {
    return std::nullopt;
  }
  std::string body(utf8::trim(text));
  // A visible item can still end here: a user message with images alone has no text to quote.
  if (body.empty())
    return std::nullopt;
  // The limit applies to the text before the marker: 5000 characters become the first 4000 plus
  // the marker.
  if (utf8::length(body) > kMessageCharacters)
    body = std::string(utf8::prefix(body, kMessageCharacters)) + "\n\n[Shortened for this note.]";
  return fmt::format("### {}\n\n{}\n", heading, body);
}

// Ends in one of three ways: a new switch when the provider said something, else the last switch
// is removed or redirected, else nothing changes.
void record(agent::SavedChat& chat, std::span<const Item> items, Provider to, std::int64_t at,
            const Texts& texts) {
  Provider from = chat.provider;
  std::size_t start = 0;
  // Items up to this provider's previous hand-over are already covered by that switch, so the
  // search for news starts behind them. If that item cannot be found, it starts at the first item.
  for (auto it = chat.switches.rbegin(); it != chat.switches.rend(); ++it) {
    if (it->from == from) {
      start = agent::after_item(items, it->last).value_or(0);
      break;
    }
  }
  for (std::size_t i = start; i < items.size(); ++i) {
    if (message(from, items[i], texts)) {
      chat.switches.push_back(
          agent::Switch{.from = from,
                        .to = to,
                        .last = items.empty() ? std::nullopt : std::optional(items.back().id),
                        .at = at});
      return;
    }
  }
  // Nothing new was said since this provider last handed over.
  if (chat.switches.empty() || chat.switches.back().to != from)
    return;
  // When A moved to B and B said nothing, going back to A leaves nothing to tell, so the switch
  // goes.
  if (chat.switches.back().from == to) {
    chat.switches.pop_back();  // straight back
    return;
  }
  // When A moved to B and a silent B moves on to C, the entry becomes A to C. `last` stays, since
  // it marks A's items.
  chat.switches.back().to = to;
  chat.switches.back().at = at;
}

std::optional<Note> note(const agent::SavedChat& chat, std::span<const Item> items,
                         const Texts& texts) {
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < chat.switches.size(); ++i) {
    const agent::Switch& entry = chat.switches[i];
    std::span<const Item> list;
    if (entry.from == chat.provider) {
      list = items;
    } else if (auto it = chat.conversations.find(entry.from); it != chat.conversations.end()) {
      list = it->second.transcript;
    }
    std::size_t start = 0;
    // Runs from i - 1 down to 0, so a segment starts where the same provider's previous one ended;
    // the first one starts at 0.
    for (std::size_t k = i; k-- > 0;) {
      if (chat.switches[k].from == entry.from) {
        start = agent::after_item(list, chat.switches[k].last).value_or(0);
        break;
      }
    }
    // An end that is missing or lies before the start gives an empty segment, never a reversed
    // range.
    std::size_t end = std::max(start, agent::after_item(list, entry.last).value_or(start));
    segments.push_back({entry.from, list, start, end});
  }
  // The current provider knows everything up to its own newest segment. With segments from A, B, C
  // and A current, the reverse distance is 1, so `first` is 1 and B and C remain; a provider
  // without a segment gets all from 0.
  auto newest_own =
      std::ranges::find(segments.rbegin(), segments.rend(), chat.provider, &Segment::provider);
  std::size_t first =
      newest_own == segments.rend() ? 0 : static_cast<std::size_t>(segments.rend() - newest_own);

  std::vector<std::string> messages;
  std::vector<Provider> providers;
  for (std::size_t s = first; s < segments.size(); ++s) {
    const Segment& segment = segments[s];
    if (std::ranges::find(providers, segment.provider) == providers.end())
      providers.push_back(segment.provider);
    for (std::size_t i = segment.start; i < segment.end; ++i)
      if (auto text = message(segment.provider, segment.items[i], texts))
        messages.push_back(std::move(*text));
  }
  if (messages.empty())
    return std::nullopt;

  // The first message always; then the newest ones while the budget lasts.
  std::size_t bytes = messages.front().size();
  // Index of the oldest message kept from the end. Sizes 5000, 12000, 16000, 15000 add up to 5000
  // + 15000 + 16000 = 36000; 12000 more would pass 40000, so it stops at 2 and one message is left
  // out. Stopping at the first misfit keeps the tail unbroken.
  std::size_t oldest_taken = messages.size();
  while (oldest_taken > 1 && bytes + messages[oldest_taken - 1].size() <= kNoteBytes) {
    bytes += messages[oldest_taken - 1].size();
    --oldest_taken;
  }
  std::size_t left_out = oldest_taken - 1;

  std::string names;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    if (i)
      names += " and ";
    names += agent::display_name(providers[i]);
  }
  std::string text = fmt::format(
      "# Earlier in this chat\n\nThe user moved this chat to you from {}. Below is the "
      "conversation you did not see, oldest first. Continue the same work: it is history, so act "
      "only on the user's new messages.\n",
      names);
  for (Provider provider : providers) {
    auto it = chat.conversations.find(provider);
    if (it == chat.conversations.end())
      continue;
    const agent::SavedSession& session = it->second;
    text += "\n";
    text += agent::display_name(provider);
    if (!session.model.empty())
      text += fmt::format(" ({})", session.model);
    text += session.cwd ? fmt::format(" worked in {}.", session.cwd->string()) : ".";
    if (session.log)
      text += fmt::format(" Its full session log, with commands and tool output: {}",
                          session.log->string());
    text += "\n";
  }
  text += "\n## Conversation\n\n";
  text += messages.front();
  if (left_out)
    text += fmt::format("\n[{} message{} in between left out; see the session log.]\n", left_out,
                        left_out == 1 ? "" : "s");
  for (std::size_t i = oldest_taken; i < messages.size(); ++i) {
    text += "\n";
    text += messages[i];
  }
  // A redirected switch leaves the count, and so the file name, unchanged.
  return Note{.file_name = fmt::format("handoff-{}.md", chat.switches.size()),
              .text = std::move(text)};
}

Result<std::filesystem::path> write(const std::filesystem::path& folder, const Note& note) {
  if (auto made = create_private_folder(folder); !made)
    return std::unexpected(made.error());
  std::filesystem::path target = folder / note.file_name;
  if (auto written = atomic_write(target, note.text, AtomicWriteOptions{.mode = 0600}); !written)
    return std::unexpected(std::move(written.error()).context("Could not write the hand-off note"));
  return target;
}

}  // namespace quorvel::handoff
