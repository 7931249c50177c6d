/*
 * Stateless helpers that turn saved meetings and folder paths into row indexes, a section height,
 * names, tooltips and menu entries. The caller owns the lists and the marks, and only
 * move_meeting_marks changes what it is given. Folders are matched with same_path throughout, so
 * the sets are scanned instead of looked up by key.
 */
#include "app/meeting/sidebar_rows.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/meeting/board.h"
#include "base/paths.h"

namespace quorvel::app::meeting {

std::vector<std::size_t> recent_meetings(std::span<const quorvel::meeting::Saved> meetings,
                                         const std::set<std::filesystem::path>& closed,
                                         const std::optional<std::filesystem::path>& recording_into,
                                         const std::optional<std::filesystem::path>& current,
                                         bool live_row) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    const auto& meeting = meetings[i];
    if (meeting.archived ||
        std::ranges::any_of(closed,
                            [&](const auto& folder) { return same_path(folder, meeting.path); }) ||
        (recording_into && same_path(*recording_into, meeting.path)))
      continue;
    candidates.push_back(i);
  }
  if (current) {
    const auto found = std::ranges::find_if(
        candidates, [&](std::size_t i) { return same_path(meetings[i].path, *current); });
    // The rest keep their order: 0, 2, 5 with 5 current becomes 5, 0, 2. A current meeting
    // filtered out above is not brought back.
    if (found != candidates.end())
      std::rotate(candidates.begin(), found, found + 1);
  }
  // Cut only after the rotation, or a current meeting further down would be lost. The min keeps
  // resize from padding a short list with index 0.
  candidates.resize(std::min<std::size_t>(candidates.size(), live_row ? 1 : 2));
  return candidates;
}

int meetings_section_height(int window_height) {
  // A height of 500 gives 190, while 200 gives 76, raised to 120, and 1000 gives 380, lowered to
  // 300.
  return static_cast<int>(std::floor(std::clamp(0.38 * window_height, 120.0, 300.0)));
}

std::string live_meeting_name(const std::optional<std::filesystem::path>& folder) {
  if (!folder)
    return "New meeting";
  const std::string name = folder->filename().string();
  // A path ending in a separator has an empty filename.
  return name.empty() ? "Meeting" : name;
}

std::string meeting_row_tooltip(const quorvel::meeting::Saved& meeting) {
  return fmt::format("{} · {}", meeting.name, day_and_time(meeting.time));
}

std::vector<RowMenuEntry> meeting_row_menu(bool archived, bool in_sidebar, bool enabled) {
  std::vector<RowMenuEntry> entries;
  entries.push_back({"Rename", 'R',
                     in_sidebar ? RowMenuAction::RenameInSidebar : RowMenuAction::Rename, false,
                     enabled});
  if (in_sidebar)
    entries.push_back({"Close meeting", 'X', RowMenuAction::CloseSaved, false, enabled});
  if (archived)
    entries.push_back({"Unarchive", 'U', RowMenuAction::Unarchive, false, enabled});
  else
    entries.push_back({"Archive", 'A', RowMenuAction::Archive, false, enabled});
  entries.push_back({"Delete", 'D', RowMenuAction::Delete, true, enabled});
  return entries;
}

void move_meeting_marks(std::set<std::filesystem::path>& expanded,
                        std::set<std::filesystem::path>& closed, const std::filesystem::path& from,
                        const std::filesystem::path& to) {
  for (auto* marks : {&expanded, &closed}) {
    const auto found =
        std::ranges::find_if(*marks, [&](const auto& folder) { return same_path(folder, from); });
    if (found != marks->end()) {
      // Set keys can't be edited in place, so the mark is erased and inserted anew; a set without
      // the old folder gains nothing.
      marks->erase(found);
      marks->insert(to);
    }
  }
}

}  // namespace quorvel::app::meeting
