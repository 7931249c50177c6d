#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/layout.h"
#include "workspace/workspace.h"

// The plain-data halves of the workspace actions: checks, numbering and the swap of the active
// workspace with a stored one. The root view applies them to its state.
namespace quorvel::workspace_list {

inline constexpr std::size_t kMaxNameLength = 80;

// Why a workspace with this name and folder cannot be created, in the order the dialog checks:
// "Enter a workspace name.", "Use a name with 80 characters or fewer.", "Choose an existing
// project folder."; none when it can. The name is trimmed first and counted in characters.
std::optional<std::string> create_refusal(std::string_view name,
                                          const std::optional<std::filesystem::path>& folder);

// The dialog's name check alone: trimmed, not empty, at most 80 characters.
bool name_fits(std::string_view name);

// One more than the largest id of the active and the stored workspaces.
std::uint64_t new_workspace_id(const workspace::WorkspaceInfo& active,
                               std::span<const workspace::WorkspaceState> stored);

// Moves workspace `from` to the place of `to` among `listed` (sorted by display order first)
// and numbers them all 1, 2, 3 …. False, changing nothing, when the two are the same or either
// is missing.
bool move_workspace(std::vector<workspace::WorkspaceInfo*> listed, std::uint64_t from,
                    std::uint64_t to);

// Makes the stored workspace `id` the active one: the old active workspace takes exactly its
// place in the stored list, and the new active layout's counter is at least the old one's.
// False when no stored workspace has the id.
bool swap_workspace(workspace::WorkspaceState& active,
                    std::vector<workspace::WorkspaceState>& stored, std::uint64_t id);

// Raises the layout's id counter past every id handed out in the stored layouts and past every
// chat id, so that a new pane or tab can take none of them.
void raise_next_id(layout::Layout& layout, std::span<const workspace::WorkspaceState> stored,
                   std::span<const std::uint64_t> chats);

// Where stepping away from the shown tab `tab` of `pane` lands: the index of the first other
// tab that is not a retired agent, or none (the tab is then parked in another pane).
std::optional<std::size_t> step_away_index(const layout::Pane& pane, std::uint64_t tab,
                                           const std::function<bool(std::uint64_t)>& retired);

// The tab with that id: the active layout first, then the stored ones in list order.
const layout::Tab* find_tab(const layout::Layout& active,
                            std::span<const workspace::WorkspaceState> stored, std::uint64_t tab);

}  // namespace quorvel::workspace_list
