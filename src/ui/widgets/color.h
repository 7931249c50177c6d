#pragma once

#include <QColor>
#include <QPalette>

#include "theme/color.h"
#include "theme/palette.h"

namespace quorvel::widgets {

// A palette colour as Qt draws it.
QColor qcolor(const theme::Color& color);

// The edge of a text field at rest. The themes' own border colour is clear, and a field with no
// edge reads as a label.
theme::Color field_border(const theme::Palette& palette);

// The colours Qt's own dialogs and controls take in a theme (folder pickers, prompts): every
// role opaque, the surfaces laid over the theme's background.
QPalette dialog_palette(const theme::Palette& palette);

}  // namespace quorvel::widgets
