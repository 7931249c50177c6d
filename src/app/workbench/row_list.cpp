/*
 * Shows a long list through widgets for just the rows that cross the viewport, kept in a map from
 * row index to widget. Syncing, scrolling, resizing and a new row height all lead to lay_out(),
 * which sets the scroll range, takes away the widgets that left the view and fills the indices
 * that entered it. The shared handle is written on scrolling and read back when a sync brings a
 * different one.
 */
#include "app/workbench/row_list.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QScrollBar>

namespace quorvel::app::workbench {

RowList::RowList(const QString& id, int row_height, Build build, Update update, Update rebind,
                 QWidget* parent)
    : QAbstractScrollArea(parent),
      row_height_(row_height),
      build_(std::move(build)),
      update_(std::move(update)),
      rebind_(std::move(rebind)) {
  setObjectName(id);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
}

void RowList::sync(std::size_t count, const ScrollHandle& scroll) {
  const bool other_handle = scroll_ != scroll;
  scroll_ = scroll;
  if (count != count_) {
    // Rows past the end go; the others keep their widgets and are updated below.
    for (auto it = built_.lower_bound(count); it != built_.end();) {
      delete it->second;
      it = built_.erase(it);
    }
    count_ = count;
  }
  lay_out();
  // The position is restored after lay_out() because the bar clamps a value to its range, which
  // must fit the new count first. A y of -44 becomes a bar value of 44.
  if (other_handle && scroll_)
    verticalScrollBar()->setValue(static_cast<int>(std::lround(-scroll_->y)));
  for (auto& [index, widget] : built_)
    update_(index, *widget);
}

void RowList::set_row_height(int height) {
  if (height == row_height_)
    return;
  row_height_ = height;
  lay_out();
}

QWidget* RowList::row(std::size_t index) const {
  const auto found = built_.find(index);
  return found == built_.end() ? nullptr : found->second;
}

void RowList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  lay_out();
}

void RowList::scrollContentsBy(int, int) {
  if (scroll_)
    scroll_->y = -verticalScrollBar()->value();
  lay_out();
}

void RowList::lay_out() {
  // Setting the range can move the bar's value, which calls scrollContentsBy() and so comes back
  // here. The inner call returns, and the outer one reads the value after the range is set.
  if (laying_out_)
    return;
  laying_out_ = true;
  const int view_height = viewport()->height();
  const auto total = static_cast<long long>(count_) * row_height_;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, static_cast<int>(std::max<long long>(0, total - view_height)));
  bar->setPageStep(view_height);
  bar->setSingleStep(row_height_);
  const int top = bar->value();
  // With 22-pixel rows, a 100-pixel view and top 50, first is 2 and last is 150 / 22 + 1 = 7, so
  // rows 2 to 6 have widgets and row 2 starts at -6.
  const std::size_t first = static_cast<std::size_t>(top / std::max(1, row_height_));
  const std::size_t last = std::min(
      count_, static_cast<std::size_t>((top + view_height) / std::max(1, row_height_)) + 1);
  std::vector<QWidget*> spare;
  for (auto it = built_.begin(); it != built_.end();) {
    if (it->first < first || it->first >= last) {
      if (rebind_)
        spare.push_back(it->second);
      else
        delete it->second;
      it = built_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t index = first; index < last; ++index) {
    auto [at, added] = built_.try_emplace(index, nullptr);
    if (added) {
      if (!spare.empty()) {
        at->second = spare.back();
        spare.pop_back();
        // A reused widget learns its new index before update_ fills in that row's content.
        rebind_(index, *at->second);
      } else {
        at->second = build_(index, viewport());
      }
      update_(index, *at->second);
      at->second->show();
    }
    at->second->setGeometry(0, static_cast<int>(index) * row_height_ - top, viewport()->width(),
                            row_height_);
  }
  for (QWidget* left : spare)
    delete left;
  laying_out_ = false;
}

}  // namespace quorvel::app::workbench
