#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "meeting/folders.h"

// What the sidebar shows of the meeting notes: the section's recent meetings and its height, the
// live row's name, and a meeting row's tooltip and menu.
namespace quorvel::app::meeting {

// The recent meetings of the sidebar's section, as indexes into the meetings list: those not
// archived, not closed and not being recorded into, the current meeting's first, at most one
// beside the live meeting's row and two without it.
std::vector<std::size_t> recent_meetings(std::span<const quorvel::meeting::Saved> meetings,
                                         const std::set<std::filesystem::path>& closed,
                                         const std::optional<std::filesystem::path>& recording_into,
                                         const std::optional<std::filesystem::path>& current,
                                         bool live_row);

// The section's greatest height in a window this high: 38 % of it, kept within 120 to 300 px.
int meetings_section_height(int window_height);

// The live meeting's name: its folder's name, "New meeting" before it has one.
std::string live_meeting_name(const std::optional<std::filesystem::path>& folder);

// A meeting row's tooltip: "{name} · 3 Mar, 09:05".
std::string meeting_row_tooltip(const quorvel::meeting::Saved& meeting);

// What an entry of a meeting row's menu asks for.
enum class RowMenuAction : std::uint8_t {
  Rename,
  RenameInSidebar,
  CloseSaved,
  Archive,
  Unarchive,
  Delete
};

struct RowMenuEntry {
  std::string label;
  char key = 0;
  RowMenuAction action = RowMenuAction::Rename;
  bool destructive = false;
  // False on the menu of the meeting being recorded: the entry shows and does nothing.
  bool enabled = true;
  bool operator==(const RowMenuEntry&) const = default;
};

// The menu of a meeting row in the sidebar or of a card on the board.
std::vector<RowMenuEntry> meeting_row_menu(bool archived, bool in_sidebar, bool enabled);

// Moves a meeting's expanded and closed marks from its old folder to its new one.
void move_meeting_marks(std::set<std::filesystem::path>& expanded,
                        std::set<std::filesystem::path>& closed, const std::filesystem::path& from,
                        const std::filesystem::path& to);

}  // namespace quorvel::app::meeting
