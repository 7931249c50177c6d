/*
 * Paints one SVG picture as a widget that lets mouse events through to what lies below. Setters
 * store their value and request a repaint. paintEvent takes an interface icon from the shared
 * pixmap cache, or renders the document anew on each paint.
 */
#include "ui/icons/icon_view.h"

#include <QPainter>

#include "ui/icons/icons.h"

namespace quorvel::icons {

IconView::IconView(Icon icon, QWidget* parent) : QWidget(parent), icon_(icon), size_(18, 18) {
  setFixedSize(size_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

IconView::IconView(QByteArray document, QSize size, QWidget* parent)
    : QWidget(parent), document_(std::move(document)), size_(size) {
  setFixedSize(size_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::set_icon(Icon icon) {
  // On a view made from a document, this switches painting to the icon, which needs a colour
  // first.
  if (icon_ == icon)
    return;
  icon_ = icon;
  update();
}

void IconView::set_color(const QColor& color) {
  if (color_ == color)
    return;
  color_ = color;
  update();
}

void IconView::set_size(QSize size) {
  size_ = size;
  setFixedSize(size_);
  update();
}

void IconView::set_rotation(qreal degrees) {
  rotation_ = degrees;
  update();
}

void IconView::paintEvent(QPaintEvent*) {
  QPixmap picture;
  qreal dpr = devicePixelRatioF();
  if (icon_) {
    if (!color_)
      return;
    picture = pixmap(*icon_, size_, *color_, dpr);
  } else {
    picture = icons::render(document_, size_, std::nullopt, dpr);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (rotation_ != 0) {
    // The painter rotates about its origin, so the centre moves there and back: by 9 and 9 at 18
    // by 18.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation_);
    painter.translate(-width() / 2.0, -height() / 2.0);
  }
  painter.drawPixmap(QPointF(0, 0), picture);
}

}  // namespace quorvel::icons
