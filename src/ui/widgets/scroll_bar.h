#pragma once

#include <optional>

#include <QColor>
#include <QScrollBar>

namespace quorvel::widgets {

// A vertical bar drawn as the terminal shows its scrollback position: a thin rounded thumb, no
// arrows and no track, so the surface behind it shows through. Main thread only.
class ThinScrollBar final : public QScrollBar {
  Q_OBJECT
 public:
  explicit ThinScrollBar(QWidget* parent = nullptr);

  void set_colour(const QColor& colour);
  QSize sizeHint() const override { return {10, 40}; }
  QRectF thumb() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor colour_{128, 128, 128, 128};
  // Where in the thumb the pointer took it, while it drags.
  std::optional<qreal> grab_;
};

}  // namespace quorvel::widgets
