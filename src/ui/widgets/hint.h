#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "theme/palette.h"
#include "ui/glass/glass.h"

namespace quorvel::widgets {

// What one tooltip shows, fixed when it is built: a later theme change does not restyle a
// tooltip that is already visible.
struct HintContent {
  std::vector<std::pair<QString, theme::Color>> lines;  // shown side by side
  std::optional<glass::Pane> glass;                     // none when no wallpaper shows
  theme::Palette palette;
  float text_size = 13;        // px
  QPointer<QWidget> viewport;  // the widget the backdrop covers (the main window)
  // Lays out the panel in place of the lines, for a hint with more than one row.
  std::function<void(QWidget* panel)> body;
};

// The text size of tooltips for a font size setting: max(clamp(size, 11, 20) − 1, 11).
float hint_text_size(std::uint8_t font_size);

// The small glass view a tooltip shows ("tooltip"). A child of `parent` when one is given (as
// in tests), else a window of its own. Main thread only.
class Hint final : public QWidget {
  Q_OBJECT
 public:
  explicit Hint(HintContent content, QWidget* parent = nullptr);
  const HintContent& content() const { return content_; }
  // The panel inside the shadow margin.
  QWidget* panel() const { return panel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  HintContent content_;
  bool see_through_ = true;
  QWidget* panel_;
};

// Whether top-level windows show their transparent pixels as see-through. An X server without a
// compositing manager shows them black, so a hint there is cut to its panel's rounded shape and
// goes without its shadows. A test may fix the answer. Main thread only.
bool see_through_windows();
void set_see_through_windows(std::optional<bool> answer);

// Shows a `Hint` built by `build` when the pointer rests on `anchor`, and hides it when the
// pointer leaves or presses. Main thread only.
void set_tooltip(QWidget* anchor, std::function<HintContent()> build);

}  // namespace quorvel::widgets
