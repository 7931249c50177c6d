#pragma once

#include <QString>

#include "icons/icon.h"
#include "ui/widgets/control.h"

namespace quorvel::markdown_view {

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
