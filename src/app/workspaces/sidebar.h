#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "app/workspaces/drag.h"
#include "theme/palette.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quorvel::widgets {
class IconButton;
class TextButton;
}  // namespace quorvel::widgets

namespace quorvel::app::workspaces {

class AddAgentMenuView;
class FilterChip;
class RowMenuView;
class SidebarHost;
class WorkspaceGroup;

// The workspaces section of the left sidebar: the heading with "New workspace", the filter
// chips, "Next decision" and the list of workspace groups. `sync` brings it in line with the
// host's state, reusing groups and rows by id. Main thread only.
class Sidebar final : public QWidget, public DragHost {
  Q_OBJECT
 public:
  Sidebar(SidebarHost& host, QWidget* parent);
  ~Sidebar() override;

  void sync(const theme::Palette& palette);

  // DragHost
  void drag_started(const Dragged& dragged, QPoint global) override;
  void drag_moved(QPoint global) override;
  void drag_ended(QPoint global, bool dropped) override;

  // The target of "Next decision", as last drawn.
  std::optional<std::uint64_t> next_decision() const { return next_; }
  // How many times the list was made from the host's state.
  std::size_t listings() const { return listings_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  // The group and the row (if any) under a point of the screen.
  std::pair<WorkspaceGroup*, QWidget*> target_at(QPoint global) const;

  SidebarHost& host_;
  QLabel* heading_;
  widgets::IconButton* new_workspace_;
  std::array<FilterChip*, 3> chips_{};
  widgets::TextButton* next_decision_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* list_layout_;
  QLabel* empty_;
  std::map<std::uint64_t, WorkspaceGroup*> groups_;
  RowMenuView* row_menu_;
  AddAgentMenuView* add_menu_;
  std::optional<std::uint64_t> next_;
  std::size_t listings_ = 0;

  // The drag in progress.
  std::optional<Dragged> dragged_;
  QPointer<DragPreview> preview_;
  std::optional<std::uint64_t> over_group_;
  std::optional<std::uint64_t> over_row_;
  theme::Palette palette_;
};

}  // namespace quorvel::app::workspaces
