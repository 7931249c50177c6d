/*
 * Shows the rows that a ListState places in the viewport as real child widgets. Resizing, the
 * wheel and the scroll bar all end in refresh, which lets the state lay out the rows, measuring
 * them through their widgets, then positions those widgets and drops the rest. The scroll position
 * lives in the state and the bar only mirrors it, so syncing_ marks the bar changes made here.
 */
#include "ui/widgets/virtual_list.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <set>

#include "ui/widgets/scroll_bar.h"

namespace quorvel::widgets {

VirtualList::VirtualList(virtual_list::ListState& state, Rows& rows, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state), rows_(rows) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBar(new ThinScrollBar(this));
  viewport()->setAutoFillBackground(false);
}

void VirtualList::set_bar_colour(const QColor& colour) {
  static_cast<ThinScrollBar*>(verticalScrollBar())->set_colour(colour);
}

VirtualList::~VirtualList() = default;

std::uint64_t VirtualList::key_of(std::size_t row) const {
  return rows_.key(row).value_or(state_.row_id(row));
}

QWidget& VirtualList::widget_for(std::size_t row) {
  // The lookup adds an empty entry for a key not seen before, which the build below then fills.
  Built& built = built_[key_of(row)];
  const std::uint64_t id = state_.row_id(row);
  // Only rows with keys of their own can reach update: without one the map key is the row id
  // itself, so a changed id finds a fresh entry.
  if (built.widget && built.row_id != id && !rows_.update(row, *built.widget))
    built.widget.reset();
  if (!built.widget) {
    built.widget = rows_.build(row);
    built.widget->setParent(viewport());
  }
  built.row_id = id;
  return *built.widget;
}

double VirtualList::measure(std::size_t row, double width) {
  const QWidget& widget = widget_for(row);
  const int w = static_cast<int>(width);
  return widget.hasHeightForWidth() ? widget.heightForWidth(w) : widget.sizeHint().height();
}

void VirtualList::refresh() {
  const double width = viewport()->width();
  const auto placed = state_.layout(width, viewport()->height(),
                                    [this](std::size_t row, double w) { return measure(row, w); });
  // Collects the keys of the placed rows; a widget that was built just to be measured is not among
  // them and goes too.
  std::set<std::uint64_t> shown;
  for (const auto& place : placed) {
    QWidget& widget = widget_for(place.row);
    widget.setGeometry(0, static_cast<int>(std::lround(place.top)), static_cast<int>(width),
                       static_cast<int>(std::lround(place.height)));
    widget.show();
    shown.insert(key_of(place.row));
  }
  // Rows that left the view or changed give their widgets back.
  std::erase_if(built_, [&](const auto& entry) { return !shown.contains(entry.first); });
  sync_scroll_bar();
}

QWidget* VirtualList::row_widget(std::size_t row) const {
  if (row >= state_.row_count())
    return nullptr;
  const auto found = built_.find(key_of(row));
  // A differing row id means the widget still shows the row's earlier content, so it is withheld
  // until refresh brings it up to date.
  return found == built_.end() || found->second.row_id != state_.row_id(row)
             ? nullptr
             : found->second.widget.get();
}

void VirtualList::sync_scroll_bar() {
  // Changing the range or value can call scrollContentsBy. Without the flag an offset of 10.4,
  // shown as 10, would be scrolled back by 0.4 and laid out again from inside refresh.
  syncing_ = true;
  const double limit = std::max(0.0, state_.content_height() - viewport()->height());
  // Rounded up so the bar can reach a fractional end: 500.3 of content in a view of 400 gives a
  // maximum of 101.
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
  // Exact pixel deltas win when the device sends them; otherwise one wheel notch, 120 units, moves
  // 60 pixels. The sign flips because turning the wheel up is positive but lowers the offset.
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
  // The state takes a distance, so the bar's new position is turned into one: a bar at 300 over an
  // offset of 250.5 scrolls by 49.5.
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
