/*
 * Checks how the sidebar turns workspaces into a list, filters it, counts chats, walks through
 * waiting decisions and lays out the rows of one group. The data flows in stages:
 * `list_workspaces` yields entries, `chat_statuses` reads the chats out of them,
 * `decision_sequence` narrows those to the waiting ones, and the result feeds both the filter and
 * the chip counts. Chat status and parentage come in as callbacks, so plain maps and lambdas can
 * stand in for live agents. The helpers `ids` and `picture` reduce results to values that compare
 * in one line.
 */
#include "workspace_list/sidebar_list.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvel::workspace_list {
namespace {

using layout::ViewKind;
using workspace::WorkspaceInfo;
using workspace::WorkspaceState;

// A stored workspace with the given agent tabs (ids from `first`) in one pane.
WorkspaceState stored(std::uint64_t id, std::uint64_t order, std::vector<std::uint64_t> agents = {},
                      bool closed = false, bool meetings = false) {
  WorkspaceState state;
  state.info.id = id;
  state.info.name = "w" + std::to_string(id);
  state.info.order = order;
  state.info.closed = closed;
  state.info.meetings = meetings;
  // The pane id and the counter both derive from the workspace id, so workspace 2 gets pane 200
  // and counter 250. Panes of different workspaces therefore stay distinct, and the two-digit tab
  // ids used below do not collide with them.
  layout::Pane pane{id * 100, {}, 0};
  for (std::uint64_t tab : agents)
    pane.tabs.push_back({tab, ViewKind::Agent, "", "", layout::WorkspaceMode::Chat});
  state.layout.root = layout::Node(pane);
  state.layout.active_pane = pane.id;
  state.layout.next_id = id * 100 + 50;
  return state;
}

std::vector<std::uint64_t> ids(std::span<const Entry> entries) {
  std::vector<std::uint64_t> out;
  for (const Entry& entry : entries)
    out.push_back(entry.info->id);
  return out;
}

TEST(SidebarList, OrderClosedAndMeetings) {
  struct Case {
    const char* name;
    bool active_present;
    std::uint64_t active_order;
    std::vector<WorkspaceState> stored;
    std::vector<std::uint64_t> listed;
    std::optional<std::uint64_t> meetings;
  };
  // The sort key is the order, or the id when the order is 0. In the second case workspace 7 has
  // key 5 and workspace 3 has key 3, giving 1, 3, 7. In the last case two workspaces are marked
  // for meetings: the first becomes the meetings entry, and the other is not listed either.
  const std::vector<Case> cases{
      {"unplaced ones by id", true, 0, {stored(7, 0), stored(3, 0)}, {1, 3, 7}, {}},
      {"an order beats an id", true, 0, {stored(7, 5), stored(3, 0)}, {1, 3, 7}, {}},
      {"placed ones by order", true, 3, {stored(7, 1), stored(3, 2)}, {7, 3, 1}, {}},
      {"equal keys keep the active one first", true, 4, {stored(4, 0)}, {1, 4}, {}},
      {"an empty active one is left out", false, 0, {stored(2, 0)}, {2}, {}},
      {"closed ones are never listed", true, 0, {stored(2, 0, {}, true), stored(3, 0)}, {1, 3}, {}},
      {"the meetings workspace is set aside",
       true,
       0,
       {stored(2, 0, {}, false, true), stored(3, 0), stored(4, 0, {}, false, true)},
       {1, 3},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceInfo active;
    active.id = 1;
    active.order = c.active_order;
    // With no project and an untouched layout, the name is the one thing that makes the active
    // workspace count as present in this test.
    if (c.active_present)
      active.name = "active";
    const layout::Layout layout = layout::Layout::initial();
    const std::optional<std::filesystem::path> project;
    const Listing listing = list_workspaces(active, layout, project, c.stored);
    EXPECT_EQ(ids(listing.entries), c.listed);
    EXPECT_EQ(listing.meetings ? std::optional(listing.meetings->info->id) : std::nullopt,
              c.meetings);
  }
}

TEST(SidebarList, FiltersCountsAndDecisions) {
  // Workspace 2: chats 21 (running) and 22 (needs you, waiting); 3: 31 (archived) and 32
  // (needs you, nothing waiting); 4: a terminal only.
  const std::vector<WorkspaceState> all{stored(2, 0, {21, 22}), stored(3, 0, {31, 32}),
                                        stored(4, 0)};
  std::vector<WorkspaceState> with_terminal = all;
  // Index 2 is workspace 4, which has no chats, so it can show up under All but under neither of
  // the other filters.
  with_terminal[2].layout.root.as_pane()->tabs.push_back({41, ViewKind::Terminal});
  const std::map<std::uint64_t, AgentStatus> statuses{{21, AgentStatus::Running},
                                                      {22, AgentStatus::NeedsYou},
                                                      {31, AgentStatus::Archived},
                                                      {32, AgentStatus::NeedsYou}};
  // `at` throws for an id that is not in the map, so asking for the status of terminal 41 would
  // fail the test. Status lookups have to stay limited to agent tabs.
  const StatusOf status = [&](std::uint64_t chat) { return statuses.at(chat); };
  WorkspaceInfo active;
  const layout::Layout layout = layout::Layout::initial();
  const std::optional<std::filesystem::path> project;
  const Listing listing = list_workspaces(active, layout, project, with_terminal);

  // Chats come out in list order and then tab order, with archived ones included; leaving those
  // out is up to later steps.
  const std::vector<ChatStatus> chats = chat_statuses(listing.entries, status);
  EXPECT_EQ(chats, (std::vector<ChatStatus>{{21, AgentStatus::Running},
                                            {22, AgentStatus::NeedsYou},
                                            {31, AgentStatus::Archived},
                                            {32, AgentStatus::NeedsYou}}));
  // Both conditions must hold: 22 needs you and is waiting, 32 needs you but the predicate rejects
  // it, and 21 passes the predicate but is running.
  const std::vector<std::uint64_t> sequence =
      decision_sequence(chats, [](std::uint64_t chat) { return chat != 32; });
  EXPECT_EQ(sequence, std::vector<std::uint64_t>{22});
  const Waiting waiting(sequence.begin(), sequence.end());

  struct Case {
    SidebarFilter filter;
    std::vector<std::uint64_t> listed;
    std::optional<std::size_t> count;
    std::string_view label;
  };
  // Workspace 3 is absent under "Needs you" although chat 32 has that status, because the waiting
  // set decides and holds just 22. The count for that chip is the length of the sequence, while
  // the running count is taken from the chat statuses.
  const std::vector<Case> cases{
      {SidebarFilter::All, {2, 3, 4}, std::nullopt, "All"},
      {SidebarFilter::NeedsYou, {2}, 1, "Needs you"},
      {SidebarFilter::Running, {2}, 1, "Running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ids(filter_entries(listing.entries, c.filter, status, waiting)), c.listed);
    EXPECT_EQ(chip_count(c.filter, chats, sequence.size()), c.count);
    EXPECT_EQ(filter_label(c.filter), c.label);
  }
  // Counts stay numbers when nothing runs.
  EXPECT_EQ(chip_count(SidebarFilter::Running, {}, 0), 0u);
  EXPECT_EQ(empty_list_text(SidebarFilter::NeedsYou), "No decisions waiting.");
  EXPECT_EQ(empty_list_text(SidebarFilter::Running), "No chats match this filter.");
  EXPECT_EQ(empty_list_text(SidebarFilter::All), "Create a workspace to get started.");
}

TEST(SidebarList, NextDecisionCycles) {
  const std::vector<std::uint64_t> abc{10, 20, 30};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sequence;
    std::optional<std::uint64_t> current;
    std::optional<std::uint64_t> next;
  };
  // The search begins after the current chat and wraps at the end. With {10} and current 10 the
  // wrap would land on the same chat, so the answer is none, and a button would have nowhere to
  // go.
  const std::vector<Case> cases{
      {"A gives B", abc, 10, 20},
      {"B gives C", abc, 20, 30},
      {"C wraps to A", abc, 30, 10},
      {"no current chat gives the first", abc, std::nullopt, 10},
      {"a chat outside the sequence gives the first", abc, 99, 10},
      {"only the current chat gives none", {10}, 10, std::nullopt},
      {"one other chat is the target", {10}, 20, 10},
      {"an empty sequence gives none", {}, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_decision(c.sequence, c.current), c.next);
  }
  // Following the button around: A, B, C, A.
  std::optional<std::uint64_t> at = next_decision(abc, std::nullopt);
  std::vector<std::uint64_t> visited;
  for (int i = 0; i < 4; ++i) {
    // The dereference holds because a sequence of three has another chat to offer at each step.
    visited.push_back(*at);
    at = next_decision(abc, at);
  }
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{10, 20, 30, 10}));
}

TEST(SidebarList, GroupCollapse) {
  WorkspaceInfo info;
  info.id = 5;
  info.collapsed = true;
  // Under All the workspace's own flag decides. Under another filter that flag is ignored and the
  // set of ids passed in decides instead, so folding a group in a filtered view leaves its normal
  // state alone.
  EXPECT_TRUE(group_collapsed(info, SidebarFilter::All, {}));
  EXPECT_FALSE(group_collapsed(info, SidebarFilter::Running, {}));
  EXPECT_TRUE(group_collapsed(info, SidebarFilter::Running, {5}));
  info.collapsed = false;
  // The reverse check: an id in the filtered set has no effect under All.
  EXPECT_FALSE(group_collapsed(info, SidebarFilter::All, {5}));
}

// Two panes: [1 orchestrator, 2 terminal, 3 archived] and [4 worker of 1, 5 closed, 6 worker of
// a chat elsewhere, 7 settings].
layout::Layout rows_layout() {
  layout::Pane left{100, {{1, ViewKind::Agent}, {2, ViewKind::Terminal}, {3, ViewKind::Agent}}, 0};
  layout::Pane right{
      200,
      {{4, ViewKind::Agent}, {5, ViewKind::Agent}, {6, ViewKind::Agent}, {7, ViewKind::Settings}},
      0};
  layout::Layout layout;
  // Worker 4 sits in a different pane from its coordinator 1, so the rows can be grouped properly
  // only by looking across the whole layout and not pane by pane.
  layout.root = layout::Node(layout::Split(layout::Axis::Horizontal, left, right));
  layout.active_pane = 100;
  layout.next_id = 300;
  return layout;
}

// Writes open rows, a bar, then closed rows, with "w" after a worker shown beneath its
// coordinator. "1 4w 2 6 |5 " means four open rows and one closed; each id is followed by a space,
// which the expected strings must include.
std::string picture(const Rows& rows) {
  std::string out;
  for (const auto* list : {&rows.open, &rows.closed}) {
    // Compares addresses to spot the second list, so the bar appears even when there are no closed
    // rows.
    if (list == &rows.closed)
      out += "|";
    for (const Row& row : *list)
      out += std::to_string(row.tab->id) + (row.worker ? "w" : "") + " ";
  }
  return out;
}

TEST(SidebarList, GroupRows) {
  const layout::Layout layout = rows_layout();
  const std::map<std::uint64_t, AgentStatus> statuses{{1, AgentStatus::Running},
                                                      {3, AgentStatus::Archived},
                                                      {4, AgentStatus::NeedsYou},
                                                      {5, AgentStatus::Closed},
                                                      {6, AgentStatus::Running}};
  // Tabs 2 and 7 are missing from the map on purpose for this check: `at` would throw if a
  // terminal or settings tab were treated as a chat.
  const StatusOf status = [&](std::uint64_t chat) { return statuses.at(chat); };
  const ParentOf parent = [](std::uint64_t chat) -> std::optional<std::uint64_t> {
    if (chat == 4)
      return 1;
    // 999 is not in the layout, so chat 6 has a parent but no row to follow.
    if (chat == 6)
      return 999;
    return std::nullopt;
  };
  struct Case {
    SidebarFilter filter;
    Waiting waiting;
    std::string rows;
    std::optional<AgentStatus> status;
  };
  const std::vector<Case> cases{
      // The worker follows its coordinator; the one whose coordinator is elsewhere keeps its
      // place; archived and settings rows are hidden; the closed chat goes under "Resume".
      {SidebarFilter::All, {}, "1 4w 2 6 |5 ", AgentStatus::NeedsYou},
      {SidebarFilter::Running, {}, "1 6 |", AgentStatus::Running},
      // Without its coordinator the worker is not indented.
      {SidebarFilter::NeedsYou, {4}, "4 |", AgentStatus::NeedsYou},
      {SidebarFilter::NeedsYou, {}, "|", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(filter_label(c.filter));
    const Rows rows = group_rows(layout, c.filter, status, c.waiting, parent);
    EXPECT_EQ(picture(rows), c.rows);
    // The group's status is drawn from the rows that survive the filter. Under All, NeedsYou from
    // chat 4 wins over the running chats; under Running that row is gone and the result is
    // Running; with no rows there is no status.
    EXPECT_EQ(rows.status, c.status);
  }
  const Rows all = group_rows(layout, SidebarFilter::All, status, {}, parent);
  // Open and closed rows both count: 1, 4, 2 and 6 plus 5. Archived 3 and settings tab 7 do not.
  EXPECT_EQ(all.kept(), 5u);
  // Row 1 is worker 4, displayed below chat 1 but still carrying its real place, pane 200 at index
  // 0. Grouping changes the display order, not the position a row refers to; using the row number
  // as a tab index would pick the wrong tab.
  EXPECT_EQ(all.open[1].pane, 200u);
  EXPECT_EQ(all.open[1].index, 0u);
  EXPECT_EQ(all.open[2].index, 1u);
  EXPECT_FALSE(all.open[2].status);  // the terminal row
}

}  // namespace
}  // namespace quorvel::workspace_list
