#pragma once

#include <QColor>

#include "theme/color.h"

namespace quorvel::widgets {

// A palette colour as Qt draws it.
QColor qcolor(const theme::Color& color);

}  // namespace quorvel::widgets
