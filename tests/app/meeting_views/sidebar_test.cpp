/*
 * Compares the results of the functions behind the sidebar's meeting rows with fixed values,
 * without building a widget. They pick the recent meetings, size the section, name and describe a
 * row, list its menu and carry its marks along when its folder moves. The folders are made-up
 * paths.
 */
#include "app/meeting/sidebar_rows.h"

#include <gtest/gtest.h>

namespace quorvel::app::meeting {
namespace {

namespace fs = std::filesystem;
using quorvel::meeting::Saved;

Saved at(const char* folder, bool archived = false) {
  Saved saved;
  saved.path = folder;
  // The name is the last path component, so pass the folder without a trailing slash: "/m/A" gives
  // "A", "/m/A/" would give an empty name.
  saved.name = fs::path(folder).filename().string();
  saved.archived = archived;
  return saved;
}

TEST(MeetingsSection, RecentsPutTheCurrentMeetingFirstAndMakeRoomForTheLiveRow) {
  const std::vector<Saved> meetings = {at("/m/A"), at("/m/B"), at("/m/C"), at("/m/D", true),
                                       at("/m/E")};
  struct Case {
    const char* name;
    std::set<fs::path> closed;
    std::optional<fs::path> recording;
    std::optional<fs::path> current;
    bool live_row;
    // Indices into `meetings` in display order: {2, 0} is C, then A.
    std::vector<std::size_t> shown;
  };
  const std::vector<Case> cases = {
      {"a chat linking C puts C before A", {}, {}, "/m/C", false, {2, 0}},
      {"the current folder compares by components", {}, {}, "/m//C/", false, {2, 0}},
      {"recording into B: B is left out and one beside the live row",
       {},
       "/m/B",
       "/m/B",
       true,
       {0}},
      {"closed and archived meetings never show", {"/m/A/"}, {}, "/m/D", false, {1, 2}},
      {"nothing current: the list's order", {}, {}, {}, false, {0, 1}},
  };
  // Two meetings are listed at most in these cases, and the live row takes one of the two places.
  // Archived wins over current: D is current in the fourth case and still left out.
  for (const auto& c : cases)
    EXPECT_EQ(recent_meetings(meetings, c.closed, c.recording, c.current, c.live_row), c.shown)
        << c.name;
}

TEST(MeetingsSection, HeightNameAndTooltip) {
  // The values fit 38% of the window height, rounded down and held between 120 and 300: 599 gives
  // 227.62 and so 227, 1000 gives 380 and is cut to 300, 250 gives 95 and is raised to 120.
  for (const auto& [window, height] :
       std::vector<std::pair<int, int>>{{500, 190}, {1000, 300}, {250, 120}, {599, 227}})
    EXPECT_EQ(meetings_section_height(window), height) << window;
  EXPECT_EQ(live_meeting_name(std::nullopt), "New meeting");
  EXPECT_EQ(live_meeting_name(fs::path("/m/2025-03-03 09.05 Meeting")), "2025-03-03 09.05 Meeting");
  Saved saved = at("/m/Standup");
  saved.time = {2025, 3, 3, 9, 5, 0};
  EXPECT_EQ(meeting_row_tooltip(saved), "Standup · 3 Mar, 09:05");
}

TEST(MeetingRowMenu, EntriesBySidebarBoardArchiveAndRecording) {
  using A = RowMenuAction;
  const std::vector<RowMenuEntry> sidebar = {{"Rename", 'R', A::RenameInSidebar, false, true},
                                             {"Close meeting", 'X', A::CloseSaved, false, true},
                                             {"Archive", 'A', A::Archive, false, true},
                                             {"Delete", 'D', A::Delete, true, true}};
  EXPECT_EQ(meeting_row_menu(false, true, true), sidebar);
  const std::vector<RowMenuEntry> board = {{"Rename", 'R', A::Rename, false, true},
                                           {"Unarchive", 'U', A::Unarchive, false, true},
                                           {"Delete", 'D', A::Delete, true, true}};
  EXPECT_EQ(meeting_row_menu(true, false, true), board);
  // Same call as for the sidebar menu except for the last argument, which alone turns the entries
  // off.
  for (const auto& entry : meeting_row_menu(false, true, false))
    EXPECT_FALSE(entry.enabled) << entry.label;
}

TEST(MeetingRowMenu, MarksFollowAMovedFolder) {
  // The trailing slash makes this a different fs::path from "/m/Old", yet the move must still find
  // it.
  std::set<fs::path> expanded = {"/m/Old/", "/m/Other"};
  std::set<fs::path> closed = {"/m/Old"};
  move_meeting_marks(expanded, closed, "/m/Old", "/m/New");
  EXPECT_EQ(expanded, (std::set<fs::path>{"/m/New", "/m/Other"}));
  EXPECT_EQ(closed, (std::set<fs::path>{"/m/New"}));
  // Moving a folder that has no mark must not create one for the new path.
  move_meeting_marks(expanded, closed, "/m/Gone", "/m/Else");
  EXPECT_EQ(expanded, (std::set<fs::path>{"/m/New", "/m/Other"}));
}

}  // namespace
}  // namespace quorvel::app::meeting
