#include "ui/widgets/virtual_list.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <set>

namespace quorvel::widgets {

VirtualList::VirtualList(virtual_list::ListState& state, Rows& rows, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), rows_(rows) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
}

VirtualList::~VirtualList() = default;

double VirtualList::measure(std::size_t row, double width) {
  auto& widget = built_[state_.row_id(row)];
  if (!widget) {
    widget = rows_.build(row);
    widget->setParent(viewport());
  }
  const int w = static_cast<int>(width);
  return widget->hasHeightForWidth() ? widget->heightForWidth(w) : widget->sizeHint().height();
}

void VirtualList::refresh() {
  const double width = viewport()->width();
  const auto placed = state_.layout(width, viewport()->height(),
                                    [this](std::size_t row, double w) { return measure(row, w); });
  std::set<std::uint64_t> shown;
  for (const auto& place : placed) {
    const std::uint64_t id = state_.row_id(place.row);
    auto& widget = built_[id];
    if (!widget) {
      widget = rows_.build(place.row);
      widget->setParent(viewport());
    }
    widget->setGeometry(0, static_cast<int>(std::lround(place.top)), static_cast<int>(width),
                        static_cast<int>(std::lround(place.height)));
    widget->show();
    shown.insert(id);
  }
  // Rows that left the view or changed give their widgets back.
  std::erase_if(built_, [&](const auto& entry) { return !shown.contains(entry.first); });
  sync_scroll_bar();
}

QWidget* VirtualList::row_widget(std::size_t row) const {
  if (row >= state_.row_count())
    return nullptr;
  const auto found = built_.find(state_.row_id(row));
  return found == built_.end() ? nullptr : found->second.get();
}

void VirtualList::sync_scroll_bar() {
  syncing_ = true;
  const double limit = std::max(0.0, state_.content_height() - viewport()->height());
  verticalScrollBar()->setRange(0, static_cast<int>(std::ceil(limit)));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setValue(static_cast<int>(std::lround(state_.scroll_offset())));
  syncing_ = false;
}

void VirtualList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  refresh();
}

void VirtualList::wheelEvent(QWheelEvent* event) {
  const QPoint pixels = event->pixelDelta();
  const double dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 120.0 * 60.0;
  if (dy == 0)
    return;
  state_.scroll_by(dy);
  refresh();
  event->accept();
}

void VirtualList::scrollContentsBy(int, int) {
  // Only a drag of the scroll bar gets here unasked; the state is the source of the position.
  if (syncing_)
    return;
  state_.scroll_by(verticalScrollBar()->value() - state_.scroll_offset());
  refresh();
}

bool VirtualList::viewportEvent(QEvent* event) {
  // The rows are child widgets; the viewport has nothing of its own to paint.
  if (event->type() == QEvent::Paint)
    return true;
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace quorvel::widgets
