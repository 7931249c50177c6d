#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "app/chat/board_ui.h"
#include "theme/palette.h"

class QLabel;
class QScrollArea;
class QHBoxLayout;
class QStackedWidget;

namespace quorvel::widgets {
class IconButton;
class VirtualList;
}  // namespace quorvel::widgets

namespace quorvel::app {
class Quorvel;
}

namespace quorvel::app::chat {

struct WorkspacePage;
class BoardLane;
class ArchiveGrid;

// The open workspace page: its toolbar with the search, and the Board's lanes or the Archive
// grid, synced from the hub's page on every render. Main thread only.
class BoardView final : public QWidget {
 public:
  BoardView(Quorvel& root, QWidget* parent = nullptr);
  ~BoardView() override;

  void sync(const theme::Palette& palette);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Quorvel& root_;
  QWidget* toolbar_ = nullptr;
  widgets::IconButton* search_toggle_ = nullptr;
  QWidget* search_box_ = nullptr;
  widgets::IconButton* archive_button_ = nullptr;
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
