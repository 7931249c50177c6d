/*
 * Draws a flat text button whose fill and outline appear only on hover and keyboard focus. The
 * shared Control base supplies that state and the palette, and paintEvent reads both afresh each
 * time, laying the highlight first and the label over it. Width follows the label through
 * sizeHint, while the height is fixed.
 */
#include "ui/markdown/buttons.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "ui/icons/icons.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::markdown_view {

namespace {

constexpr qreal kRadius = 0.375 * widgets::kRem;
constexpr qreal kPaddingX = 0.5 * widgets::kRem;

void paint_hover(QPainter& painter, const widgets::Control& control) {
  const theme::Palette& p = control.palette_in_use();
  QColor fill = control.hovered() ? widgets::qcolor(widgets::row_hover_fill(p)) : Qt::transparent;
  const QColor border =
      control.focus_visible() ? widgets::qcolor(p.accent_text) : QColor(Qt::transparent);
  // Alpha 0 stands for "absent" in both colours; at rest there is nothing to draw.
  if (fill.alpha() == 0 && border.alpha() == 0)
    return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(border.alpha() > 0 ? QPen(border, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
  // A 1 px pen straddles its path, so the half-pixel inset keeps the outline inside: on a 28 px
  // height it runs from 0.5 to 27.5 and covers 0 to 28.
  painter.drawRoundedRect(QRectF(control.rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

QFont bar_font(const QFont& base) {
  QFont font = base;
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  return font;
}

}  // namespace

BarButton::BarButton(const QString& id, const QString& label, QWidget* parent)
    : Control(parent), label_(label) {
  setObjectName(id);
  widgets::set_role(this, QAccessible::Button);
  setAccessibleName(label);
  setFont(bar_font(font()));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(28);
}

void BarButton::set_label(const QString& label) {
  if (label == label_)
    return;
  label_ = label;
  // The size hint depends on the label, so the layout has to ask for it again.
  updateGeometry();
  update();
}

void BarButton::set_leading(bool leading) {
  leading_ = leading;
  update();
}

QSize BarButton::sizeHint() const {
  const qreal text = QFontMetricsF(font()).horizontalAdvance(label_);
  // Rounded up, since a width cut to whole pixels could elide the label at its own preferred size.
  return {static_cast<int>(std::ceil(text + 2 * kPaddingX)), 28};
}

void BarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint_hover(painter, *this);
  painter.setPen(widgets::qcolor(palette_in_use().text));
  const QRectF box = QRectF(rect()).adjusted(kPaddingX, 0, -kPaddingX, 0);
  // Uses the same padding as sizeHint, so the label is shortened only when the layout gives less
  // than the hint.
  const QString shown =
      QFontMetricsF(font()).elidedText(label_, Qt::ElideRight, box.width(), Qt::TextSingleLine);
  painter.drawText(box, Qt::AlignVCenter | (leading_ ? Qt::AlignLeft : Qt::AlignHCenter), shown);
}

}  // namespace quorvel::markdown_view
