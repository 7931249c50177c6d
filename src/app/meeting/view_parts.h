#pragma once

#include <functional>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/widgets/control.h"

// Small pieces the meeting views share. Main thread only.
namespace quorvel::app::meeting {

QString qtext(std::string_view text);
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

// One line of text that ends in an ellipsis when it does not fit; its text stays whole, only the
// painting is cut, so a resize never changes what the layout measured.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A round dot in one colour: the live badges'.
class Dot final : public QWidget {
 public:
  Dot(const QColor& colour, int size, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

// A control that says when the pointer enters and leaves it: a row or card whose actions button
// shows in full while it is hovered.
class HoverControl : public widgets::Control {
 public:
  using widgets::Control::Control;
  std::function<void(bool)> on_hover;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

}  // namespace quorvel::app::meeting
