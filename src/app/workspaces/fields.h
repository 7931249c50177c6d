#pragma once

#include <functional>

#include "theme/palette.h"
#include "ui/text_field/field_widget.h"

namespace quorvel::app::workspaces {

// A one-line text field that reports Enter, Escape, edits and losing focus to another widget
// of the window. Main thread only.
class TextLine final : public text_field::FieldWidget {
  Q_OBJECT
 public:
  // `compact` for fields that sit inside a list row.
  explicit TextLine(QWidget* parent = nullptr, bool compact = false);

  std::function<void()> on_submit;
  std::function<void()> on_cancel;
  std::function<void()> on_edit;
  std::function<void()> on_focus_lost;

  void set_look(const theme::Palette& palette, int text_size);

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  text_field::Subscription events_;
};

}  // namespace quorvel::app::workspaces
