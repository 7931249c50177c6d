#include "app/workspaces/fields.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "app/workspaces/look.h"
#include "ui/widgets/color.h"

namespace quorvel::app::workspaces {

TextLine::TextLine(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (on_edit)
      on_edit();
  });
}

void TextLine::set_look(const theme::Palette& palette, int text_size) {
  set_style(this,
            QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; "
                           "border-radius: 6px; padding: 2px 6px; font-size: %4px; "
                           "selection-background-color: %5; }")
                .arg(css(palette.text), css(palette.surfaces[0].opacity(0.9f)),
                     css(palette.accent_text), QString::number(text_size), css(palette.selection)));
  // The placeholder takes the muted text colour.
  QPalette colours = this->palette();
  colours.setColor(QPalette::PlaceholderText, widgets::qcolor(palette.text_muted));
  setPalette(colours);
}

void TextLine::keyPressEvent(QKeyEvent* event) {
  const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    if (on_submit)
      on_submit();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    if (on_cancel)
      on_cancel();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TextLine::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A window that loses activation or a popup keeps the field's focus.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
    return;
  if (on_focus_lost)
    on_focus_lost();
}

}  // namespace quorvel::app::workspaces
