#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include <QWidget>

#include "app/workspaces/drag.h"
#include "app/workspaces/workspaces.h"
#include "meeting/folders.h"
#include "theme/palette.h"

class QScrollArea;
class QVBoxLayout;

namespace quorvel::widgets {
class Control;
class IconButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {
class RowMenuView;
class SidebarHost;
struct RowModel;
}  // namespace quorvel::app::workspaces

namespace quorvel::app::meeting {

class LiveRow;
class MeetingRow;
class SectionHost;

// The items of a meeting's row menu, in the sidebar or on a board card; every item disabled for
// the meeting being recorded.
std::vector<workspaces::RowMenu::Item> meeting_menu_items(std::size_t index,
                                                          const quorvel::meeting::Saved& meeting,
                                                          bool in_sidebar, bool enabled);

// The meetings section at the top of the left sidebar ("meetings-sidebar"): the heading that
// opens the meetings board, "New meeting", the live meeting's row and the recent meetings, each
// with its menu and, expanded, its notes link and chats. It reads the meeting notes through
// `meetings` and draws the chats and the row menu as the workspaces sidebar does, through
// `window`. Main thread only.
class SidebarSection final : public QWidget, private workspaces::DragHost {
  Q_OBJECT
 public:
  SidebarSection(SectionHost& meetings, workspaces::SidebarHost& window, QWidget* parent);
  ~SidebarSection() override;

  // Brings the section in line with the meeting notes; hidden while they are off.
  void sync(const theme::Palette& palette);
  // Once every region is synced: the open row menu of a meeting (or of a chat under one),
  // beside its trigger here or on a card of the meetings board under `board`, else hidden; and
  // a rename field just placed here or on the board takes the focus.
  void sync_after_regions(QWidget* board, const theme::Palette& palette);

 private:
  // A meeting's chats are not dragged out of the section.
  void drag_started(const workspaces::Dragged&, QPoint) override {}
  void drag_moved(QPoint) override {}
  void drag_ended(QPoint, bool) override {}

  // The rows of the Meetings workspace's chats that were started from the meeting in `folder`.
  std::vector<workspaces::RowModel> meeting_chats(const std::filesystem::path& folder) const;

  SectionHost& meetings_;
  workspaces::SidebarHost& window_;
  widgets::Control* heading_;
  widgets::IconButton* new_meeting_;
  LiveRow* live_;
  QScrollArea* recents_;
  QVBoxLayout* recents_layout_;
  // By folder, so a row stays with its meeting when the list is sorted again.
  std::map<std::filesystem::path, MeetingRow*> rows_;
  workspaces::RowMenuView* menu_;
};

}  // namespace quorvel::app::meeting
