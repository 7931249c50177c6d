/*
 * Gives the workspace views their common text sizes, element ids, provider names and marks, fill
 * colours and small drawing and styling helpers. The functions keep no state between calls: sizes
 * derive from the font setting, fills from the palette passed in, and marks from the provider's
 * icon.
 */
#include "app/workspaces/look.h"

#include <algorithm>

#include <QPainter>
#include <QWidget>

#include "ui/chat/look.h"
#include "ui/icons/icons.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workspaces {

// A setting of 8 gives 11 and one of 24 gives 20.
int font_size(std::uint8_t setting) {
  return std::clamp<int>(setting, 11, 20);
}

// The setting is clamped before `k` comes off, and the floor is applied again after: 14 with k 2
// gives 12, 30 with k 1 gives 19, and 11 with k 2 stays 11.
int text_size(std::uint8_t setting, int k) {
  return std::max(font_size(setting) - k, 11);
}

QString element_id(const char* name, std::uint64_t number) {
  return QString::fromLatin1(name) + QLatin1Char('-') + QString::number(number);
}

std::string_view provider_key(agent::Provider provider) {
  switch (provider) {
    case agent::Provider::Codex:
      return "codex";
    case agent::Provider::Cursor:
      return "grok";
    case agent::Provider::Claude:
      return "claude";
    case agent::Provider::Antigravity:
      return "antigravity";
  }
  return {};
}

QString provider_name(agent::Provider provider) {
  const std::string_view name = agent::display_name(provider);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

icons::Icon provider_icon(agent::Provider provider) {
  return chat_ui::provider_icon(provider);
}

QPixmap provider_mark(agent::Provider provider, const QColor& color, int size, qreal dpr) {
  return icons::provider_mark(provider_icon(provider), color, size, dpr);
}

QColor selection_fill(const theme::Palette& palette) {
  return widgets::qcolor(widgets::row_focus_fill(palette));
}

QColor hover_fill(const theme::Palette& palette) {
  return widgets::qcolor(widgets::row_hover_fill(palette));
}

QColor state_fill(const theme::Palette& palette, bool selected, bool hovered) {
  if (selected)
    return selection_fill(palette);
  return hovered ? hover_fill(palette) : QColor(Qt::transparent);
}

void fill_rounded(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
                  const QColor& border) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A fully transparent colour stands for no border or no fill, so callers can pass one instead of
  // choosing another function.
  painter.setPen(border.alpha() > 0 ? QPen(border, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill.alpha() > 0 ? QBrush(fill) : QBrush(Qt::NoBrush));
  // Half a pixel inwards on each side keeps a border one unit wide wholly inside the box.
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.restore();
}

QFont sized_font(const QWidget* widget, int pixels, int weight) {
  QFont font = widget->font();
  font.setPixelSize(pixels);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

void set_style(QWidget* widget, const QString& style) {
  if (widget->styleSheet() != style)
    widget->setStyleSheet(style);
}

QString css(const theme::Color& color) {
  // The #AARRGGBB form keeps the alpha of translucent palette colours, which the plain #RRGGBB
  // form would drop.
  return widgets::qcolor(color).name(QColor::HexArgb);
}

}  // namespace quorvel::app::workspaces
