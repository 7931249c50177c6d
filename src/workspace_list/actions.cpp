/*
 * Holds the rules behind actions on the workspace list: checking names, giving out ids,
 * reordering, switching the active workspace and finding tabs. The functions work on data the
 * caller passes in and save nothing themselves. The active workspace is kept apart from the stored
 * ones, so several functions take both. The active layout's `next_id` must stay above the ids in
 * use, and both swap_workspace and raise_next_id only ever let it rise.
 */
#include "workspace_list/actions.h"

#include <algorithm>
#include <system_error>

#include "base/utf8.h"
#include "workspace_list/sidebar_list.h"

namespace quorvel::workspace_list {

namespace {

std::size_t characters(std::string_view text) {
  // Code points: every byte that does not continue a sequence starts one.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes have 10 as their top two bits: "é" is C3 A9, and only C3 is counted.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

bool name_fits(std::string_view name) {
  const std::string_view trimmed = utf8::trim(name);
  return !trimmed.empty() && characters(trimmed) <= kMaxNameLength;
}

std::optional<std::string> create_refusal(std::string_view name,
                                          const std::optional<std::filesystem::path>& folder) {
  const std::string_view trimmed = utf8::trim(name);
  // Checks run in this order and the first failure is reported, so a bad name hides a bad folder.
  if (trimmed.empty())
    return "Enter a workspace name.";
  // The message spells the number out, so it has to change together with kMaxNameLength.
  if (characters(trimmed) > kMaxNameLength)
    return "Use a name with 80 characters or fewer.";
  std::error_code error;
  // With the error code, a path that cannot be examined is refused instead of throwing.
  if (!folder || !std::filesystem::is_directory(*folder, error))
    return "Choose an existing project folder.";
  return std::nullopt;
}

std::uint64_t new_workspace_id(const workspace::WorkspaceInfo& active,
                               std::span<const workspace::WorkspaceState> stored) {
  // Closed workspaces count too: active 2 with stored 5 and 3 gives 6.
  std::uint64_t largest = active.id;
  for (const workspace::WorkspaceState& state : stored)
    largest = std::max(largest, state.info.id);
  return largest + 1;
}

bool move_workspace(std::vector<workspace::WorkspaceInfo*> listed, std::uint64_t from,
                    std::uint64_t to) {
  if (from == to)
    return false;
  // Sorts the function's own copy of the pointers, so the indexes below are display positions and
  // the caller's vector keeps its order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const workspace::WorkspaceInfo* a, const workspace::WorkspaceInfo* b) {
                     return display_key(*a) < display_key(*b);
                   });
  const auto index_of = [&](std::uint64_t id) {
    return std::find_if(listed.begin(), listed.end(),
                        [&](const workspace::WorkspaceInfo* info) { return info->id == id; });
  };
  const auto source = index_of(from);
  const auto target = index_of(to);
  if (source == listed.end() || target == listed.end())
    return false;
  // Taken before the erase, which invalidates the iterators. In A B C D, moving A to C gives B C A
  // D, and moving D to B gives A D B C: the moved one takes the target's old position.
  const auto to_index = target - listed.begin();
  workspace::WorkspaceInfo* moved = *source;
  listed.erase(source);
  listed.insert(listed.begin() + to_index, moved);
  // Renumbers each listed workspace from 1, written through the pointers into the caller's data.
  std::uint64_t order = 1;
  for (workspace::WorkspaceInfo* info : listed)
    info->order = order++;
  return true;
}

bool swap_workspace(workspace::WorkspaceState& active,
                    std::vector<workspace::WorkspaceState>& stored, std::uint64_t id) {
  const auto found = std::find_if(stored.begin(), stored.end(),
                                  [&](const auto& state) { return state.info.id == id; });
  if (found == stored.end())
    return false;
  // The stored layout may carry a lower counter. With 40 active and 12 stored, the new active
  // layout continues from 40, so ids are not given out twice.
  const std::uint64_t counter = active.layout.next_id;
  // The previously active workspace takes over the found slot, so the stored list keeps its
  // length.
  std::swap(active, *found);
  active.layout.next_id = std::max(active.layout.next_id, counter);
  return true;
}

void raise_next_id(layout::Layout& layout, std::span<const workspace::WorkspaceState> stored,
                   std::span<const std::uint64_t> chats) {
  for (const workspace::WorkspaceState& state : stored)
    layout.next_id = std::max(layout.next_id, state.layout.next_id);
  // A chat id is in use, hence the + 1, whereas a stored `next_id` is already a free one. With
  // next_id 10, chat 10 raises it to 11 and chat 9 changes nothing.
  for (std::uint64_t chat : chats)
    if (chat >= layout.next_id)
      layout.next_id = chat + 1;
}

std::optional<std::size_t> step_away_index(const layout::Pane& pane, std::uint64_t tab,
                                           const std::function<bool(std::uint64_t)>& retired) {
  for (std::size_t at = 0; at < pane.tabs.size(); ++at) {
    const layout::Tab& other = pane.tabs[at];
    if (other.id == tab)
      continue;
    // Takes the first match from the front, not the nearest tab. `retired` is asked only about
    // agent tabs; other kinds qualify at once.
    if (other.kind != layout::ViewKind::Agent || !retired(other.id))
      return at;
  }
  return std::nullopt;
}

const layout::Tab* find_tab(const layout::Layout& active,
                            std::span<const workspace::WorkspaceState> stored, std::uint64_t tab) {
  // The active layout is searched first and wins if a stored one holds the same id.
  if (const layout::Tab* found = active.tab(tab))
    return found;
  for (const workspace::WorkspaceState& state : stored)
    if (const layout::Tab* found = state.layout.tab(tab))
      return found;
  return nullptr;
}

}  // namespace quorvel::workspace_list
