/*
 * Draws a one-line status strip with elided text and an optional button at its right end. The
 * layout holds a stretch and the button, while the text is painted by hand in the space left over,
 * so painting depends on where the layout put the button. Text, palette and the button's
 * visibility come in through set(); showing the strip itself is up to its owner.
 */
#include "ui/terminal/status_bar.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include "ui/icons/icons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::terminal {

// "Reconnect terminal" with the connection icon.
class ReconnectButton final : public widgets::Control {
 public:
  explicit ReconnectButton(QWidget* parent) : Control(parent) {
    setObjectName(QStringLiteral("reconnect"));
    setAccessibleName(label());
    setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
  }
  static QString label() { return QStringLiteral("Reconnect terminal"); }
  QSize sizeHint() const override {
    // The label is drawn from x 28 in a box width() - 30 wide: a label 120 wide gives a button of
    // 156 and a box of 126, so the text is not clipped.
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label()))) + 36, 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered() || focus_visible()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(widgets::qcolor(p.surfaces[theme::kHover]));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor colour = widgets::qcolor(p.text);
    const QPixmap icon =
        icons::pixmap(icons::Icon::connection, QSize(14, 14), colour, devicePixelRatioF());
    painter.drawPixmap(QPointF(8, (height() - 14) / 2.0), icon);
    painter.setPen(colour);
    painter.drawText(QRectF(28, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label());
  }
};

TerminalStatusBar::TerminalStatusBar(std::function<void()> reconnect, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("terminal-status"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 3, 6, 3);
  row->setSpacing(8);
  row->addStretch(1);
  reconnect_ = new ReconnectButton(this);
  row->addWidget(reconnect_);
  reconnect_->set_command(std::move(reconnect));
  // An explicit hide keeps the bar from appearing together with its parent.
  hide();
}

void TerminalStatusBar::set(const QString& text, bool reconnect, const theme::Palette& palette) {
  if (text_ != text || palette_ != palette) {
    text_ = text;
    palette_ = palette;
    setAccessibleName(text);
    reconnect_->set_palette(palette);
    update();
  }
  reconnect_->setVisible(reconnect);
}

void TerminalStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), widgets::qcolor(palette_.surfaces[theme::kButton]));
  painter.setPen(widgets::qcolor(palette_.text_secondary));
  // The text starts at 10 and stops 8 short of the button, or 10 short of the edge without one.
  // With the button at x 250 the right end is 242 and the area 232 wide; a bar too narrow for text
  // gets a width of 0, not a negative one.
  const qreal right = reconnect_->isVisible() ? reconnect_->x() - 8 : width() - 10;
  const QRectF area(10, 0, std::max<qreal>(right - 10, 0), height());
  const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, area.width());
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace quorvel::terminal
