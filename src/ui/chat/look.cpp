/*
 * Small shared helpers that turn theme values into Qt colours, fonts, ids and painted shapes. They
 * hold no state: callers pass in the widget or painter to work on. The menu card is drawn through
 * the general rounded box, and an agent's mark goes through the provider-to-icon mapping.
 */
#include "ui/chat/look.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "ui/icons/icons.h"
#include "ui/widgets/color.h"

namespace quorvel::chat_ui {

QString element_id(const char* name, std::uint64_t number) {
  return QString::fromLatin1(name) + QLatin1Char('-') + QString::number(number);
}

QColor qcolour(const theme::Color& colour) {
  return widgets::qcolor(colour);
}

// Starts from the widget's own font, so family and style carry over; the widget itself is
// unchanged until the caller applies the result.
QFont sized(const QWidget* widget, int pixels, int weight) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

void set_label(QLabel* label, const QString& text, const QFont& font, const QColor& colour) {
  // Each property is compared first, so repeating a call with the same values doesn't trigger
  // needless layout or repainting.
  if (label->text() != text)
    label->setText(text);
  if (label->font() != font)
    label->setFont(font);
  if (label->palette().color(QPalette::WindowText) != colour) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    label->setPalette(colours);
  }
}

icons::Icon provider_icon(agent::Provider provider) {
  switch (provider) {
    case agent::Provider::Codex:
      return icons::Icon::codex;
    case agent::Provider::Cursor:
      return icons::Icon::grok;
    case agent::Provider::Claude:
      return icons::Icon::claude;
    case agent::Provider::Antigravity:
      return icons::Icon::antigravity;
  }
  // Reached only by a value outside the enumerators above.
  return icons::Icon::codex;
}

QPixmap provider_mark_at(agent::Provider provider, const QColor& colour, int size, qreal dpr) {
  // Claude's mark keeps its brand colour in every theme and caller.
  const QColor tint = provider == agent::Provider::Claude ? QColor(0xD7, 0x77, 0x57) : colour;
  return icons::provider_mark(provider_icon(provider), tint, size, dpr);
}

void rounded(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
             const QColor& border) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
  painter.setBrush(fill);
  // A 1-wide pen straddles its path, so half a unit of inset keeps the stroke inside the box: a
  // left edge at 0 is stroked from 0 to 1. With a fully transparent border the fill takes the
  // whole box.
  const QRectF inner = border.alpha() ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box;
  painter.drawRoundedRect(inner, radius, radius);
  painter.restore();
}

void paint_menu_card(QPainter& painter, const QRectF& box, const theme::Palette& palette) {
  QColor glass = qcolour(palette.surfaces[theme::kGlassTint]);
  // Raises a sheer tint to near-opaque: 0.6 becomes 0.97, while 1.0 stays.
  glass.setAlphaF(std::max(glass.alphaF(), 0.97f));
  rounded(painter, box, 8, glass, qcolour(palette.text_faint.opacity(0.45f)));
}

}  // namespace quorvel::chat_ui
