/*
 * Builds the text labels and small painted widgets; the cut of a long line and the dot's circle
 * are worked out at each paint from the widget's current size.
 */
#include "app/meeting/view_parts.h"

#include <QLabel>
#include <QPainter>

#include "ui/chat/look.h"

namespace quorvel::app::meeting {

QString qtext(std::string_view text) {
  // The length goes along because a view need not end in a null byte; the result owns its copy.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* made = new QLabel(parent);
  chat_ui::set_label(made, text, font, colour);
  return made;
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setMinimumWidth(0);
  // Ignored lets a layout make the label narrower than its text, and paintEvent then cuts the line
  // to that width.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect box = contentsRect();
  painter.drawText(box, static_cast<int>(alignment()),
                   fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

Dot::Dot(const QColor& colour, int size, QWidget* parent) : QWidget(parent), colour_(colour) {
  setFixedSize(size, size);
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour_);
  painter.drawEllipse(QRectF(rect()));
}

void HoverControl::enterEvent(QEnterEvent* event) {
  widgets::Control::enterEvent(event);
  // Calling an empty std::function throws, so an unset callback is skipped.
  if (on_hover)
    on_hover(true);
}

void HoverControl::leaveEvent(QEvent* event) {
  widgets::Control::leaveEvent(event);
  if (on_hover)
    on_hover(false);
}

}  // namespace quorvel::app::meeting
