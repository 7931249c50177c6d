#pragma once

#include <functional>

#include <QPainter>
#include <QWidget>

namespace quorvel::testing {

// A widget that paints what it is given: for sheets of colours or icons to save and look at.
class PaintedSheet final : public QWidget {
 public:
  PaintedSheet(QSize size, std::function<void(QPainter&)> paint) : paint_(std::move(paint)) {
    resize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

}  // namespace quorvel::testing
