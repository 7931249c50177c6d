/*
 * Turns a chat's items into the rows of its history list. `history_rows` decides the grouping and
 * order and gives each row a key and a hash; `agent_history` then fills in what each row shows, as
 * a message, a run of activity, a provider switch or the row that loads earlier messages. Values
 * that the items do not hold, such as an opened group or the status line, are mixed into the hash
 * afterwards. The label functions turn item kinds and statuses into the words used in activity
 * rows.
 */
#include "app/chat/history.h"

#include <ctime>

#include <fmt/format.h>

#include "base/siphash.h"
#include "base/utf8.h"
#include "chat/history_rows.h"
#include "command_runs/command_runs.h"
#include "eta/eta.h"
#include "handoff/handoff.h"
#include "orchestration/skills.h"
#include "suggestions/suggestions.h"

namespace quorvel::app::chat {

namespace {

// The chat's latest prompt, which carries the status line; with Codex the injected skill context
// does not count.
const agent::Item* latest_prompt(const HistoryInput& in) {
  // The result points into `in.items`, which lets the caller recognise the prompt's row by
  // address.
  const bool codex = in.saved && in.saved->provider == agent::Provider::Codex;
  for (auto item = in.items.rbegin(); item != in.items.rend(); ++item)
    if (item->kind == "userMessage" && !(codex && orchestration::is_skill_context(item->text)))
      return &*item;
  return nullptr;
}

// Builds one of three shapes: a command run, which returns early without copy text, an answer, or
// a message sent by the user. `progress` marks an intermediate answer, which is shown dimmed.
chat_ui::Row message_row(const agent::Item& item, const HistoryInput& in, bool progress) {
  chat_ui::Row row;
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
    // An item can still say "running" when its run is no longer the current one. With
    // `current_run` naming another item, such a row becomes Left, as does a "detached" one; other
    // statuses give Finished.
    row.run = item.status == "running" && current                     ? chat_ui::RunState::Running
              : item.status == "running" || item.status == "detached" ? chat_ui::RunState::Left
                                                                      : chat_ui::RunState::Finished;
    row.show_terminal = in.run_terminal;
    return row;
  }
  row.copy = copy_text(item);
  if (!row.user) {
    row.text = eta::strip(item.text);
    row.width = in.width;
    if (progress)
      row.dim = in.zed ? 0.85f : 0.65f;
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
  // Tested on the text left after the split, so a message that carried only command outputs and no
  // image cannot be edited.
  row.editable = !in.retired && !orchestration::is_skill_context(item.text) &&
                 (!utf8::trim(text).empty() || !item.images.empty());
  return row;
}

// Needs at least one item, since the first one names the row. Lines and steps are filled in only
// for an open group; a closed one has just its summary.
chat_ui::Row activity_row(std::span<const agent::Item> items, const std::string& key,
                          const std::set<std::string>* expanded) {
  chat_ui::Row row;
  row.kind = chat_ui::Row::Kind::Activity;
  row.item = items.front().id;
  row.text = quorvel::chat::activity_summary(items);
  row.open = expanded && expanded->contains(key);
  if (row.open) {
    for (const agent::Item& item : items) {
      // Messages inside the range are the hidden ones.
      if (quorvel::chat::is_message(item))
        continue;
      row.lines.push_back(activity_title(item));
      // `expanded` cannot be null here, because `row.open` is true only when the set exists and
      // holds the group's key.
      row.steps.push_back(
          {item.id, row.lines.back(), item.text, expanded->contains("activity-item-" + item.id)});
    }
  }
  return row;
}

// What a row shows beyond its items' fields, which its hash already holds.
std::uint64_t with_extras(std::uint64_t hash, const chat_ui::Row& row) {
  // A row is reused while its key and hash are unchanged, so a shown value missing from both
  // hashes would stay stale on screen. Add any new field here unless the item hash covers it.
  base::SipHash13 more;
  more.write_u64(hash);
  more.write_u8(row.open ? 1 : 0);
  more.write_text(row.status);
  more.write_u8(row.editable ? 1 : 0);
  more.write_u8(static_cast<std::uint8_t>(row.run));
  more.write_u8(row.show_terminal ? 1 : 0);
  more.write_u64(static_cast<std::uint64_t>(row.dim * 100));
  more.write_u64(static_cast<std::uint64_t>(row.width));
  more.write_text(row.initials);
  for (const chat_ui::Step& step : row.steps)
    more.write_u8(step.open ? 1 : 0);
  return more.finish();
}

}  // namespace

std::string copy_text(const agent::Item& item) {
  if (item.kind != "agentMessage")
    return item.text;
  // The suggestion block is taken out first and the progress lines are stripped from what remains.
  return eta::strip(suggestions::without_block(item.text));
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
  return "";
}

std::string activity_title(const agent::Item& item) {
  const std::string status = activity_status(item);
  // A status without a word of its own yields no separator either, so the title never ends in a
  // dangling dot.
  return status.empty() ? activity_label(item) : activity_label(item) + " · " + status;
}

std::string switch_label(const agent::Switch& step) {
  std::string label = "Continued with " + std::string(agent::display_name(step.to));
  const std::time_t at = static_cast<std::time_t>(step.at);
  std::tm local{};
  // The round trip catches a time that does not fit `time_t`. That case, like a failed conversion
  // to local time, leaves the label without a date.
  if (static_cast<std::int64_t>(at) != step.at || !localtime_r(&at, &local))
    return label;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Hours run from 12 through 1 to 11: 0:05 becomes 12:05 AM, and 15:07 becomes 3:07 PM.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return label + fmt::format(" · {} {} · {}:{:02} {}", local.tm_mday, kMonths[local.tm_mon], hour,
                             local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

// `in.saved` must be set when the history has switches or earlier conversations, because those
// rows read it directly.
std::vector<chat_ui::Row> agent_history(const HistoryInput& in) {
  quorvel::chat::HistoryInputs inputs;
  inputs.chat = in.saved;
  inputs.items = in.items;
  inputs.has_cursor = in.has_cursor;
  inputs.loading = in.loading;
  inputs.base = in.base;
  const auto texts = handoff::Texts::progress_only();
  const quorvel::chat::HistoryBuild built = quorvel::chat::history_rows(inputs, texts);
  std::vector<chat_ui::Row> rows;
  rows.reserve(built.rows.size());
  // Without a status line there is no need to search for the prompt, and the null pointer matches
  // no row.
  const agent::Item* prompt = in.status.empty() ? nullptr : latest_prompt(in);
  using Kind = quorvel::chat::RowSpec::Kind;
  // `specs` and `rows` run in parallel: entry `r` of one describes what to show, entry `r` of the
  // other its key and hash.
  for (std::size_t r = 0; r < built.specs.size(); ++r) {
    const auto& spec = built.specs[r];
    const std::string& key = built.rows[r].key;
    std::uint64_t hash = built.rows[r].hash;
    chat_ui::Row row;
    if (spec.kind == Kind::Tail) {
      continue;
    } else if (spec.kind == Kind::Switch) {
      row.kind = chat_ui::Row::Kind::Switch;
      row.provider = in.saved->switches[spec.switch_index].to;
      row.text = switch_label(in.saved->switches[spec.switch_index]);
    } else if (spec.kind == Kind::Earlier) {
      row.kind = chat_ui::Row::Kind::Earlier;
      row.text = in.loading ? "Loading earlier messages…" : "Load earlier messages";
    } else {
      std::span<const agent::Item> items = in.items;
      // An earlier part of the current provider's own conversation comes from its items.
      if (spec.kind == Kind::Item && spec.provider != in.saved->provider) {
        const auto found = in.saved->conversations.find(spec.provider);
        if (found == in.saved->conversations.end())
          continue;
        items = found->second.transcript;
      }
      // `end` is one past the last item: first 3 and end 6 give items 3, 4 and 5. A message always
      // forms the row from the front item alone.
      const auto group = items.subspan(spec.first, spec.end - spec.first);
      if (quorvel::chat::is_message(group.front())) {
        row = message_row(group.front(), in, spec.progress);
        // Compared by address, which works because a Current row's group is cut from the same
        // `in.items` that the prompt was found in.
        if (spec.kind == Kind::Current && prompt == &group.front())
          row.status = in.status;
      } else {
        row = activity_row(group, "activity-group-" + group.front().id, in.expanded);
      }
      // Must come after the status is set, or a changed status line would leave the hash as it
      // was.
      hash = with_extras(hash, row);
      row.earlier = spec.kind == Kind::Item;
      row.provider = spec.provider;
      row.followed_by_activity = spec.followed_by_activity;
    }
    row.key = key;
    row.hash = hash;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quorvel::app::chat
