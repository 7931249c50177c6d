#pragma once

#include <string_view>

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;

// Small pieces the meeting views share. Main thread only.
namespace quorvel::app::meeting {

QString qtext(std::string_view text);
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent);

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
