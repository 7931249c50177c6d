#pragma once

#include <cstdint>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include "agent_records/provider.h"
#include "icons/icon.h"
#include "theme/palette.h"

class QPainter;
class QWidget;

// Shared measures and drawing of the workspace views. Main thread only.
namespace quorvel::app::workspaces {

// The font size setting clamped to 11..20 ("F").
int font_size(std::uint8_t setting);
// "Size k": max(F − k, 11).
int text_size(std::uint8_t setting, int k);

// An element id that pairs a name with a number: "workspace-group-7".
QString element_id(const char* name, std::uint64_t number);

// "codex", "grok", "claude", "antigravity".
std::string_view provider_key(agent::Provider provider);
QString provider_name(agent::Provider provider);
icons::Icon provider_icon(agent::Provider provider);
// A provider's mark at `size` points in `color` (Codex keeps its own colours).
QPixmap provider_mark(agent::Provider provider, const QColor& color, int size, qreal dpr);

// The fill of a selected row and of a hovered one, over glass at least 0.8 opaque.
QColor selection_fill(const theme::Palette& palette);
QColor hover_fill(const theme::Palette& palette);
// The fill of a row or chip: selected wins over hovered, else none.
QColor state_fill(const theme::Palette& palette, bool selected, bool hovered);

void fill_rounded(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
                  const QColor& border = Qt::transparent);

QFont sized_font(const QWidget* widget, int pixels, int weight = QFont::Normal);

// Sets a stylesheet only when it changed, so that an unchanged frame restyles nothing.
void set_style(QWidget* widget, const QString& style);
QString css(const theme::Color& color);

}  // namespace quorvel::app::workspaces
