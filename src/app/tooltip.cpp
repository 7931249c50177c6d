/*
 * Attaches hints to widgets and colours them from the root view's current palette. The two text
 * variants wrap their words in a callback that yields coloured lines, and colored_tooltip builds
 * the complete hint content around such a callback. The callbacks hold weak pointers, so content
 * asked for after the root view is gone comes out empty.
 */
#include <algorithm>

#include <QPointer>

#include "app/quorvel.h"
#include "ui/glass/glass.h"
#include "ui/widgets/hint.h"

namespace quorvel::app {

void Quorvel::tooltip(QWidget* anchor, const QString& text) {
  QPointer<Quorvel> weak(this);
  colored_tooltip(anchor, [weak, text]() -> std::vector<std::pair<QString, theme::Color>> {
    if (!weak)
      return {};
    return {{text, weak->frame_palette().second.text}};
  });
}

void Quorvel::name_tooltip(QWidget* anchor) {
  QPointer<Quorvel> weak(this);
  QPointer<QWidget> named(anchor);
  // The accessible name is read on each call, so a later change of name shows without setting the
  // tooltip again.
  colored_tooltip(anchor, [weak, named]() -> std::vector<std::pair<QString, theme::Color>> {
    if (!weak || !named)
      return {};
    return {{named->accessibleName(), weak->frame_palette().second.text}};
  });
}

void Quorvel::colored_tooltip(
    QWidget* anchor, std::function<std::vector<std::pair<QString, theme::Color>>()> lines) {
  QPointer<Quorvel> weak(this);
  widgets::set_tooltip(anchor, [weak, lines = std::move(lines)] {
    widgets::HintContent content;
    if (!weak)
      return content;
    // The look of this moment: a theme change later does not restyle a shown hint.
    const theme::Palette palette = weak->frame_palette().second;
    content.lines = lines();
    content.glass =
        glass::Surfaces::of(palette, weak->preferences.background.enabled, *weak->backdrop)
            .glass_pane();
    content.palette = palette;
    content.text_size = widgets::hint_text_size(weak->preferences.font_size);
    content.viewport = weak->window();
    return content;
  });
}

}  // namespace quorvel::app
