/*
 * Draws a round avatar: a filled disc, then the photo clipped to it or, without a usable photo,
 * the initials. `Avatar` keeps the last photo, initials and palette and hands them to
 * `paint_avatar` on each repaint; `set` asks for a repaint just when one of them differs.
 */
#include "ui/widgets/avatar.h"

#include <algorithm>

#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/color.h"

namespace quorvel::widgets {

void paint_avatar(QPainter& painter, const QRectF& box, const QImage* photo,
                  const QString& initials, const theme::Palette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath circle;
  circle.addEllipse(box);
  QColor fill = qcolor(palette.surfaces[theme::kButton]);
  // Only a translucent wallpaper brings the surfaces' opacity below 1.
  fill.setAlphaF(fill.alphaF() * std::max(0.8f, palette.opacity));
  painter.fillPath(circle, fill);
  if (photo && !photo->isNull()) {
    painter.setClipPath(circle);
    // Scales the whole image into the box, so a square photo keeps its proportions; transparent
    // parts let the disc show through.
    painter.drawImage(box, *photo);
  } else {
    QFont font = painter.font();
    // A box 40 high gives 15.2, rounded to 15; the floor of 1 keeps the size valid for Qt.
    font.setPixelSize(std::max(1, qRound(box.height() * 0.38)));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(qcolor(palette.text_secondary));
    painter.drawText(box, Qt::AlignCenter, initials);
  }
  painter.restore();
}

Avatar::Avatar(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
}

void Avatar::set(const std::optional<QImage>& photo, const QString& initials,
                 const theme::Palette& palette) {
  // Keys are compared instead of pixels: copies sharing data match, while the same picture decoded
  // twice counts as new. The first test ensures that `photo_` holds a value when its key is read.
  const bool same_photo = photo.has_value() == photo_.has_value() &&
                          (!photo || photo->cacheKey() == photo_->cacheKey());
  if (same_photo && initials == initials_ && palette == palette_)
    return;
  photo_ = photo;
  initials_ = initials;
  palette_ = palette;
  update();
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_avatar(painter, QRectF(rect()), photo_ ? &*photo_ : nullptr, initials_, palette_);
}

Avatar* avatar_image(const std::optional<QImage>& image, const QString& initials, int size,
                     const theme::Palette& palette, QWidget* parent) {
  auto* avatar = new Avatar(size, parent);
  avatar->set(image, initials, palette);
  return avatar;
}

}  // namespace quorvel::widgets
