/*
 * Turns workspace and layout state into what a sidebar shows, keeping no state of its own. The
 * entries from `list_workspaces` feed `chat_statuses`, whose pairs `decision_sequence` narrows to
 * waiting chats for `next_decision` to step through. `filter_entries` and `group_rows` apply one
 * filter at two levels, whole workspaces and single rows, so they should be given the same status
 * and waiting sources. Entries and rows hold pointers into the caller's layouts and must not
 * outlive a change to them.
 */
#include "workspace_list/sidebar_list.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace quorvel::workspace_list {

std::uint64_t display_key(const workspace::WorkspaceInfo& info) {
  // An order of 0 means not placed: a workspace with id 7 and order 0 sorts as 7, between placed
  // ones at 6 and 8.
  return info.order != 0 ? info.order : info.id;
}

Listing list_workspaces(const workspace::WorkspaceInfo& active, const layout::Layout& layout,
                        const std::optional<std::filesystem::path>& project,
                        std::span<const workspace::WorkspaceState> stored) {
  std::vector<Entry> all;
  if (active.is_present(layout, project))
    all.push_back({&active, &layout, &project});
  for (const workspace::WorkspaceState& state : stored)
    all.push_back({&state.info, &state.layout, &state.project});
  // Runs after both sources are gathered, so a closed active workspace is dropped as well.
  std::erase_if(all, [](const Entry& entry) { return entry.info->closed; });
  // Keys can tie, as with order 3 and an unplaced id 3. The stable sort then leaves the active
  // workspace first and the stored ones in list order.
  std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
    return display_key(*a.info) < display_key(*b.info);
  });

  Listing listing;
  for (const Entry& entry : all) {
    // Only the first Meetings workspace in display order is kept; a later one appears in neither
    // field.
    if (!entry.info->meetings)
      listing.entries.push_back(entry);
    else if (!listing.meetings)
      listing.meetings = entry;
  }
  return listing;
}

std::vector<ChatStatus> chat_statuses(std::span<const Entry> entries, const StatusOf& status) {
  std::vector<ChatStatus> out;
  // A chat open in two tabs is listed twice here; `decision_sequence` drops such repeats.
  for (const Entry& entry : entries)
    for (const layout::Pane* pane : entry.layout->root.panes())
      for (const layout::Tab& tab : pane->tabs)
        if (tab.kind == layout::ViewKind::Agent)
          out.push_back({tab.id, status(tab.id)});
  return out;
}

std::vector<std::uint64_t> decision_sequence(std::span<const ChatStatus> statuses,
                                             const std::function<bool(std::uint64_t)>& waits) {
  std::vector<std::uint64_t> out;
  for (const ChatStatus& entry : statuses) {
    // The status is tested first, so `waits` is asked only about chats that need the user.
    if (entry.status != AgentStatus::NeedsYou)
      continue;
    // The first occurrence fixes the place: waiting chats 4, 9, 4 give 4, 9.
    if (std::find(out.begin(), out.end(), entry.chat) != out.end())
      continue;
    if (waits(entry.chat))
      out.push_back(entry.chat);
  }
  return out;
}

std::string_view filter_label(SidebarFilter filter) {
  switch (filter) {
    case SidebarFilter::All:
      return "All";
    case SidebarFilter::NeedsYou:
      return "Needs you";
    case SidebarFilter::Running:
      return "Running";
  }
  // Reached only by a value outside the enumerators.
  return {};
}

std::optional<std::size_t> chip_count(SidebarFilter filter, std::span<const ChatStatus> statuses,
                                      std::size_t decisions) {
  switch (filter) {
    case SidebarFilter::All:
      return std::nullopt;
    // The caller passes this count because the NeedsYou status alone does not prove that a
    // decision is waiting.
    case SidebarFilter::NeedsYou:
      return decisions;
    case SidebarFilter::Running:
      return static_cast<std::size_t>(
          std::count_if(statuses.begin(), statuses.end(),
                        [](const ChatStatus& s) { return s.status == AgentStatus::Running; }));
  }
  return std::nullopt;
}

std::string_view empty_list_text(SidebarFilter filter) {
  switch (filter) {
    case SidebarFilter::All:
      return "Create a workspace to get started.";
    case SidebarFilter::NeedsYou:
      return "No decisions waiting.";
    case SidebarFilter::Running:
      return "No chats match this filter.";
  }
  return {};
}

std::vector<Entry> filter_entries(std::span<const Entry> entries, SidebarFilter filter,
                                  const StatusOf& status, const Waiting& waiting) {
  std::vector<Entry> out;
  for (const Entry& entry : entries) {
    // Under All this starts true, so a workspace without agent tabs stays. Under the other filters
    // one matching agent tab is needed.
    bool keep = filter == SidebarFilter::All;
    for (const layout::Pane* pane : entry.layout->root.panes()) {
      for (const layout::Tab& tab : pane->tabs) {
        // Skipping once `keep` is true stops a later tab that does not match from resetting it.
        if (keep || tab.kind != layout::ViewKind::Agent)
          continue;
        keep = filter == SidebarFilter::NeedsYou ? waiting.contains(tab.id)
                                                 : status(tab.id) == AgentStatus::Running;
      }
    }
    if (keep)
      out.push_back(entry);
  }
  return out;
}

std::optional<std::uint64_t> next_decision(std::span<const std::uint64_t> sequence,
                                           std::optional<std::uint64_t> current) {
  if (sequence.empty())
    return std::nullopt;
  // No current chat is treated like one that is not in the sequence: both give the end and so the
  // first chat.
  const auto at = current ? std::find(sequence.begin(), sequence.end(), *current) : sequence.end();
  if (at == sequence.end())
    return sequence.front();
  if (sequence.size() == 1)
    return std::nullopt;
  const auto next = std::next(at);
  // With 4, 9, 12 the step from 9 gives 12, and from 12 it wraps to 4.
  return next == sequence.end() ? sequence.front() : *next;
}

bool group_collapsed(const workspace::WorkspaceInfo& info, SidebarFilter filter,
                     const std::set<std::uint64_t>& filter_collapsed) {
  // The two sources do not mix: a group with its saved flag set is still drawn open under Running
  // until its id is in the set.
  if (filter == SidebarFilter::All)
    return info.collapsed;
  return filter_collapsed.contains(info.id);
}

Rows group_rows(const layout::Layout& layout, SidebarFilter filter, const StatusOf& status,
                const Waiting& waiting, const ParentOf& parent) {
  std::vector<Row> rows;
  // Filled for all rows before any coordinator is looked up, so a worker may stand before its
  // coordinator in the layout.
  std::map<std::uint64_t, std::size_t> index_of;
  for (const layout::Pane* pane : layout.root.panes()) {
    for (std::size_t at = 0; at < pane->tabs.size(); ++at) {
      const layout::Tab& tab = pane->tabs[at];
      if (tab.kind == layout::ViewKind::Settings)
        continue;
      Row row{pane->id, at, &tab, std::nullopt, false};
      if (tab.kind == layout::ViewKind::Agent)
        row.status = status(tab.id);
      index_of.emplace(tab.id, rows.size());
      rows.push_back(row);
    }
  }

  // Workers follow their coordinator, in their own order; everything else keeps layout order.
  using Key = std::tuple<std::size_t, int, std::size_t>;
  // The key is the leading row's index, 0 for a row in its own place or 1 for a worker, then the
  // row's own index. For A, W, B with W working for B the keys are (0,0,0), (2,1,1), (2,0,2),
  // which sort to A, B, W.
  std::vector<std::pair<Key, Row>> keyed;
  for (std::size_t own = 0; own < rows.size(); ++own) {
    Row row = rows[own];
    Key key{own, 0, own};
    if (row.status) {
      if (const std::optional<std::uint64_t> coordinator = parent(row.tab->id)) {
        const auto found = index_of.find(*coordinator);
        // A coordinator outside this layout, or a chat naming itself, leaves the row in its own
        // place.
        if (found != index_of.end() && *coordinator != row.tab->id) {
          key = {found->second, 1, own};
          row.worker = true;
        }
      }
    }
    keyed.emplace_back(key, row);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  Rows out;
  bool needs_you = false;
  bool running = false;
  for (const auto& [key, row] : keyed) {
    bool keep = false;
    switch (filter) {
      case SidebarFilter::All:
        keep = !row.status || *row.status != AgentStatus::Archived;
        break;
      case SidebarFilter::NeedsYou:
        keep = row.status && waiting.contains(row.tab->id);
        break;
      case SidebarFilter::Running:
        // An empty status never equals Running, so terminal rows drop out.
        keep = row.status == AgentStatus::Running;
        break;
    }
    if (!keep)
      continue;
    // Only rows that passed the filter count towards the group's status.
    needs_you = needs_you || row.status == AgentStatus::NeedsYou;
    running = running || row.status == AgentStatus::Running;
    (row.status == AgentStatus::Closed ? out.closed : out.open).push_back(row);
  }
  // A worker is indented only while its coordinator's row is shown too.
  std::set<std::uint64_t> shown;
  // Both lists are gathered first, since a closed worker can have an open coordinator.
  for (const auto* list : {&out.open, &out.closed})
    for (const Row& row : *list)
      shown.insert(row.tab->id);
  // `worker` was set only where `parent` gave an id, so it must give one again for the same chat
  // here.
  for (auto* list : {&out.open, &out.closed})
    for (Row& row : *list)
      if (row.worker)
        row.worker = shown.contains(*parent(row.tab->id));

  if (needs_you)
    out.status = AgentStatus::NeedsYou;
  else if (running)
    out.status = AgentStatus::Running;
  return out;
}

}  // namespace quorvel::workspace_list
