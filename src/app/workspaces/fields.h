#pragma once

#include <functional>

#include <QLineEdit>

#include "theme/palette.h"

namespace quorvel::app::workspaces {

// A one-line text field that reports Enter, Escape, edits and losing focus to another widget
// of the window. Main thread only.
class TextLine final : public QLineEdit {
  Q_OBJECT
 public:
  explicit TextLine(QWidget* parent = nullptr);

  std::function<void()> on_submit;
  std::function<void()> on_cancel;
  std::function<void()> on_edit;
  std::function<void()> on_focus_lost;

  void set_look(const theme::Palette& palette, int text_size);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace quorvel::app::workspaces
