#pragma once

#include <optional>

#include <QByteArray>
#include <QColor>
#include <QWidget>

#include "icons/icon.h"

namespace quorvel::icons {

// An SVG picture at a fixed size: an interface icon that the caller tints, or a document drawn
// in its own colours (file-type icons). Main thread.
class IconView final : public QWidget {
  Q_OBJECT
 public:
  // An interface icon, 18 by 18; it draws nothing until a colour is set.
  explicit IconView(Icon icon, QWidget* parent = nullptr);
  // A document in its own colours.
  IconView(QByteArray document, QSize size, QWidget* parent = nullptr);

  void set_icon(Icon icon);
  void set_color(const QColor& color);
  void set_size(QSize size);
  // Turns the picture about its centre, in degrees (a chevron pointing down is 90).
  void set_rotation(qreal degrees);
  qreal rotation() const { return rotation_; }

  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<Icon> icon_;
  QByteArray document_;
  std::optional<QColor> color_;
  QSize size_;
  qreal rotation_ = 0;
};

}  // namespace quorvel::icons
