/*
 * Builds the rows of a chat's history list and keeps them from one frame to the next. While the
 * signature holds, a render call hands back the last snapshot; otherwise the chat's items go
 * through a build that yields one spec per row, and each spec is either matched to a row of the
 * last snapshot by key and hash or turned into a new row. Rows are immutable and shared between
 * snapshots, so whatever a row draws has to be part of its hash. The build result is kept beside
 * the rows, which lets the next build start at the first changed item as long as the hashed
 * context is the same.
 */
#include "chat/chat_history.h"

#include <algorithm>
#include <ctime>
#include <tuple>

#include <fmt/format.h>

#include "base/siphash.h"
#include "base/utf8.h"
#include "chat/history_rows.h"
#include "command_runs/command_runs.h"
#include "eta/eta.h"
#include "handoff/handoff.h"
#include "orchestration/display.h"
#include "orchestration/skills.h"
#include "suggestions/suggestions.h"

namespace quorvel::chat {

namespace {

// The chat's latest prompt, which carries the status line; with Codex the injected skill context
// does not count.
const agent::Item* latest_prompt(const HistoryInput& in) {
  const bool codex = in.saved && in.saved->provider == agent::Provider::Codex;
  // The result points into in.items, and the build later compares it by address with a row's first
  // item, so a copy of the item would not match.
  for (auto item = in.items.rbegin(); item != in.items.rend(); ++item)
    if (item->kind == "userMessage" && !(codex && orchestration::is_skill_context(item->text)))
      return &*item;
  return nullptr;
}

// Fills one of three shapes: a command returns early, then an answer, and what is left is a
// prompt. Fields a shape does not set keep their defaults, and `progress` matters only to answers.
Row message_row(const agent::Item& item, const HistoryInput& in, bool progress) {
  Row row;
  row.item = item.id;
  row.user = item.kind == "userMessage";
  row.markdown = item.kind == "agentMessage";
  row.images = item.images;
  row.time = item.time_label();
  if (item.kind == "userCommand") {
    // The command line, its state and what it printed so far.
    row.command = true;
    row.text = item.description;
    row.output = item.text;
    const bool current = in.current_run == item.id;
    // A status of "running" is not enough: the item must also be the chat's current run. With
    // current_run absent or naming another item, a "running" command shows as Left.
    row.run = item.status == "running" && current                     ? RunState::Running
              : item.status == "running" || item.status == "detached" ? RunState::Left
                                                                      : RunState::Finished;
    row.show_terminal = in.run_terminal;
    return row;
  }
  // Taken from the whole item, so Copy still gives the full text when the shown text is cut around
  // a question or loses its command outputs below.
  row.copy = copy_text(item);
  if (!row.user) {
    row.text = display_text(item.text);
    row.width = in.width;
    if (progress)
      row.dim = in.zed ? 0.85f : 0.65f;
    // Replaces the display text set above. The question's range counts bytes of the raw item text,
    // so the cut is made on item.text and not on the display text.
    if (in.embedded && in.embedded->item == item.id) {
      row.embeds = true;
      std::tie(row.text, row.after) = around_question(item.text, *in.embedded);
    }
    return row;
  }
  // A sent message shows without the command outputs it carried.
  const auto [text, outputs] = command_runs::split(item.text);
  row.text = text;
  row.outputs = outputs;
  row.initials = in.initials;
  if (item.status == "queued" || item.status == "sending")
    row.meta = row.time.value_or("");
  if (item.status == "unconfirmed")
    row.warning = "Delivery unconfirmed. Reconnect to check.";
  else if (item.status == "failed")
    row.warning = "Not sent. Copy this message to try again.";
  // A prompt that carried nothing but command outputs has an empty text after the split, so it is
  // editable only if it also has images.
  row.editable = !in.retired && !orchestration::is_skill_context(item.text) &&
                 (!utf8::trim(text).empty() || !item.images.empty());
  return row;
}

// Needs at least one item, since the first one gives the row its id. `expanded` may be null, which
// reads as closed.
Row activity_row(std::span<const agent::Item> items, const std::string& key,
                 const std::set<std::string>* expanded) {
  Row row;
  row.kind = Row::Kind::Activity;
  row.item = items.front().id;
  row.text = activity_summary(items);
  row.open = expanded && expanded->contains(key);
  // An open row implies that `expanded` is not null, so the steps can look up their own toggles in
  // it. A closed row carries no lines or steps, only the summary.
  if (row.open) {
    for (const agent::Item& item : items) {
      // Messages inside the range are the hidden ones.
      if (is_message(item))
        continue;
      row.lines.push_back(activity_title(item));
      row.steps.push_back(
          {item.id, row.lines.back(), item.text, expanded->contains("activity-item-" + item.id)});
    }
  }
  return row;
}

// A UTF-8 continuation byte has the form 10xxxxxx. In "é", bytes C3 A9, offset 0 gives C3 & C0 =
// C0, a boundary; offset 1 gives A9 & C0 = 80, which is inside the character. The end of the text
// counts as a boundary, and testing it first keeps the index in range.
bool on_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// A part of an answer as it is shown: nothing when it is only white space, otherwise without a
// follow-up suggestion block at its end and without progress lines.
std::string shown_part(std::string_view part) {
  if (utf8::trim(part).empty())
    return {};
  return eta::strip(suggestions::without_block(std::string(part)));
}

}  // namespace

std::pair<std::string, std::string> around_question(const std::string& text,
                                                    const Embedded& embedded) {
  // The end is clamped to the text first and the start to that end, so start <= end <= size holds
  // and neither substr can throw. For a text of 10 bytes, start 12 and end 8 both become 8. With
  // neither given, the question covers the whole text and both parts are empty.
  const std::size_t end = std::min(embedded.end.value_or(text.size()), text.size());
  const std::size_t start = std::min(embedded.start.value_or(0), end);
  std::pair<std::string, std::string> parts;
  if (on_boundary(text, start))
    parts.first = shown_part(std::string_view(text).substr(0, start));
  if (on_boundary(text, end))
    parts.second = shown_part(std::string_view(text).substr(end));
  return parts;
}

std::string copy_text(const agent::Item& item) {
  if (item.kind != "agentMessage")
    return item.text;
  return eta::strip(suggestions::without_block(item.text));
}

std::string display_text(std::string_view text) {
  return orchestration::chat_text(text);
}

// The build is told that nothing is skill context, so such messages are not hidden on that ground.
// The checks are made here instead: latest_prompt passes over them for Codex, and message_row
// makes them not editable.
handoff::Texts shown_texts() {
  return handoff::Texts{.chat_text = orchestration::chat_text,
                        .is_skill_context = [](std::string_view) { return false; }};
}

std::string activity_label(const agent::Item& item) {
  const std::string& kind = item.kind;
  if (kind == "reasoning")
    return "Thinking";
  if (kind == "webSearch")
    return "Web search";
  if (kind == "fileChange")
    return "File changes";
  if (kind == "mcpToolCall")
    return "Tool call";
  if (kind == "backgroundTask" || kind == "backgroundShell" || kind == "commandExecution")
    return item.command_label();
  if (kind == "plan")
    return "Plan";
  // A kind added by an agent after this list was written still says what it is.
  return kind;
}

std::string activity_status(const agent::Item& item) {
  const std::string& status = item.status;
  if (status == "completed")
    return "Completed";
  if (status == "running" || status == "inProgress" || status == "in_progress")
    return "Running";
  if (status == "pending")
    return "Pending";
  if (status == "failed")
    return "Failed";
  if (status == "declined")
    return "Declined";
  if (status == "cancelled" || status == "canceled" || status == "interrupted")
    return "Stopped";
  // activity_title takes the empty string as the sign to leave out the separator as well.
  return "";
}

std::string activity_title(const agent::Item& item) {
  const std::string status = activity_status(item);
  return status.empty() ? activity_label(item) : activity_label(item) + " · " + status;
}

std::string switch_label(const agent::Switch& step) {
  std::string label = "Continued with " + std::string(agent::display_name(step.to));
  const std::time_t at = static_cast<std::time_t>(step.at);
  std::tm local{};
  // Two ways a time cannot be shown: the value does not survive the conversion to time_t, or
  // localtime_r cannot express it and returns null. `local` is read only after both tests.
  if (static_cast<std::int64_t>(at) != step.at || !localtime_r(&at, &local))
    return label;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hours 0 and 12 both read as 12: 00:05 becomes "12:05 AM", 12:05 becomes "12:05 PM" and 15:07
  // becomes "3:07 PM".
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return label + fmt::format(" · {} {} · {}:{:02} {}", local.tm_mday, kMonths[local.tm_mon], hour,
                             local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

// With `resume`, `previous` must be the snapshot made together with the resumed build, because its
// leading rows are taken over by position without comparing keys or hashes. in.saved must be set:
// rows of earlier conversations and switches are read through it.
BuiltHistory agent_history(const HistoryInput& in, const HistoryRows* previous,
                           std::optional<Resume> resume) {
  HistoryInputs inputs;
  inputs.chat = in.saved;
  inputs.items = in.items;
  inputs.facts = in.facts;
  inputs.has_cursor = in.has_cursor;
  inputs.loading = in.loading;
  inputs.base = in.base;
  inputs.revealed = in.revealed;
  const auto texts = shown_texts();
  // Moving the build out leaves the optional itself engaged, so it can still be tested below to
  // tell whether leading rows were taken over.
  HistoryBuild built = resume
                           ? history_rows(inputs, texts, std::move(resume->build), resume->changed)
                           : history_rows(inputs, texts);
  // The tail is the list's own row.
  const std::size_t count = built.rows.size() - 1;
  const std::span<const std::shared_ptr<const Row>> before =
      previous ? std::span<const std::shared_ptr<const Row>>(previous->rows)
               : std::span<const std::shared_ptr<const Row>>();

  BuiltHistory out;
  out.reveal = built.reveal;
  // Without a status line there is no prompt to find, and no row gets the status word in its hash.
  const agent::Item* prompt = in.status.empty() ? nullptr : latest_prompt(in);
  // Rows the build took over are the last snapshot's. None of them carries the status line: they
  // end before a shown prompt that is still there, and the latest prompt is that one or later.
  const std::size_t taken = resume ? std::min(built.kept, before.size()) : 0;

  // Rows kept at the same place from either end may be taken over when their hash holds.
  const std::size_t shorter = std::min(before.size(), count);
  std::size_t prefix = taken;
  while (prefix < shorter && before[prefix]->key == built.rows[prefix].key)
    ++prefix;
  // The suffix may only use old rows the prefix left over, so no old row is matched twice.
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix]->key == built.rows[count - 1 - suffix].key)
    ++suffix;
  // Maps a new row's place to the old row with the same key, or null. With old keys A B C D and
  // new keys A B X C D, the prefix is 2 and the suffix 2: row 2 (X) has no match, and row 3 maps
  // to old row 4 - (5 - 3) = 2, which is C.
  const auto kept = [&](std::size_t r) -> const std::shared_ptr<const Row>* {
    if (r < prefix)
      return &before[r];
    if (r >= count - suffix)
      return &before[before.size() - (count - r)];
    return nullptr;
  };

  out.rows.reserve(count);
  out.keys.reserve(count + 1);
  if (taken > 0) {
    out.rows.insert(out.rows.end(), before.begin(), before.begin() + taken);
    out.keys.insert(out.keys.end(), previous->keys.begin(), previous->keys.begin() + taken);
  }
  // What every message row reads of the chat beyond its items.
  base::SipHash13 shared;
  // Mixed into message rows only, since activity_row reads none of these values. A field newly
  // read by message_row has to be hashed here or in the loop, or old rows would be reused with
  // stale content.
  shared.write_u8(in.retired ? 1 : 0);
  shared.write_u8(in.run_terminal ? 1 : 0);
  shared.write_u8(in.zed ? 1 : 0);
  shared.write_u64(static_cast<std::uint64_t>(in.width));
  shared.write_text(in.initials);
  const std::uint64_t context = shared.finish();
  base::SipHash13 status_hash;
  status_hash.write_text(in.status);
  // Never 0, 1, 2 or 3, so it cannot be mistaken for the flags it is combined with.
  const std::uint64_t status_word = status_hash.finish() | 4;
  using Kind = RowSpec::Kind;
  for (std::size_t r = taken; r < count; ++r) {
    const RowSpec& spec = built.rows[r];
    const std::string& key = spec.key;
    std::uint64_t hash = spec.hash;
    std::span<const agent::Item> items = in.items;
    // An earlier part of the current provider's own conversation comes from its items.
    if (spec.kind == Kind::Item && spec.provider != in.saved->provider) {
      // The spec's first and end index into whichever list is chosen here.
      const auto found = in.saved->conversations.find(spec.provider);
      if (found != in.saved->conversations.end())
        items = found->second.transcript;
    }
    // Switch and load rows have no items; their hash is the spec's as it stands.
    const bool grouped = spec.kind == Kind::Item || spec.kind == Kind::Current;
    // The facts run parallel to in.items, so they can be indexed only for current rows and only
    // when there is one per item. Otherwise the item itself is asked.
    const bool known = spec.kind == Kind::Current && in.facts.size() == in.items.size();
    const bool activity =
        grouped && !(known ? in.facts[spec.first].message : is_message(items[spec.first]));
    // What a row shows beyond its items' fields joins its hash before a kept row is looked for.
    std::span<const agent::Item> group;
    bool lit = false;
    if (grouped) {
      group = items.subspan(spec.first, spec.end - spec.first);
      lit = !in.highlighted.empty() &&
            std::any_of(group.begin(), group.end(),
                        [&](const agent::Item& item) { return item.id == in.highlighted; });
      base::SipHash13 more;
      more.write_u64(hash);
      more.write_u8(lit ? 1 : 0);
      if (activity) {
        // Item toggles are hashed only while the group is open, because a closed row does not show
        // them. Toggling an item in a closed group therefore leaves its row reusable.
        const bool open =
            in.expanded && in.expanded->contains("activity-group-" + group.front().id);
        more.write_u8(open ? 1 : 0);
        if (open)
          for (const agent::Item& item : group)
            more.write_u8(in.expanded->contains("activity-item-" + item.id) ? 1 : 0);
      } else {
        const agent::Item& first = group.front();
        const bool status = spec.kind == Kind::Current && prompt == &first;
        more.write_u64(context);
        // Without the status line this is 0, 1 for the current run, 2 for a progress answer, or 3
        // for both. With it, bit 2 stays set because the flags touch only the two lowest bits.
        more.write_u64((status ? status_word : 0) ^ (in.current_run == first.id ? 1 : 0) ^
                       (spec.progress ? 2 : 0));
        // Absent ends are written as the values around_question falls back to, so an absent end
        // and one given as the text's size hash alike, as they cut alike.
        if (in.embedded && in.embedded->item == first.id) {
          more.write_u64(in.embedded->start.value_or(0));
          more.write_u64(in.embedded->end.value_or(first.text.size()));
        }
      }
      hash = more.finish();
    }
    if (const auto* same = kept(r); same && (*same)->hash == hash) {
      out.rows.push_back(*same);
      out.keys.push_back({out.rows.back()->key, hash});
      continue;
    }
    Row row;
    if (spec.kind == Kind::Switch) {
      row.kind = Row::Kind::Switch;
      row.provider = in.saved->switches[spec.switch_index].to;
      row.text = switch_label(in.saved->switches[spec.switch_index]);
    } else if (spec.kind == Kind::Earlier) {
      row.kind = Row::Kind::Earlier;
      row.text = "Load earlier messages";
      row.disabled = in.loading;
    } else {
      if (!activity) {
        row = message_row(group.front(), in, spec.progress);
        // Must stay the same condition as the one hashed above, or a kept row could show an old
        // status line.
        if (spec.kind == Kind::Current && prompt == &group.front())
          row.status = in.status;
      } else {
        row = activity_row(group, "activity-group-" + group.front().id, in.expanded);
      }
      // Set after the helpers, because assigning their result replaces the whole row.
      row.earlier = spec.kind == Kind::Item;
      row.provider = spec.provider;
      row.followed_by_activity = spec.followed_by_activity;
      row.highlight = lit;
    }
    row.key = key;
    row.hash = hash;
    out.rows.push_back(std::make_shared<const Row>(std::move(row)));
    // The key is taken from the stored row and not from the spec, so its text belongs to a row
    // that the snapshot keeps alive.
    out.keys.push_back({out.rows.back()->key, hash});
  }
  out.keys.push_back({"tail", 0});
  // Moved only after the loop, which reads the specs by reference.
  out.build = std::move(built);
  return out;
}

// A full build with no snapshot to take rows from, each row copied out of its shared pointer.
std::vector<Row> agent_history(const HistoryInput& in) {
  std::vector<Row> rows;
  for (const auto& row : agent_history(in, nullptr, std::nullopt).rows)
    rows.push_back(*row);
  return rows;
}

namespace {

// Everything the rows read beyond the current conversation's items: while it holds, a new build
// starts from the turn of the first changed item.
std::uint64_t context_of(const HistoryInput& in) {
  base::SipHash13 hash;
  const agent::SavedChat& saved = *in.saved;
  hash.write_u8(static_cast<std::uint8_t>(saved.provider));
  // The count goes before the entries so that they cannot run into the fields that follow.
  hash.write_u64(saved.switches.size());
  for (const agent::Switch& step : saved.switches) {
    hash.write_u8(static_cast<std::uint8_t>(step.from));
    hash.write_u8(static_cast<std::uint8_t>(step.to));
    hash.write_text(step.last.value_or(""));
    // Tells an absent value from an empty string, which the line above writes alike.
    hash.write_u8(step.last ? 1 : 0);
    hash.write_u64(static_cast<std::uint64_t>(step.at));
  }
  for (const auto& [provider, conversation] : saved.conversations) {
    hash.write_u8(static_cast<std::uint8_t>(provider));
    // A stored transcript counts by its length alone; its texts are not read here.
    hash.write_u64(conversation.transcript.size());
  }
  hash.write_u64(in.expanded ? in.expanded->size() : 0);
  // A std::set iterates in sorted order, so the same open keys give the same hash whatever order
  // they were opened in.
  if (in.expanded)
    for (const std::string& key : *in.expanded)
      hash.write_text(key);
  hash.write_u8(in.has_cursor ? 1 : 0);
  hash.write_u8(in.loading ? 1 : 0);
  hash.write_u64(in.base);
  hash.write_u8(in.revealed ? 1 : 0);
  if (in.revealed) {
    hash.write_u8(static_cast<std::uint8_t>(in.revealed->first));
    hash.write_text(in.revealed->second);
  }
  hash.write_text(in.status);
  hash.write_text(in.highlighted);
  hash.write_u8(in.embedded ? 1 : 0);
  if (in.embedded) {
    hash.write_text(in.embedded->item);
    hash.write_u64(in.embedded->start.value_or(0));
    // The message's text is not looked up here, so an absent end is written as the largest value
    // instead of the text's size.
    hash.write_u64(in.embedded->end.value_or(SIZE_MAX));
  }
  hash.write_u8(in.retired ? 1 : 0);
  hash.write_u8(in.current_run ? 1 : 0);
  hash.write_text(in.current_run.value_or(""));
  hash.write_u8(in.run_terminal ? 1 : 0);
  hash.write_u8(in.zed ? 1 : 0);
  hash.write_u64(static_cast<std::uint64_t>(in.width));
  hash.write_text(in.initials);
  return hash.finish();
}

}  // namespace

std::shared_ptr<const HistoryRows> ChatHistory::render(std::optional<Signature> signature,
                                                       const HistoryInput& in) {
  // Two absent signatures also count as equal, so a chat without one keeps its snapshot. This
  // return comes before the item cache is asked for changes, leaving them to the next build.
  if (rows_ && signature == signature_)
    return rows_;
  auto next = std::make_shared<HistoryRows>();
  // A new palette changes how every row looks; a hash alone reaches the rows through theirs.
  next->remeasure = rows_ && (signature.has_value() != signature_.has_value() ||
                              (signature && signature_ && signature->first != signature_->first));
  next->signature = signature ? signature->second : 0;
  const std::size_t changed = items_.take_changed();
  if (in.saved) {
    const std::uint64_t context = context_of(in);
    std::optional<Resume> resume;
    // Resuming needs the last rows, the build they came from, an unchanged context and an item
    // cache that holds these facts. If one is missing, the build starts over but can still reuse
    // rows by key and hash. build_ is moved from here and must not be read until it is assigned
    // again below.
    if (rows_ && build_ && context == context_ && items_.holds(in.facts))
      resume = Resume{std::move(*build_), changed};
    BuiltHistory built = agent_history(in, rows_.get(), std::move(resume));
    next->rows = std::move(built.rows);
    next->keys = std::move(built.keys);
    next->reveal = built.reveal;
    build_ = std::move(built.build);
    context_ = context;
  } else {
    // Without a saved chat the snapshot has no rows, only the tail's key. Dropping the build keeps
    // the next call from resuming on it.
    next->key_rows();
    build_.reset();
  }
  ++builds_;
  // The old signature and rows are replaced last, since the steps above compare with them. A
  // caller still holding the old snapshot keeps it alive through its shared pointer.
  signature_ = std::move(signature);
  rows_ = std::move(next);
  return rows_;
}

}  // namespace quorvel::chat
