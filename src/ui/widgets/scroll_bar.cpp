/*
 * Draws a scroll bar as a bare thumb and moves it by hand instead of through the style. thumb() is
 * the one source of geometry: painting, hit testing and dragging all use it. A press on the thumb
 * sets grab_, which marks a drag until the release clears it.
 */
#include "ui/widgets/scroll_bar.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>

namespace quorvel::widgets {

namespace {

constexpr qreal kThumbWidth = 4;
constexpr qreal kMinimumThumb = 16;

}  // namespace

ThinScrollBar::ThinScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ThinScrollBar::set_colour(const QColor& colour) {
  if (colour == colour_)
    return;
  colour_ = colour;
  update();
}

QRectF ThinScrollBar::thumb() const {
  const double range = maximum() - minimum();
  if (range <= 0)
    return {};
  const qreal track = height();
  // The thumb's share of the track is the page's share of the whole content. With a 200 px track,
  // a page step of 200 and a range of 600, it is 50 px long, and value 300 from a minimum of 0
  // puts its top at 75.
  const qreal length = std::max<qreal>(track * pageStep() / (range + pageStep()), kMinimumThumb);
  const qreal top = (track - length) * (value() - minimum()) / range;
  return {width() - kThumbWidth - 2, top, kThumbWidth, length};
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
  const QRectF box = thumb();
  if (box.isEmpty())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawRoundedRect(box, kThumbWidth / 2, kThumbWidth / 2);
}

void ThinScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return QScrollBar::mousePressEvent(event);
  const QRectF box = thumb();
  if (box.isEmpty())
    return;
  const qreal y = event->position().y();
  if (y >= box.top() && y <= box.bottom()) {
    grab_ = y - box.top();
    setSliderDown(true);
  } else {
    triggerAction(y < box.top() ? SliderPageStepSub : SliderPageStepAdd);
  }
  event->accept();
}

void ThinScrollBar::mouseMoveEvent(QMouseEvent* event) {
  if (!grab_)
    return QScrollBar::mouseMoveEvent(event);
  const qreal free = height() - thumb().height();
  if (free > 0) {
    // The inverse of thumb(): taking off grab_ keeps the thumb from jumping under the pointer.
    // With 150 px free, a pointer at 85 and a grab of 10 give a share of 0.5.
    const qreal share = std::clamp((event->position().y() - *grab_) / free, 0.0, 1.0);
    setSliderPosition(minimum() + static_cast<int>(std::lround(share * (maximum() - minimum()))));
  }
  event->accept();
}

void ThinScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (!grab_)
    return QScrollBar::mouseReleaseEvent(event);
  grab_.reset();
  setSliderDown(false);
  event->accept();
}

}  // namespace quorvel::widgets
