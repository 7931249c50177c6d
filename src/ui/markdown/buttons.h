#pragma once

#include <QString>

#include "icons/icon.h"
#include "ui/widgets/control.h"

namespace quorvel::markdown_view {

// The small square action button of messages and code fences: 24 × 24, a 14 × 14 icon in the
// muted text colour, the hover colour behind it on hover. Its accessible name is its label; it
// has no tooltip. Main thread only.
class IconButton final : public widgets::Control {
  Q_OBJECT
 public:
  IconButton(const QString& id, icons::Icon icon, const QString& label, QWidget* parent = nullptr);

  void set_icon(icons::Icon icon);
  icons::Icon icon() const { return icon_; }
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  icons::Icon icon_;
};

// A text button of the selection bar and a place row of the look-up panel: 28 px high, 12 px
// medium text in the control text colour, clipped with "…" when the row is narrower. Main
// thread only.
class BarButton final : public widgets::Control {
  Q_OBJECT
 public:
  BarButton(const QString& id, const QString& label, QWidget* parent = nullptr);

  void set_label(const QString& label);
  const QString& label() const { return label_; }
  // Whether the label sits at the start (place rows) or in the middle (bar buttons).
  void set_leading(bool leading);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool leading_ = false;
};

}  // namespace quorvel::markdown_view
