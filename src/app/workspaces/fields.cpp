/*
 * Forwards the field's submit, cancel and change events, and real losses of focus, to callbacks
 * that may be left empty.
 */
#include "app/workspaces/fields.h"

#include <QFocusEvent>

namespace quorvel::app::workspaces {

TextLine::TextLine(QWidget* parent, bool compact)
    : text_field::FieldWidget(text_field::Modes{.compact = compact}, parent) {
  events_ = field().subscribe([this](const text_field::FieldEvent& event) {
    using Kind = text_field::FieldEvent::Kind;
    // Points at the member instead of copying it, so a callback assigned after construction is the
    // one that runs.
    const std::function<void()>* handler = nullptr;
    if (event.kind == Kind::Submit)
      handler = &on_submit;
    else if (event.kind == Kind::Cancel)
      handler = &on_cancel;
    else if (event.kind == Kind::Changed)
      handler = &on_edit;
    if (handler && *handler)
      (*handler)();
  });
}

void TextLine::set_look(const theme::Palette& palette, int text_size) {
  set_palette(palette);
  // Skips the setter when the size is unchanged, as refreshes repeat the same value.
  if (font_size() != static_cast<float>(text_size))
    set_font_size(static_cast<float>(text_size));
}

void TextLine::focusOutEvent(QFocusEvent* event) {
  // The base class handles the event whatever the reason.
  text_field::FieldWidget::focusOutEvent(event);
  // A window that loses activation or a popup keeps the field's focus.
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
    return;
  if (on_focus_lost)
    on_focus_lost();
}

}  // namespace quorvel::app::workspaces
