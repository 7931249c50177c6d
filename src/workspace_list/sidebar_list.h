#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "chat/status.h"
#include "layout/layout.h"
#include "workspace/workspace.h"
#include "workspace_list/sidebar_filter.h"

// What the workspace sidebar lists, built afresh for every frame from the root view's plain
// state: which workspaces, in which order, which rows each shows, the filter counts and the
// "Next decision" target. The widgets only draw what these functions give.
namespace quorvel::workspace_list {

using chat::AgentStatus;

// A workspace as the sidebar lists it: references into the root view's state, valid while that
// state is unchanged.
struct Entry {
  const workspace::WorkspaceInfo* info = nullptr;
  const layout::Layout* layout = nullptr;
  const std::optional<std::filesystem::path>* project = nullptr;
};

// The display order key: `order` once the workspace was placed, else its id.
std::uint64_t display_key(const workspace::WorkspaceInfo& info);

struct Listing {
  std::vector<Entry> entries;     // the groups, in display order
  std::optional<Entry> meetings;  // the Meetings workspace, for the meetings section
};

// The active workspace when it is present, then the stored ones; closed ones left out, sorted
// stably by `display_key`, the Meetings workspaces taken out.
Listing list_workspaces(const workspace::WorkspaceInfo& active, const layout::Layout& layout,
                        const std::optional<std::filesystem::path>& project,
                        std::span<const workspace::WorkspaceState> stored);

using StatusOf = std::function<AgentStatus(std::uint64_t chat)>;
using Waiting = std::set<std::uint64_t>;

struct ChatStatus {
  std::uint64_t chat = 0;
  AgentStatus status = AgentStatus::Ready;
  bool operator==(const ChatStatus&) const = default;
};

// Every agent tab of the entries: workspaces in order, panes depth first, tabs in order.
std::vector<ChatStatus> chat_statuses(std::span<const Entry> entries, const StatusOf& status);

// The chats that wait for a decision, in the order of `statuses`, each once. Only a chat that
// needs the user can have one.
std::vector<std::uint64_t> decision_sequence(std::span<const ChatStatus> statuses,
                                             const std::function<bool(std::uint64_t)>& waits);

// "All", "Needs you", "Running".
std::string_view filter_label(SidebarFilter filter);
// The number a chip shows (none for All): chats waiting for a decision, or running chats.
std::optional<std::size_t> chip_count(SidebarFilter filter, std::span<const ChatStatus> statuses,
                                      std::size_t decisions);
// The one line of an empty list.
std::string_view empty_list_text(SidebarFilter filter);

// The entries the filter keeps, in their order.
std::vector<Entry> filter_entries(std::span<const Entry> entries, SidebarFilter filter,
                                  const StatusOf& status, const Waiting& waiting);

// The chat after `current` in the decision sequence, wrapping; the first when there is no
// current chat or it is not in the sequence; none when the sequence is empty or is only the
// current chat.
std::optional<std::uint64_t> next_decision(std::span<const std::uint64_t> sequence,
                                           std::optional<std::uint64_t> current);

// Whether a group is drawn collapsed: its saved flag under All, else its place in the set of
// groups collapsed under the filter.
bool group_collapsed(const workspace::WorkspaceInfo& info, SidebarFilter filter,
                     const std::set<std::uint64_t>& filter_collapsed);

// One row of a group: a terminal or agent tab.
struct Row {
  std::uint64_t pane = 0;
  std::size_t index = 0;  // in its pane
  const layout::Tab* tab = nullptr;
  std::optional<AgentStatus> status;  // agent rows only
  bool worker = false;  // drawn indented under its coordinator, which is in the same group
};

struct Rows {
  std::vector<Row> open;
  std::vector<Row> closed;  // agent rows whose chat was closed, under "Resume"
  // NeedsYou or Running when a kept agent row has it, in that precedence.
  std::optional<AgentStatus> status;
  std::size_t kept() const { return open.size() + closed.size(); }
};

// The coordinator chat of a worker chat, if it is one.
using ParentOf = std::function<std::optional<std::uint64_t>(std::uint64_t chat)>;

// The rows a group shows under the filter: layout order with every worker moved right under
// its coordinator when that is a row of the same group.
Rows group_rows(const layout::Layout& layout, SidebarFilter filter, const StatusOf& status,
                const Waiting& waiting, const ParentOf& parent);

}  // namespace quorvel::workspace_list
