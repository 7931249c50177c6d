#pragma once

#include <functional>

#include "ui/widgets/control.h"
#include "ui/widgets/slider_model.h"

class QLabel;

namespace quorvel::widgets {

// One labelled slider row: the label, a track with its rail, fill and thumb, and the value
// text. Main thread only.
class SliderRow final : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<std::uint8_t()> value;    // the stored value
    std::function<void(std::uint8_t)> set;  // the root view's set_slider
    std::function<void()> save;             // save_preferences
  };
  SliderRow(Slider slider, Actions actions, QWidget* parent = nullptr);

  // Reads the stored value and the palette again.
  void sync(const theme::Palette& palette, float text_size);

  Slider slider() const { return slider_; }
  QWidget* track() const;
  // The rail's bounds in the track's coordinates.
  QRectF rail() const;
  bool dragging() const;

 private:
  class Track;
  void refresh();

  Slider slider_;
  Actions actions_;
  QLabel* label_;
  Track* track_;
  QLabel* value_;
};

}  // namespace quorvel::widgets
