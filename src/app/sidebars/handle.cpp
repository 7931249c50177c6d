/*
 * Turns drags and arrow keys on a thin strip at a panel's edge into width requests. The handle
 * never resizes the panel itself: it calls `resize`, and the event filter moves it along when the
 * panel's size changes. A drag saves once, at its end, while each arrow key press saves at once.
 */
#include "app/sidebars/handle.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/accessibility.h"
#include "ui/widgets/color.h"

namespace quorvel::app::sidebars {

ResizeHandle::ResizeHandle(Side side, QWidget* panel, Actions actions)
    : widgets::Control(panel), side_(side), actions_(std::move(actions)) {
  const QString label = side == Side::Workspace
                            ? QStringLiteral("Resize workspace sidebar")
                            : QStringLiteral("Resize files and changes sidebar");
  setObjectName(label);
  widgets::set_role(this, QAccessible::Splitter);
  setAccessibleName(label);
  setCursor(Qt::SizeHorCursor);
  setFixedWidth(8);
  panel->installEventFilter(this);
  place();
  raise();
}

void ResizeHandle::place() {
  QWidget* panel = parentWidget();
  // With a panel 240 wide and a handle of 8, the workspace side gives x = 232.
  int x = side_ == Side::Workspace ? panel->width() - width() : 0;
  setGeometry(x, 0, width(), panel->height());
  raise();
}

bool ResizeHandle::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    place();
  return Control::eventFilter(watched, event);
}

void ResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return Control::mousePressEvent(event);
  // Global coordinates are needed because the handle moves with the edge during the drag, which
  // would shift positions local to it.
  drag_ = Drag{static_cast<float>(event->globalPosition().x()), actions_.width()};
  update();
  event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!drag_)
    return;
  // A move without the left button means the release was missed, so the drag ends here instead of
  // following the pointer.
  if (!(event->buttons() & Qt::LeftButton)) {
    end_drag();
    return;
  }
  float dx = static_cast<float>(event->globalPosition().x()) - drag_->start_x;
  // Measured from the press, not the last move. From a width of 300, 20 px to the right asks for
  // 320 on the workspace side and 280 on the other, whose panel grows leftward.
  actions_.resize(side_ == Side::Workspace ? drag_->start_width + dx : drag_->start_width - dx);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_ && event->button() == Qt::LeftButton)
    end_drag();
}

void ResizeHandle::end_drag() {
  drag_.reset();
  actions_.save();
  update();
}

void ResizeHandle::keyPressEvent(QKeyEvent* event) {
  // Ignored keys go on to the parent widget.
  if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)
    return event->ignore();
  actions_.resize(keyboard_width(side_, actions_.width(), event->key() == Qt::Key_Right));
  actions_.save();
  event->accept();
}

void ResizeHandle::paintEvent(QPaintEvent*) {
  const theme::Palette& p = palette_in_use();
  bool lit = dragging() || hovered() || focus_visible();
  QColor color = widgets::qcolor(lit ? p.accent_text : p.text_faint.opacity(0.3f));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // Centres the 2 by 32 grip: in a handle 8 wide and 600 high it starts at (3, 284).
  painter.drawRoundedRect(QRectF((width() - 2) / 2.0, (height() - 32) / 2.0, 2, 32), 2, 2);
}

}  // namespace quorvel::app::sidebars
