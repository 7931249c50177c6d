#pragma once

#include <string_view>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <QLabel>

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

}  // namespace quorvel::app::meeting
