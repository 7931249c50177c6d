#pragma once

#include <functional>

#include "sidebars/widths.h"
#include "theme/palette.h"
#include "ui/widgets/control.h"

namespace quorvel::app::sidebars {

// The widths rules are plain data in the core; the handle draws them.
using namespace quorvel::sidebars;

// The thin drag handle on a panel's inner edge: a press and drag, or "left" and "right" while
// focused, ask for a new width. Main thread only.
class ResizeHandle final : public widgets::Control {
  Q_OBJECT
 public:
  struct Actions {
    std::function<float()> width;                 // the side's current width (sidebar_widths)
    std::function<void(float requested)> resize;  // resize_sidebar and redraw
    std::function<void()> save;                   // save_preferences
  };

  // Placed inside `panel`, on its right edge for the workspace sidebar and its left edge for
  // the inspector, and kept there as the panel resizes.
  ResizeHandle(Side side, QWidget* panel, Actions actions);

  Side side() const { return side_; }
  bool dragging() const { return drag_.has_value(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Drag {
    float start_x;
    float start_width;
  };
  void place();
  void end_drag();

  Side side_;
  Actions actions_;
  std::optional<Drag> drag_;
};

}  // namespace quorvel::app::sidebars
