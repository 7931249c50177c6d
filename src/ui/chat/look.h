#pragma once

#include <cstdint>

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

#include "agent_records/provider.h"
#include "icons/icon.h"
#include "theme/palette.h"

class QLabel;
class QPainter;
class QRectF;
class QWidget;

// Small drawing helpers shared by the chat column's widgets. Main thread only.
namespace quorvel::chat_ui {

// ("name", chat id) as one element id: "name-<chat>".
QString element_id(const char* name, std::uint64_t number);
QColor qcolour(const theme::Color& colour);
QFont sized(const QWidget* widget, int pixels, int weight = QFont::Normal);
// Sets the label's text, font and colour, touching only what changed.
void set_label(QLabel* label, const QString& text, const QFont& font, const QColor& colour);
// The provider's mark: Codex in its own colours, Claude in its fixed colour, the others in
// `colour`.
QPixmap provider_mark_at(agent::Provider provider, const QColor& colour, int size, qreal dpr);
icons::Icon provider_icon(agent::Provider provider);
void rounded(QPainter& painter, const QRectF& box, qreal radius, const QColor& fill,
             const QColor& border = Qt::transparent);
// The glass card an option list or menu floats on, with its rounded hairline.
void paint_menu_card(QPainter& painter, const QRectF& box, const theme::Palette& palette);

}  // namespace quorvel::chat_ui
