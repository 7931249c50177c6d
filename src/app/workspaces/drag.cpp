/*
 * Turns raw mouse events on a handle widget into a drag, and draws the ghost box for it. The event
 * filter remembers a left press, asks `begin_` for a payload once the pointer has moved far
 * enough, and from then on tells the host of the start, the moves and the drop, in that order. The
 * ghost measures its label once, when built, and paints its shadow, box and text within that fixed
 * size.
 */
#include "app/workspaces/drag.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include "app/workspaces/look.h"
#include "ui/glass/glass.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::app::workspaces {

namespace {
constexpr int kShadow = 8;  // room around the box for its shadow
}

DragPreview::DragPreview(QWidget* parent, QString label, const theme::Palette& palette,
                         float text_size)
    : QWidget(parent), label_(std::move(label)), palette_(palette), text_size_(text_size) {
  setObjectName(QStringLiteral("drag-preview"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(sized_font(this, static_cast<int>(text_size_)));
  const QFontMetricsF metrics(font());
  // Half a rem of padding on each side, and 2 more for the 1-point outline left and right.
  const qreal width = metrics.horizontalAdvance(label_) + 2 * 0.5 * widgets::kRem + 2;
  const qreal height = metrics.height() + 2 * 0.25 * widgets::kRem + 2;
  resize(static_cast<int>(std::ceil(width)) + 2 * kShadow,
         static_cast<int>(std::ceil(height)) + 2 * kShadow);
}

void DragPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
  const qreal radius = 0.375 * widgets::kRem;
  // A large, soft shadow.
  for (int i = kShadow; i >= 1; --i) {
    QColor shade = widgets::qcolor(palette_.shadow);
    // Eight layers share the shadow's alpha: at 0.4 each adds 0.05, so the shade is deepest beside
    // the box, where all overlap, and fades outwards.
    shade.setAlphaF(shade.alphaF() / kShadow);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade);
    painter.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), radius + i, radius + i);
  }
  // Opacity has a floor, so a palette at 0.6 still gives a box at 0.92 and the label stays
  // readable over what it passes.
  const QColor fill = widgets::qcolor(
      palette_.surfaces[theme::kGlassTint].opacity(std::max(palette_.opacity, 0.92f)));
  fill_rounded(painter, box, radius, fill, widgets::qcolor(palette_.overlay_1));
  painter.setPen(widgets::qcolor(palette_.text));
  painter.drawText(box, Qt::AlignCenter, label_);
}

DragSource::DragSource(QWidget* handle, DragHost& host,
                       std::function<std::optional<Dragged>()> begin)
    : QObject(handle), host_(host), begin_(std::move(begin)) {
  handle->installEventFilter(this);
}

bool DragSource::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton)
        pressed_at_ = mouse->globalPosition().toPoint();
      return false;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint at = mouse->globalPosition().toPoint();
      if (!(mouse->buttons() & Qt::LeftButton) || !pressed_at_)
        return false;
      if (!dragging_) {
        // With a drag distance of 10, 6 across and 3 down count as 9 and may still become a click.
        if ((at - *pressed_at_).manhattanLength() < QApplication::startDragDistance())
          return false;
        // Runs once per drag unless it gives nothing; the press then stays remembered and the next
        // move asks again.
        std::optional<Dragged> dragged = begin_();
        if (!dragged)
          return false;
        dragging_ = true;
        host_.drag_started(*dragged, at);
      }
      host_.drag_moved(at);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton)
        return false;
      // Forgotten even when no drag began, so a later move cannot start from an old press.
      pressed_at_.reset();
      if (!dragging_)
        return false;
      dragging_ = false;
      host_.drag_ended(mouse->globalPosition().toPoint(), true);
      // The release ends the drag; the element under it sees no click.
      if (auto* control = qobject_cast<widgets::Control*>(parent()))
        control->update();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quorvel::app::workspaces
