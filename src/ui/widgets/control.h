#pragma once

#include <functional>

#include <QWidget>

#include "theme/palette.h"

namespace quorvel::widgets {

// Lengths of the shared widgets: one rem is the window's root font size.
inline constexpr float kRem = 16;
inline constexpr float kFullRadius = 9999;

// The base of the custom-drawn controls: it keeps the palette in use, tracks hover and whether
// keyboard focus is to be shown (focus that came from the keyboard, not from a click), and runs
// its command on a primary click or on "enter" or "space" while focused. Main thread only.
class Control : public QWidget {
  Q_OBJECT
 public:
  explicit Control(QWidget* parent = nullptr);

  void set_palette(const theme::Palette& palette);
  const theme::Palette& palette_in_use() const { return palette_; }

  // What activation runs; an empty command, or a disabled control, does nothing.
  void set_command(std::function<void()> command) { command_ = std::move(command); }
  // What a primary double click runs; without one a double click is a second click.
  void set_double_click(std::function<void()> action) { double_click_ = std::move(action); }
  void set_active_enabled(bool enabled);
  bool active_enabled() const { return enabled_; }

  bool hovered() const { return hovered_; }
  bool focus_visible() const { return focus_visible_; }

  // Runs the command as a click would.
  void activate();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  theme::Palette palette_;
  std::function<void()> command_;
  std::function<void()> double_click_;
  bool enabled_ = true;
  bool hovered_ = false;
  bool focus_visible_ = false;
  bool pressed_ = false;
};

}  // namespace quorvel::widgets
