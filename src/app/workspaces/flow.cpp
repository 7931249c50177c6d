/*
 * Places items in rows that wrap at the available width. `arrange` does both the measuring and the
 * placing, so the height promised by `heightForWidth` matches what `setGeometry` lays out. The
 * layout owns its items until `takeAt` hands one over.
 */
#include "app/workspaces/flow.h"

#include <algorithm>

#include <QWidget>

namespace quorvel::app::workspaces {

FlowLayout::FlowLayout(QWidget* parent, int gap, bool centred)
    : QLayout(parent), gap_(gap), centred_(centred) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  // Taking from the front until null is returned empties the list and frees each item once.
  while (QLayoutItem* item = takeAt(0))
    delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.push_back(item);
}

int FlowLayout::count() const {
  return static_cast<int>(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count())
    return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const {
  return minimumSize();
}

QSize FlowLayout::minimumSize() const {
  // The largest single item sets the minimum: hints of 80x32 and 120x28 give 120x32.
  QSize size;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty())
      size = size.expandedTo(item->sizeHint());
  return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  int y = rect.y();
  std::size_t at = 0;
  while (at < items_.size()) {
    // One row: as many items as fit, at least one.
    std::size_t end = at;
    int width = 0;
    int height = 0;
    while (end < items_.size()) {
      if (items_[end]->isEmpty()) {
        ++end;
        continue;
      }
      const QSize hint = items_[end]->sizeHint();
      // With a gap of 6 and 200 available, widths 90 and 80 make 176; another 40 would make 222,
      // so it wraps.
      const int grown = width == 0 ? hint.width() : width + gap_ + hint.width();
      if (width > 0 && grown > rect.width())
        break;
      width = grown;
      height = std::max(height, hint.height());
      ++end;
    }
    int x = rect.x() + (centred_ ? std::max(0, (rect.width() - width) / 2) : 0);
    for (std::size_t i = at; i < end; ++i) {
      if (items_[i]->isEmpty())
        continue;
      const QSize hint = items_[i]->sizeHint();
      if (apply)
        items_[i]->setGeometry(QRect(QPoint(x, y + (height - hint.height()) / 2), hint));
      x += hint.width() + gap_;
    }
    // A row of hidden items adds neither height nor gap.
    if (height > 0)
      y += height + gap_;
    at = end;
  }
  // Drops the gap after the last row: two rows of 32 give 76 - 6 = 70.
  return std::max(0, y - rect.y() - gap_);
}

}  // namespace quorvel::app::workspaces
