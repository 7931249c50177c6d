/*
 * Turns Qt's hover, focus, mouse and key events into a few state flags and two callbacks. A left
 * press arms pressed_, and the release that follows runs the command through activate(), as do the
 * keys, so the enabled check made there covers both ways in.
 */
#include "ui/widgets/control.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace quorvel::widgets {

Control::Control(QWidget* parent) : QWidget(parent), palette_(theme::palette(theme::Theme::Dark)) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void Control::set_palette(const theme::Palette& palette) {
  if (palette_ == palette)
    return;
  palette_ = palette;
  update();
}

void Control::set_active_enabled(bool enabled) {
  enabled_ = enabled;
  setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  // enterEvent and focusInEvent set these flags only while enabled, so one left on here would go
  // on being reported by a disabled control.
  if (!enabled) {
    hovered_ = false;
    focus_visible_ = false;
  }
  update();
}

void Control::activate() {
  if (enabled_ && command_)
    command_();
}

void Control::enterEvent(QEnterEvent* event) {
  if (enabled_)
    hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void Control::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void Control::focusInEvent(QFocusEvent* event) {
  focus_visible_ = enabled_ && event->reason() != Qt::MouseFocusReason &&
                   event->reason() != Qt::PopupFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void Control::focusOutEvent(QFocusEvent* event) {
  focus_visible_ = false;
  update();
  QWidget::focusOutEvent(event);
}

void Control::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    focus_visible_ = false;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void Control::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    // Dragging off the control before letting go cancels the click: pressed_ is cleared either
    // way, but the command is not run.
    if (rect().contains(event->position().toPoint()))
      activate();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void Control::mouseDoubleClickEvent(QMouseEvent* event) {
  // Returning here leaves pressed_ false, so the second release runs no command. Without an action
  // the base class forwards to mousePressEvent, which arms a second click.
  if (event->button() == Qt::LeftButton && double_click_) {
    event->accept();
    double_click_();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void Control::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (!enabled_)
        break;
      event->accept();  // handled here: no further propagation
      activate();
      return;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quorvel::widgets
