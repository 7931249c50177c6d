#include "app/chat/history.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/siphash.h"
#include "chat/history_rows.h"
#include "command_runs/command_runs.h"
#include "eta/eta.h"
#include "handoff/handoff.h"

namespace quorvel::app::chat {

namespace {

std::string user_meta(const agent::Item& item) {
  if (item.status == "sending")
    return "Sending…";
  if (item.status == "queued")
    return "Queued";
  return "";
}

chat_ui::Row message_row(const agent::Item& item) {
  chat_ui::Row row;
  row.user = item.kind == "userMessage";
  row.markdown = item.kind == "agentMessage";
  row.text = row.markdown                     ? eta::strip(item.text)
             : row.user || !item.text.empty() ? item.text
                                              : item.command_label();
  // A sent message shows without the command outputs it carried; a run shows its command.
  if (row.user)
    row.text = command_runs::split(item.text).first;
  else if (item.kind == "userCommand")
    row.text = "$ " + item.description + (item.text.empty() ? "" : "\n" + item.text);
  if (row.user)
    row.meta = user_meta(item);
  return row;
}

chat_ui::Row activity_row(std::span<const agent::Item> items, const std::string& key,
                          const std::set<std::string>* expanded) {
  chat_ui::Row row;
  row.kind = chat_ui::Row::Kind::Activity;
  row.text = quorvel::chat::activity_summary(items);
  row.open = expanded && expanded->contains(key);
  if (row.open)
    for (const agent::Item& item : items)
      row.lines.push_back(activity_title(item));
  return row;
}

}  // namespace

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
  return status.empty() ? activity_label(item) : activity_label(item) + " · " + status;
}

std::string switch_label(const agent::Switch& step) {
  std::string label = "Continued with " + std::string(agent::display_name(step.to));
  const std::time_t at = static_cast<std::time_t>(step.at);
  std::tm local{};
  if (static_cast<std::int64_t>(at) != step.at || !localtime_r(&at, &local))
    return label;
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  return label + fmt::format(" · {} {} · {}:{:02} {}", local.tm_mday, kMonths[local.tm_mon], hour,
                             local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

BuiltHistory agent_history(const HistoryInput& in,
                           std::span<const std::shared_ptr<const chat_ui::Row>> previous) {
  quorvel::chat::HistoryInputs inputs;
  inputs.chat = in.saved;
  inputs.items = in.items;
  inputs.facts = in.facts;
  inputs.has_cursor = in.has_cursor;
  inputs.loading = in.loading;
  inputs.base = in.base;
  inputs.revealed = in.revealed;
  const auto texts = handoff::Texts::progress_only();
  quorvel::chat::HistoryBuild built = quorvel::chat::history_rows(inputs, texts);
  // The tail is the list's own row.
  const std::size_t count = built.rows.size() - 1;

  // Rows kept at the same place from either end may be taken over when their hash holds.
  const std::size_t shorter = std::min(previous.size(), count);
  std::size_t prefix = 0;
  while (prefix < shorter && previous[prefix]->key == built.rows[prefix].key)
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         previous[previous.size() - 1 - suffix]->key == built.rows[count - 1 - suffix].key)
    ++suffix;
  const auto kept = [&](std::size_t r) -> const std::shared_ptr<const chat_ui::Row>* {
    if (r < prefix)
      return &previous[r];
    if (r >= count - suffix)
      return &previous[previous.size() - (count - r)];
    return nullptr;
  };

  BuiltHistory out;
  out.reveal = built.reveal;
  out.rows.reserve(count);
  using Kind = quorvel::chat::RowSpec::Kind;
  for (std::size_t r = 0; r < count; ++r) {
    const auto& spec = built.specs[r];
    const std::string& key = built.rows[r].key;
    std::uint64_t hash = built.rows[r].hash;
    std::span<const agent::Item> items = in.items;
    // An earlier part of the current provider's own conversation comes from its items.
    if (spec.kind == Kind::Item && spec.provider != in.saved->provider) {
      const auto found = in.saved->conversations.find(spec.provider);
      if (found != in.saved->conversations.end())
        items = found->second.transcript;
    }
    const bool grouped = spec.kind == Kind::Item || spec.kind == Kind::Current;
    const bool known = spec.kind == Kind::Current && in.facts.size() == in.items.size();
    const bool activity = grouped && !(known ? in.facts[spec.first].message
                                             : quorvel::chat::is_message(items[spec.first]));
    if (activity) {
      // The open flag is not an item field: it joins the hash here.
      base::SipHash13 more;
      more.write_u64(hash);
      more.write_u8(in.expanded && in.expanded->contains(key) ? 1 : 0);
      hash = more.finish();
    }
    built.rows[r].hash = hash;
    if (const auto* same = kept(r); same && (*same)->hash == hash) {
      out.rows.push_back(*same);
      continue;
    }
    chat_ui::Row row;
    if (spec.kind == Kind::Switch) {
      row.kind = chat_ui::Row::Kind::Switch;
      row.provider = in.saved->switches[spec.switch_index].to;
      row.text = switch_label(in.saved->switches[spec.switch_index]);
    } else if (spec.kind == Kind::Earlier) {
      row.kind = chat_ui::Row::Kind::Earlier;
      row.text = "Load earlier messages";
      row.disabled = in.loading;
    } else {
      const auto group = items.subspan(spec.first, spec.end - spec.first);
      row = activity ? activity_row(group, key, in.expanded) : message_row(group.front());
      row.earlier = spec.kind == Kind::Item;
      row.provider = spec.provider;
      row.followed_by_activity = spec.followed_by_activity;
    }
    row.key = key;
    row.hash = hash;
    out.rows.push_back(std::make_shared<const chat_ui::Row>(std::move(row)));
  }
  built.rows.back().hash = 0;
  out.keys = std::move(built.rows);
  return out;
}

std::vector<chat_ui::Row> agent_history(const HistoryInput& in) {
  std::vector<chat_ui::Row> rows;
  for (const auto& row : agent_history(in, {}).rows)
    rows.push_back(*row);
  return rows;
}

std::shared_ptr<const chat_ui::HistoryRows> ChatHistory::render(std::optional<Signature> signature,
                                                                const HistoryInput& in) {
  if (rows_ && signature == signature_)
    return rows_;
  auto next = std::make_shared<chat_ui::HistoryRows>();
  // A new palette changes how every row looks; a hash alone reaches the rows through theirs.
  next->remeasure = rows_ && (signature.has_value() != signature_.has_value() ||
                              (signature && signature_ && signature->first != signature_->first));
  next->signature = signature ? signature->second : 0;
  if (in.saved) {
    std::span<const std::shared_ptr<const chat_ui::Row>> previous;
    if (rows_)
      previous = rows_->rows;
    BuiltHistory built = agent_history(in, previous);
    next->rows = std::move(built.rows);
    next->keys = std::move(built.keys);
    next->reveal = built.reveal;
  } else {
    next->keys = {{"tail", 0}};
  }
  ++builds_;
  signature_ = std::move(signature);
  rows_ = std::move(next);
  return rows_;
}

}  // namespace quorvel::app::chat
