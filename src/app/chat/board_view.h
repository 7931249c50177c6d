#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/chat/board_ui.h"
#include "app/command.h"
#include "theme/palette.h"
#include "ui/board/card.h"

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QStackedWidget;

namespace quorvel::widgets {
class IconButton;
class LabelButton;
class VirtualList;
}  // namespace quorvel::widgets

namespace quorvel::app::chat {

struct WorkspacePage;
class BoardLane;
class ArchiveGrid;

// What the workspace page's view reads and runs; the hub, which owns the page, implements it.
class BoardHost {
 public:
  virtual ~BoardHost() = default;

  // The open page, none while no page is open; its list states and search field are the view's
  // to show.
  virtual WorkspacePage* page() = 0;
  virtual bool archive_shown() const = 0;
  virtual bool search_open() const = 0;
  // The meetings workspace is on screen, and its id.
  virtual bool meetings() const = 0;
  virtual std::uint64_t workspace() const = 0;
  // The chat font size setting.
  virtual int font_size() const = 0;
  // The Board's cards by lane for the query, with previews kept in `cache`.
  virtual std::array<std::vector<board_ui::Entry>, board_ui::kLaneCount> lanes(
      std::string_view query, board_ui::EntryCache& cache) const = 0;
  // What an entry's card shows.
  virtual board::CardModel card(const board_ui::Entry& entry, bool archive_form) const = 0;
  // Runs a command of the window (a card's open and retire actions, the toolbar's buttons).
  virtual void execute(const Command& command) = 0;
  // Asks the window for a render pass.
  virtual void redraw() = 0;
};

// The open workspace page: its toolbar with the search, and the Board's lanes or the Archive
// grid, synced from the hub's page on every render. Main thread only.
class BoardView final : public QWidget {
 public:
  explicit BoardView(BoardHost& host, QWidget* parent = nullptr);
  ~BoardView() override;

  // `search_only`: the frame follows an edit of the page's search alone.
  void sync(const theme::Palette& palette, bool search_only = false);
  // The body the Meetings workspace's page shows in place of the lanes and the grid; its owner
  // syncs it.
  void set_meetings_board(QWidget* board);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  BoardHost& host_;
  QWidget* toolbar_ = nullptr;
  widgets::IconButton* search_toggle_ = nullptr;
  QWidget* search_box_ = nullptr;
  widgets::IconButton* archive_button_ = nullptr;
  widgets::LabelButton* new_meeting_ = nullptr;
  QWidget* meetings_board_ = nullptr;
  QLabel* archive_label_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QScrollArea* columns_scroll_ = nullptr;
  QWidget* columns_ = nullptr;
  QHBoxLayout* columns_row_ = nullptr;
  std::array<BoardLane*, board_ui::kLaneCount> lanes_{};
  ArchiveGrid* archive_ = nullptr;
  QLabel* archive_empty_ = nullptr;
  // The page the lanes and the grid were made for; a new page brings new list states.
  std::uint64_t page_serial_ = 0;
  board_ui::EntryCache entry_cache_;
};

}  // namespace quorvel::app::chat
